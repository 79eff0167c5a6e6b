"""One driver through unixODBC's isql, as a user at the command line meets it, on a fresh data folder of its
dialect (roads.py): the same cases for all eight drivers, each expecting that driver's own words.

Shared cases: rows by data source (a quote in a text, NULL in every column, binary in hex, a float) shown as isql
prints them, a connection string with the driver's short keywords, auto-commit (a change seen by the next
session), the catalog through isql's "help", the ODBC 2 and ODBC 3 states of an unknown table, escapes, and
refusals (a wrong password, an unknown server, an unknown table) with the server's message.

A driver's own dialect (its types, literals, catalogs and procedures) is checked by a cases file in its folder,
given as the last argument. The file is a list of sessions:

    # a comment
    @ what the session shows                    (starts a session; "| <connection string>" after it
                                                 connects by that string instead of the data source)
    a statement                                 (each line is one statement given to isql)
    = text                                      (the session's output must hold this text)

"{dsn}", "{user}", "{password}", "{service}", "{folder}" and "{driver:<road>}" in a line are the road's values
(a "{driver:<road>}" also registers that road's driver).

Usage: isql_test.py <build-lib-dir> <zvdbadmin> <isql> <road> [<cases file>.isql] [unittest arguments]
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

LIB_DIR = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
ISQL = sys.argv.pop(1)
ROAD_KEY = sys.argv.pop(1)
ROAD = next(r for r in roads.ROADS if r.key == ROAD_KEY)
CASES_FILE = sys.argv.pop(1) if len(sys.argv) > 1 and sys.argv[1].endswith(".isql") else None

# Per road: the connection string with the driver's short keywords, one naming a server that does not exist,
# and what the server says for a wrong password, an unknown server and an unknown table. A refusal holds every
# text listed.
WORDS = {
    "oracle8": dict(
        short="DRIVER={{{driver}}};SRVR=ORA8;UID=scott;PWD=tiger",
        no_server="DRIVER={{{driver}}};SRVR=NOSUCH;UID=SCOTT;PWD=tiger",
        wrong_password=["[28000]", "ORA-01017: invalid username/password; logon denied"],
        no_server_says=["ORA-12154: TNS:could not resolve service name"],
        no_table=["ORA-00942: table or view does not exist"]),
    "oracle7": dict(
        short="DRIVER={{{driver}}};SRVR=ORA7;UID=scott;PWD=tiger;AS=1000",
        no_server="DRIVER={{{driver}}};SRVR=NOSUCH;UID=SCOTT;PWD=tiger",
        wrong_password=["[28000]", "ORA-01017"],
        no_server_says=["ORA-12154"],
        no_table=["ORA-00942: table or view does not exist"]),
    "sybase": dict(
        short="DRIVER={{{driver}}};SRVR=SYB;UID=pubs;PWD=secret;DB=pubs",
        no_server="DRIVER={{{driver}}};SRVR=NOSUCH;UID=pubs;PWD=secret",
        wrong_password=["Login failed."],
        no_server_says=["Requested server name not found"],
        no_table=["nosuch not found"]),
    "sqlserver": dict(
        short="DRIVER={{{driver}}};SRVR=MSS;UID=pubs;PWD=secret;DB=pubs",
        no_server="DRIVER={{{driver}}};SRVR=NOSUCH;UID=pubs;PWD=secret",
        wrong_password=["Login failed."],
        no_server_says=["server name not found"],
        no_table=["nosuch not found"]),
    "ingres": dict(
        short="DSN=ingres;SRVR=ING1;DB=pubs;UID=pubs;PWD=secret",
        no_server="DRIVER={{{driver}}};SRVR=NOSUCH;DB=pubs;UID=pubs;PWD=secret",
        wrong_password=["User authorization check failed"],
        no_server_says=[],
        no_table=["Table 'nosuch' does not exist"]),
    "ingres2": dict(
        short="DSN=ingres2;SRVR=ING2;DB=pubs;UID=pubs;PWD=secret",
        no_server="DRIVER={{{driver}}};SRVR=NOSUCH;DB=pubs;UID=pubs;PWD=secret",
        wrong_password=["User authorization check failed"],
        no_server_says=[],
        no_table=["Table 'nosuch' does not exist"]),
    "sqlbase": dict(
        short="DRIVER={{{driver}}};DB=ISLAND;UID=SYSADM;PWD=sysadm-demo;CCS=0",
        no_server="DRIVER={{{driver}}};DB=NOSUCH;UID=SYSADM;PWD=sysadm-demo",
        wrong_password=["[28000]", "User name or password is not valid"],
        no_server_says=["Database not found"],
        no_table=["Table or view not found: NOSUCH"]),
    "progress": dict(
        short="DRIVER={{{driver}}};DB=sports;OIDS=PRO;OIDH=localhost;DBPA=/x;DBOS=UNIX;UID=sports;PWD=secret",
        no_server="DSN=progress;UID=sports;PWD=secret;OIDS=NOSUCH",
        wrong_password=["Userid/Password is incorrect. (710)"],
        no_server_says=["(1432)"],
        no_table=["Table nosuch is not in the database. (962)"]),
}

# How isql shows a row of (k integer, name text, amount exact decimal, day date) holding
# (1, 'O''Reilly', 12.5, {d '1998-06-30'}), per dialect (a timestamp as text shows its type's scale:
# datetime's is three digits).
FIRST_ROW = {
    "oracle": "1|O'Reilly|12.5|1998-06-30 00:00:00",
    "sybase": "1|O'Reilly|12.5000|1998-06-30 00:00:00.000",
    "ingres": "1|O'Reilly|12.5000|1998-06-30 00:00:00",
    "sqlbase": "1|O'Reilly|12.5000|1998-06-30",
    "progress": "1|O'Reilly|12.5|1998-06-30",
}

# A binary literal of each dialect holding the bytes 01 02 FF; None where the dialect has none: PROGRESS has no
# binary type, and the Oracle dialect of the embedded server has no HEXTORAW.
BINARY_LITERAL = {"oracle": None, "sybase": "0x0102FF", "ingres": "X'0102FF'", "sqlbase": "X'0102FF'",
                  "progress": None}


def read_cases(path):
    """The sessions of a cases file: a list of (title, connection string or None, statements, expected texts)."""
    sessions = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("@"):
                title, _, connect = line[1:].partition("|")
                sessions.append((title.strip(), connect.strip() or None, [], []))
            elif not sessions:
                raise SystemExit(f"{path}:{number}: a statement before the first '@' line")
            elif line.startswith("= "):
                sessions[-1][3].append(line[2:])
            else:
                sessions[-1][2].append(line)
    return sessions


CASES = read_cases(CASES_FILE) if CASES_FILE else []
OTHER_ROADS = {m for _, c, s, e in CASES for line in [c or ""] + s + e for m in re.findall(r"\{driver:(\w+)\}", line)}
SCRATCH = tempfile.mkdtemp(prefix="zv-isql-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH,
                              [ROAD] + [r for r in roads.ROADS if r.key in OTHER_ROADS and r is not ROAD]))
TYPES = roads.TYPES[ROAD.dialect]


def fill(text):
    """A line of a case with the road's values put in."""
    text = re.sub(r"\{driver:(\w+)\}", lambda m: next(r.driver for r in roads.ROADS if r.key == m.group(1)), text)
    return (text.replace("{dsn}", ROAD.key).replace("{user}", ROAD.user).replace("{password}", ROAD.password)
            .replace("{service}", ROAD.service).replace("{folder}", os.path.join(SCRATCH, ROAD.key)))


