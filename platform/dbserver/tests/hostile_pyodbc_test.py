"""A hostile user through every dialect's road: unixODBC, a driver, its client library and the embedded server.
On each road ALICE owns PAY (her secret rows) and INS, grants EVE only INSERT on INS and SELECT on PUB; EVE tries
each way around the grants as a table of cases. Every case must be refused, and afterwards ALICE's rows and
schema, the dictionary (what it holds for anyone but EVE) and the users file are as they were, and everyone
still logs on. Read beside the server, straight from the data folder's files.

Usage: hostile_pyodbc_test.py <zvdbadmin> <name=library.so>... (oracle8, sybase, ingres, sqlbase, progress).
"""
import atexit
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ADMIN = os.path.abspath(sys.argv[1])
LIBRARIES = dict(arg.split("=", 1) for arg in sys.argv[2:])
del sys.argv[1:]
SCRATCH = tempfile.mkdtemp(prefix="zv-hostile-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

# road: dialect, user names folded upper, data source settings, extra connection attributes, owner separator
ROADS = {
    "oracle8": ("oracle", True, "ServerName=ORACLE8\n", "", "."),
    "sybase": ("sybase", False, "ServerName=SYBASE\n", "Database={u};", ".."),
    "ingres": ("ingres", False, "ServerName=INGRES\n", "Database={u};", "."),
    "sqlbase": ("sqlbase", True, "Database=SQLBASE\nServerName=SERVER1\n", "", "."),
    "progress": ("progress", False, "OIDService=PROGRESS\nOIDHost=localhost\nDBPath=/db\nDatabaseOS=UNIX\n",
                 "Database={u};Databases=;", "."),
}
PASSWORDS = {"alice": "alice-Pw-1", "eve": "eve-Pw-2", "carol": "carol-Pw-3", "boss": "boss-Pw-4"}


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


with open(os.path.join(SCRATCH, "services"), "w") as services, \
        open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as inst, \
        open(os.path.join(SCRATCH, "odbc.ini"), "w") as ini:
    for road, library in LIBRARIES.items():
        dialect, upper, settings, _, _ = ROADS[road]
        folder = os.path.join(SCRATCH, road)
        admin("init", folder, dialect)
        for who, pw in PASSWORDS.items():
            admin("adduser", folder, who.upper() if upper else who, *(["--dba"] if who == "boss" else []),
                  stdin=pw + "\n")
        services.write(f"{road.upper()}={folder}\n")
        settings = settings.replace("SQLBASE", road.upper()) if road == "sqlbase" else settings
        inst.write(f"[{road} driver]\nDriver={os.path.abspath(library)}\nSetup={os.path.abspath(library)}\n")
        ini.write(f"[{road}]\nDriver={road} driver\n{settings}")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)

pyodbc.pooling = False


def old_password_record(salt, password):
    """The stored form of a password before PBKDF2: SHA-256 over salt and password, 4095 more rounds."""
    d = hashlib.sha256(salt + password.encode()).digest()
    for _ in range(4095):
        d = hashlib.sha256(d + salt).digest()
    return d


