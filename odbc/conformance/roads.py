"""The eight drivers' data sources on scratch data folders, for the conformance matrix.

Each road is one driver (both OpenIngres flavours count as two) on a fresh data folder of its dialect, with one
user, registered in private odbcinst.ini and odbc.ini files in the scratch folder (nothing is written to /etc).

    python3 roads.py <build-lib-dir> <zvdbadmin> <scratch>   writes the folders and prints the environment
"""
import os
import subprocess
import sys
from dataclasses import dataclass


@dataclass(frozen=True)
class Road:
    key: str        # the data source name and the road's name in the matrix
    library: str    # the driver's shared library
    driver: str     # the driver's name in odbcinst.ini
    dialect: str    # the server dialect of the data folder
    service: str    # the service name the data source reaches the folder by
    user: str
    password: str
    dsn_keys: tuple  # extra odbc.ini keys of the data source
    settings: tuple = ()  # zvdbadmin "set" pairs for the data folder
    autocommit_default: bool = True

    @property
    def connect_text(self):
        return f"DSN={self.key};UID={self.user};PWD={self.password}"


ROADS = (
    # a busy server: in non-blocking mode every call first answers "still executing" (asynchronous execution)
    Road("oracle8", "libdrvamber.so", "Oracle 8 (drvamber)", "oracle", "ORA8", "SCOTT", "tiger",
         (("ServerName", "ORA8"), ("LogonID", "SCOTT")), (("nonblocking_answers", "1"),)),
    Road("oracle7", "libdrvbasalt.so", "Oracle 7 (drvbasalt)", "oracle", "ORA7", "SCOTT", "tiger",
         (("ServerName", "ORA7"), ("LogonID", "SCOTT")), (("nonblocking_answers", "1"),)),
    Road("sybase", "libdrvcoral.so", "Sybase (drvcoral)", "sybase", "SYB", "pubs", "secret",
         (("ServerName", "SYB"), ("Database", "pubs"), ("LogonID", "pubs"))),
    Road("sqlserver", "libdrvdune.so", "SQL Server (drvdune)", "sybase", "MSS", "pubs", "secret",
         (("ServerName", "MSS"), ("Database", "pubs"), ("LogonID", "pubs")),
         (("banner", "Microsoft SQL Server  6.50 - 6.50.201"), ("maxpacket", "8192"))),
    # a long value is read up to DefaultLongDataBuffLen kilobytes per row: room for the cases' 4 MB values
    Road("ingres", "libdrvember.so", "OpenIngres (drvember)", "ingres", "ING1", "pubs", "secret",
         (("ServerName", "ING1"), ("Database", "pubs"), ("LogonID", "pubs"), ("DefaultLongDataBuffLen", "8192"))),
    Road("ingres2", "libdrvflint.so", "OpenIngres II (drvflint)", "ingres", "ING2", "pubs", "secret",
         (("ServerName", "ING2"), ("Database", "pubs"), ("LogonID", "pubs"), ("DefaultLongDataBuffLen", "8192"))),
    Road("sqlbase", "libdrvgarnet.so", "SQLBase (drvgarnet)", "sqlbase", "ISLAND", "SYSADM", "sysadm-demo",
         (("Database", "ISLAND"), ("ServerName", "SERVER1"), ("LogonID", "SYSADM"))),
    Road("progress", "libdrvhazel.so", "PROGRESS (drvhazel)", "progress", "PRO", "sports", "secret",
         (("Database", "sports"), ("OIDService", "PRO"), ("OIDHost", "localhost"), ("DatabaseOS", "UNIX"),
          ("LogonID", "sports"))),
)