class Isql(unittest.TestCase):
    serial = 0

    def isql(self, statements, *arguments, connect=None, password=None):
        """Runs isql in batch mode with "|" between columns and the statements on its input; (exit code, output
        with errors)."""
        if connect:
            login = ["-k", connect]
        else:
            login = [ROAD.key, ROAD.user, ROAD.password if password is None else password]
        done = subprocess.run([ISQL, "-b", "-d|", *arguments, *login], input="".join(s + "\n" for s in statements),
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr

    def rows(self, statements, **kwargs):
        code, out = self.isql(statements, **kwargs)
        self.assertEqual(code, 0, out)
        return out

    def table(self):
        """A fresh table (k integer, name text, amount exact decimal, day date) with a row and a row of NULLs."""
        Isql.serial += 1
        name = f"i{Isql.serial}"
        self.rows([f"create table {name} (k {TYPES['int']}, name {TYPES['text'].replace('200', '40')}, "
                   f"amount {TYPES['dec18']}, day {TYPES['date']})",
                   f"insert into {name} values (1, 'O''Reilly', 12.5, {{d '1998-06-30'}})",
                   f"insert into {name} values (2, NULL, NULL, NULL)"])
        return name

    def assertHolds(self, out, texts, what):
        for text in texts:
            self.assertIn(text, out, what)

    def test_rows_by_data_source(self):
        name = self.table()
        out = self.rows([f"select k, name, amount, day from {name} order by k"])
        self.assertIn(FIRST_ROW[ROAD.dialect] + "\n", out)
        self.assertIn("\n2|||\n", out)  # NULL in every column is an empty field

    def test_binary_is_shown_in_hex_and_a_float_as_its_digits(self):
        Isql.serial += 1
        name = f"i{Isql.serial}"
        literal = BINARY_LITERAL[ROAD.dialect]
        binary = f", b {TYPES['bin']}" if literal else ""
        self.rows([f"create table {name} (k {TYPES['int']}, f {TYPES['float'] or 'float'}{binary})",
                   f"insert into {name} values (1, 0.25{', ' + literal if literal else ''})"])
        out = self.rows([f"select * from {name}"])
        self.assertIn("\n1|0.25" + ("|0102FF" if literal else "") + "\n", "\n" + out)

    def test_a_connection_string_with_the_short_keywords(self):
        name = self.table()
        out = self.rows([f"select count(*) from {name}"], connect=WORDS[ROAD.key]["short"].format(driver=ROAD.driver))
        self.assertRegex(out, r"(^|\n)2\n")  # the first session's rows were committed

    def test_a_change_is_seen_by_the_next_session(self):
        name = self.table()
        self.rows([f"update {name} set amount = amount * 2 where k = 1", f"delete from {name} where k = 2"])
        out = self.rows([f"select k, amount from {name}"])
        self.assertRegex(out, r"(^|\n)1\|25(\.0+)?\n")
        self.assertNotRegex(out, r"(^|\n)2\|")

    def test_help_lists_tables_and_columns(self):
        name = self.table()
        tables = self.rows(["help"])
        listed = [line.split("|")[2] for line in tables.splitlines()
                  if line.count("|") >= 4 and line.split("|")[2].lower() == name and line.split("|")[3] == "TABLE"]
        self.assertEqual(len(listed), 1, tables)
        columns = self.rows([f"help {listed[0]}"])  # as the server keeps the name
        rows = [line.split("|") for line in columns.splitlines() if line.count("|") > 10]
        self.assertEqual([r[3].lower() for r in rows], ["k", "name", "amount", "day"], columns)
        amount = rows[2]
        self.assertIn(amount[4], ("2", "3"), columns)  # SQL_NUMERIC or SQL_DECIMAL
        self.assertEqual(amount[8], "4", columns)  # the decimal's scale

    def test_an_unknown_table_in_odbc2_and_odbc3_states(self):
        _, out = self.isql(["select * from nosuch"], "-v")  # isql goes on after a failed statement
        self.assertIn("[S0002]", out)
        self.assertHolds(out, WORDS[ROAD.key]["no_table"], "unknown table")
        _, out = self.isql(["select * from nosuch"], "-v", "-3")
        self.assertIn("[42S02]", out)
        self.assertHolds(out, WORDS[ROAD.key]["no_table"], "unknown table (ODBC 3)")

    def test_escapes(self):
        name = self.table()
        out = self.rows([f"select {{fn ucase(name)}}, {{fn lcase(name)}}, {{fn length(name)}} from {name} "
                         f"where day = {{d '1998-06-30'}}",
                         f"select count(*) from {{oj {name} a left outer join {name} b on a.k = b.k + 1}}"])
        self.assertIn("O'REILLY|o'reilly|8\n", out)
        self.assertRegex(out, r"(^|\n)2\n")

    def test_a_wrong_password_is_refused_in_the_servers_words(self):
        code, out = self.isql(["select 1"], "-v", password="wrong")
        self.assertNotEqual(code, 0, out)
        self.assertHolds(out, WORDS[ROAD.key]["wrong_password"], "wrong password")
        code, out = self.isql(["select 1"], "-v", password="")
        self.assertNotEqual(code, 0, out)

    def test_an_unknown_server_is_refused_in_the_servers_words(self):
        code, out = self.isql(["select 1"], "-v", connect=WORDS[ROAD.key]["no_server"].format(driver=ROAD.driver))
        self.assertNotEqual(code, 0, out)
        self.assertHolds(out, WORDS[ROAD.key]["no_server_says"], "unknown server")

    def test_the_drivers_own_dialect(self):
        """The sessions of the driver's cases file, in order, on one data folder ("\\n" in a text is a line end;
        the output is read as if a line ended before it)."""
        for title, connect, statements, expected in CASES:
            with self.subTest(title):
                _, out = self.isql([fill(s) for s in statements], "-v",
                                   connect=fill(connect) if connect else None)
                for text in expected:
                    self.assertIn(fill(text).replace("\\n", "\n"), "\n" + out, title)


if not CASES:
    del Isql.test_the_drivers_own_dialect  # a driver without a cases file has only the shared cases


if __name__ == "__main__":
    unittest.main(verbosity=2)