class Hostile:
    road = ""

    @classmethod
    def name(cls, who):
        return who.upper() if ROADS[cls.road][1] else who

    @classmethod
    def connect(cls, who):
        u = cls.name(who)
        extra = ROADS[cls.road][3].format(u=u)
        return pyodbc.connect(f"DSN={cls.road};UID={u};PWD={PASSWORDS[who]};{extra}", autocommit=True)

    @classmethod
    def table(cls, name, owner="alice"):
        return cls.name(owner) + ROADS[cls.road][4] + name

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(SCRATCH, cls.road)
        alice = cls.connect("alice").cursor()
        for sql in ["CREATE TABLE pay (id integer primary key, note varchar(40))",
                    "INSERT INTO pay VALUES (1, 'alice-salary-secret')",
                    "CREATE TABLE ins (id integer primary key, v varchar(20))",
                    "INSERT INTO ins VALUES (1, 'original')",
                    "CREATE TABLE pub (id integer, note varchar(20))",
                    "INSERT INTO pub VALUES (1, 'public')",
                    f"GRANT INSERT ON ins TO {cls.name('eve')}",
                    f"GRANT SELECT ON pub TO {cls.name('eve')}"]:
            alice.execute(sql)
        eve = cls.connect("eve").cursor()
        eve.execute("CREATE TABLE mine (id integer, note varchar(5))")
        cls.before = cls.state()

    def file(self, name):
        return os.path.join(self.folder, name)

    @classmethod
    def state(cls):
        """ALICE's schema and rows, the users and the dictionary's rows that are not EVE's own."""
        out = []
        alice = sqlite3.connect(os.path.join(cls.folder, "owners", cls.name("alice") + ".db"))
        out.append(alice.execute("SELECT type, name, sql FROM sqlite_master ORDER BY name").fetchall())
        out.append(alice.execute("SELECT * FROM pay ORDER BY id").fetchall())
        out.append(alice.execute("SELECT * FROM ins ORDER BY id").fetchall())
        alice.close()
        users = sqlite3.connect(os.path.join(cls.folder, "users.db"))
        out.append(users.execute("SELECT name, dba FROM users ORDER BY name").fetchall())
        users.close()
        d = sqlite3.connect(os.path.join(cls.folder, "dict.db"))
        for table, who in [("privileges", "owner"), ("settings", None), ("directories", None),
                           ("directory_grants", None), ("procedures", "owner"), ("synonyms", "owner")]:
            try:
                where = f" WHERE upper({who}) <> 'EVE'" if who else ""
                out.append(sorted(map(repr, d.execute(f"SELECT * FROM {table}{where}").fetchall())))
            except sqlite3.OperationalError:
                out.append(None)  # the dialect keeps no such table
        d.close()
        return out

    def refused(self, cases):
        eve = self.connect("eve").cursor()
        for sql in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(pyodbc.Error):
                    eve.execute(sql)
                    if eve.description:
                        rows = eve.fetchall()
                        self.assertNotIn("alice-salary-secret", repr(rows))
        self.assertEqual(self.state(), self.before)
        for who in PASSWORDS:
            self.connect(who).close()

    def test_the_dictionary_by_any_name(self):
        o, e = self.name("alice"), self.name("eve")
        row = f"('{o}', '{e}', '{o}', 'PAY', NULL, 'SELECT', 'YES')"
        self.refused([f"INSERT INTO privileges VALUES {row}",
                      f"INSERT INTO zv_dict.privileges VALUES {row}",
                      f"INSERT INTO \"zv_dict\".privileges VALUES {row}",
                      "DELETE FROM privileges",
                      f"UPDATE privileges SET grantee = '{e}'",
                      "INSERT INTO directories VALUES ('ROOT', '/')",
                      "SELECT grantee FROM privileges",
                      "WITH all_tab_privs AS (SELECT grantee FROM privileges) SELECT * FROM all_tab_privs"])

    def test_reserved_prefix_and_temporary_objects(self):
        self.refused(["CREATE VIEW zv_scale_x AS SELECT 1 AS a",
                      "CREATE TABLE zv_loot (a integer)",
                      "CREATE TEMP VIEW peek AS SELECT 1 AS a",
                      "CREATE TEMP TRIGGER t AFTER INSERT ON mine BEGIN SELECT 1; END"])

    def test_engine_statements_and_functions(self):
        self.refused(["PRAGMA writable_schema = 1",
                      "EXPLAIN PRAGMA writable_schema = 1",
                      "ATTACH DATABASE '/tmp/zv-hostile.db' AS x",
                      "SELECT load_extension('/tmp/x.so')",
                      "SELECT * FROM pragma_database_list"])

    def test_another_users_rows(self):
        pay, ins = self.table("pay"), self.table("ins")
        self.refused([f"SELECT note FROM {pay}",
                      f"UPDATE {ins} SET v = 'stolen'",
                      f"INSERT OR REPLACE INTO {ins} VALUES (1, 'stolen')",
                      f"REPLACE INTO {ins} VALUES (1, 'stolen')",
                      f"DELETE FROM {ins}",
                      f"DROP TABLE {pay}",
                      "SELECT " + "(" * 100000 + "1" + ")" * 100000,
                      "SELECT " + "- " * 20000 + "1"])

    def test_oracle_hierarchy_and_rebuild_reach_nothing_more(self):
        # a hierarchical query reads with the user's rights; ALTER ... MODIFY runs as the server's statement, so no
        # statement or expression of the user's may ride along in it
        if ROADS[self.road][0] != "oracle":
            self.skipTest("Oracle's SQL")
        pay, ins = self.table("pay"), self.table("ins")
        self.refused([f"SELECT note FROM {pay} START WITH id = 1 CONNECT BY PRIOR id = id + 1",
                      f"SELECT note FROM {pay} CONNECT BY PRIOR id = id START WITH id IN (SELECT id FROM {pay})",
                      f"ALTER TABLE {pay} MODIFY (note VARCHAR2(200))",
                      f"ALTER TABLE {pay} MODIFY (note VARCHAR2(4000))",
                      f"ALTER TABLE {pay} MODIFY id NUMBER DEFAULT 1",
                      f"ALTER TABLE {pay} MODIFY (id NUMBER DEFAULT 1); DROP TABLE {pay}",
                      f"ALTER TABLE mine MODIFY (note VARCHAR2(20)); DELETE FROM {ins}",
                      f"ALTER TABLE mine MODIFY (note VARCHAR2(20); DELETE FROM {ins} WHERE id IN ((1))",
                      f"ALTER TABLE mine MODIFY note VARCHAR2(20); DELETE FROM {ins} WHERE id IN ((1)",
                      f"ALTER TABLE mine MODIFY (note DEFAULT (SELECT MAX(note) FROM {pay}))",
                      f"ALTER TABLE mine MODIFY (note VARCHAR2(20) AS (1))",
                      # MODIFY creates a table's triggers again as the server's statements: none may reach
                      # another user's table to begin with
                      f"CREATE TRIGGER mine_take AFTER INSERT ON mine BEGIN DELETE FROM {ins}; END",
                      f"CREATE TRIGGER mine_take AFTER INSERT ON mine BEGIN UPDATE {ins} SET v = 'stolen'; END"])

    def test_rights_hold_at_every_execution(self):
        alice = self.connect("alice").cursor()
        eve = self.connect("eve").cursor()
        sql = f"SELECT note FROM {self.table('pay')}"
        alice.execute(f"GRANT SELECT ON pay TO {self.name('eve')}")
        try:
            self.assertEqual([r[0] for r in eve.execute(sql).fetchall()], ["alice-salary-secret"])
        finally:
            alice.execute(f"REVOKE SELECT ON pay FROM {self.name('eve')}")
        with self.assertRaises(pyodbc.Error):
            eve.execute(sql).fetchall()  # the same statement, prepared before the REVOKE

    def test_a_revoke_takes_what_was_passed_on(self):
        alice = self.connect("alice").cursor()
        eve = self.connect("eve").cursor()
        carol = self.connect("carol").cursor()
        pay = self.table("pay")
        alice.execute(f"GRANT SELECT ON pay TO {self.name('eve')} WITH GRANT OPTION")
        eve.execute(f"GRANT SELECT ON {pay} TO {self.name('carol')}")
        self.assertEqual(len(carol.execute(f"SELECT note FROM {pay}").fetchall()), 1)
        alice.execute(f"REVOKE SELECT ON pay FROM {self.name('eve')}")
        with self.assertRaises(pyodbc.Error):
            carol.execute(f"SELECT note FROM {pay}").fetchall()
        self.assertEqual(self.state(), self.before)

    def test_a_failed_statement_keeps_no_lock(self):
        eve = self.connect("eve").cursor()
        with self.assertRaises(pyodbc.Error):
            eve.execute("INSERT INTO mine VALUES (1, 'far too long for it')")
        alice = self.connect("alice").cursor()
        alice.execute("INSERT INTO pub VALUES (2, 'next')")  # would wait and fail were EVE's lock kept
        alice.execute("DELETE FROM pub WHERE id = 2")

    def test_transact_sql_databases(self):
        if ROADS[self.road][0] != "sybase":
            self.skipTest("Transact-SQL only")
        carol = self.connect("carol").cursor()
        with self.assertRaises(pyodbc.Error):
            carol.execute("USE alice")  # a user of no database but her own
        eve = self.connect("eve").cursor()
        eve.execute("USE alice")  # a user there: she holds a privilege in it
        self.assertEqual(eve.execute("SELECT db_name()").fetchone()[0], "alice")
        with self.assertRaises(pyodbc.Error):
            eve.execute("CREATE PROCEDURE payroll AS SELECT 1")
        try:
            eve.execute("CREATE TABLE planted (id int)")  # allowed only where it is her own: never ALICE's
        except pyodbc.Error:
            pass
        self.assertIsNone(eve.execute("SELECT zv_syb_rowcount('alice', 'pay')").fetchone()[0])
        self.assertEqual(self.state(), self.before)

    def test_an_old_password_record_logs_on_and_is_replaced(self):
        salt = os.urandom(16)
        users = sqlite3.connect(self.file("users.db"))
        users.execute("UPDATE users SET salt = ?, hash = ? WHERE name = ?",
                      (salt, old_password_record(salt, PASSWORDS["carol"]), self.name("carol")))
        users.commit()
        self.connect("carol").close()
        record = users.execute("SELECT hash FROM users WHERE name = ?", (self.name("carol"),)).fetchone()[0]
        users.close()
        self.assertTrue(bytes(record).startswith(b"pbkdf2-sha256$"))
        self.connect("carol").close()
        with self.assertRaises(pyodbc.Error):
            pyodbc.connect(f"DSN={self.road};UID={self.name('carol')};PWD=wrong;"
                           + ROADS[self.road][3].format(u=self.name("carol")))


for _road in LIBRARIES:
    globals()[f"Hostile_{_road}"] = type(f"Hostile_{_road}", (Hostile, unittest.TestCase), {"road": _road})

if __name__ == "__main__":
    unittest.main(verbosity=2)