# The column types of each dialect for the cases' values; None where the dialect has no such type. `big` holds
# whole numbers beyond 32 bits; `digits` is the most digits an exact decimal column takes.
TYPES = {
    "oracle": dict(big="NUMBER(19)", digits=38,
                   int="NUMBER(10)", dec18="NUMBER(18,4)", dec38="NUMBER(38,10)", float="FLOAT", text="VARCHAR2(200)",
                   long_text="CLOB", bin="RAW(200)", long_bin="BLOB", date="DATE", ts="DATE"),
    "sybase": dict(big="numeric(19,0)", digits=38,
                   int="int", dec18="numeric(18,4)", dec38="numeric(38,10)", float="float", text="varchar(200)",
                   long_text="text", bin="varbinary(200)", long_bin="image", date="datetime", ts="datetime"),
    "ingres": dict(big="decimal(19,0)", digits=31,
                   int="integer", dec18="decimal(18,4)", dec38="decimal(31,10)", float="float", text="varchar(200)",
                   long_text="long varchar", bin="byte varying(200)", long_bin="long byte", date="date", ts="date"),
    "sqlbase": dict(big="DECIMAL(15,0)", digits=15,
                    int="INTEGER", dec18="DECIMAL(15,4)", dec38=None, float="FLOAT", text="VARCHAR(200)",
                    long_text="LONG VARCHAR", bin="VARBINARY(200)", long_bin="LONG BINARY", date="DATE",
                    ts="TIMESTAMP"),
    "progress": dict(big="decimal(19,0)", digits=50,
                     int="integer", dec18="decimal(18,4)", dec38="decimal(38,10)", float=None, text="character(200)",
                     long_text=None, bin=None, long_bin=None, date="date", ts=None),
}


def build(lib_dir, admin, scratch, roads=ROADS):
    """Writes one data folder per road, the services file and the two ini files; returns the environment."""
    services = []
    odbcinst = []
    odbcini = []
    for road in roads:
        folder = os.path.join(scratch, road.key)
        subprocess.run([admin, "init", folder, road.dialect], check=True, capture_output=True)
        extra = ["--dba"] if road.dialect == "sqlbase" else []
        subprocess.run([admin, "adduser", folder, road.user, *extra], input=road.password + "\n", text=True,
                       check=True, capture_output=True)
        for key, value in road.settings:
            subprocess.run([admin, "set", folder, key, value], check=True, capture_output=True)
        services.append(f"{road.service}={folder}")
        library = os.path.join(lib_dir, road.library)
        odbcinst.append(f"[{road.driver}]\nDriver={library}\nSetup={library}\n")
        keys = list(road.dsn_keys)
        if road.dialect == "progress":
            keys.append(("DBPath", folder))
        odbcini.append(f"[{road.key}]\nDriver={road.driver}\n" + "".join(f"{k}={v}\n" for k, v in keys))
    with open(os.path.join(scratch, "services"), "w") as f:
        f.write("\n".join(services) + "\n")
    with open(os.path.join(scratch, "odbcinst.ini"), "w") as f:
        f.write("\n".join(odbcinst))
    with open(os.path.join(scratch, "odbc.ini"), "w") as f:
        f.write("\n".join(odbcini))
    return {"ZV_DBSERVER_SERVICES": os.path.join(scratch, "services"), "ODBCSYSINI": scratch,
            "ODBCINI": os.path.join(scratch, "odbc.ini")}


def road_of_arguments(prefix):
    """For a test script run as `script.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]`: takes the
    three from sys.argv, builds the road's data folder in a scratch folder (removed at exit), sets the process's
    environment for it and returns the road."""
    import atexit
    import shutil
    import tempfile
    lib_dir, admin, key = (sys.argv.pop(1) for _ in range(3))
    road = next(r for r in ROADS if r.key == key)
    scratch = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, scratch, ignore_errors=True)
    os.environ.update(build(os.path.abspath(lib_dir), os.path.abspath(admin), scratch, [road]))
    return road


def connected_case(road):
    """A unittest case class whose tests share one auto-committed connection of the road (`cls.con`), opened before
    the first test and closed after the last. Call it once the road's environment is set (road_of_arguments):
    pyodbc reads it at import. Pooling is off, so the connection is the test's own."""
    import unittest
    import pyodbc
    pyodbc.pooling = False

    class Connected(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            cls.con = pyodbc.connect(road.connect_text, autocommit=True)

        @classmethod
        def tearDownClass(cls):
            cls.con.close()

    return Connected

if __name__ == "__main__":
    env = build(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    for key, value in env.items():
        print(f"export {key}={value}")
