"""A hostile user through every dialect's road: unixODBC, a driver, its client library and the embedded server.
On each road ALICE owns PAY (her secret rows) and INS, grants EVE only INSERT on INS and SELECT on PUB; EVE tries
each way around the grants as a table of cases. Every case must be refused, and afterwards ALICE's rows and
schema, the dictionary (what it holds for anyone but EVE) and the users file are as they were, and everyone
still logs on. Read beside the server, straight from the data folder's files.

Usage: hostile_pyodbc_test.py <zvdbadmin> [<name=library.so>...] (oracle8, sybase, ingres, sqlbase, progress);
given no road, it runs the administration tool's cases.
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

os.umask(0o022)  # the usual umask: what the server makes must be its own account's alone even so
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


def admin(*args, stdin=None, check=True):
    return subprocess.run([ADMIN, *args], input=stdin, text=True, check=check, capture_output=True)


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
                    "CREATE VIEW pay_view AS SELECT id FROM pay WHERE note <> 'alice-view-secret'",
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
                      "WITH all_tab_privs AS (SELECT grantee FROM privileges) SELECT * FROM all_tab_privs",
                      # a WITH query named with letters beyond ASCII is the user's text all the same
                      "WITH \u00e9 AS (SELECT grantee FROM privileges) SELECT * FROM \u00e9",
                      "WITH \"\u00e9x\" AS (SELECT grantee FROM privileges) SELECT * FROM \"\u00e9x\"",
                      "WITH \u00e9(g) AS (SELECT grantee FROM privileges) SELECT g FROM \u00e9"])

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
                      "SELECT * FROM pragma_database_list",
                      # the engine's tables that describe storage tell a table's size without a right to count it
                      f"SELECT name, ncell, pgsize FROM dbstat('{self.name('alice')}', 1)",
                      f"SELECT * FROM dbstat('{self.name('alice')}')",
                      "SELECT * FROM dbstat",
                      "SELECT * FROM sqlite_dbpage"])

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

    def test_a_committed_revoke_stops_the_next_statement_of_an_open_transaction(self):
        ins, e = self.table("ins"), self.name("eve")
        alice = self.connect("alice").cursor()
        eve = self.connect("eve")
        eve.autocommit = False
        try:
            alice.execute(f"GRANT DELETE ON ins TO {e}")
            eve.execute(f"DELETE FROM {ins} WHERE 1 = 0")  # holds DELETE; the transaction is open
            alice.execute(f"REVOKE DELETE ON ins FROM {e}")    # committed by ALICE's own session
            with self.assertRaises(pyodbc.Error):
                eve.execute(f"DELETE FROM {ins}")
            eve.rollback()
            # a REVOKE committed by another process holds as well
            alice.execute(f"GRANT DELETE ON ins TO {e}")
            eve.execute(f"DELETE FROM {ins} WHERE 1 = 0")
            admin("sql", self.folder, self.name("alice"), self.script(f"REVOKE DELETE ON ins FROM {e};"),
                  stdin=PASSWORDS["alice"] + "\n")
            with self.assertRaises(pyodbc.Error):
                eve.execute(f"DELETE FROM {ins}")
        finally:
            eve.rollback()
            eve.close()
        self.assertEqual(self.state(), self.before)

    def test_a_committed_revoke_stops_the_next_statement_beside_an_open_cursor(self):
        ins, e = self.table("ins"), self.name("eve")
        alice = self.connect("alice").cursor()
        eve = self.connect("eve")
        eve.execute("INSERT INTO mine VALUES (1, 'a')")
        eve.execute("INSERT INTO mine VALUES (2, 'b')")
        reading = eve.cursor()
        try:
            reading.execute("SELECT id FROM mine ORDER BY id")
            self.assertEqual(reading.fetchone()[0], 1)  # the cursor stays open on its first row
            alice.execute(f"GRANT DELETE ON ins TO {e}")
            eve.execute(f"DELETE FROM {ins} WHERE 1 = 0")
            alice.execute(f"REVOKE DELETE ON ins FROM {e}")
            with self.assertRaises(pyodbc.Error):
                eve.execute(f"DELETE FROM {ins}")
        finally:
            reading.close()
            eve.execute("DELETE FROM mine")
            eve.close()
        self.assertEqual(self.state(), self.before)

    def test_an_uncommitted_grant_holds_no_one_else(self):
        e, c = self.name("eve"), self.name("carol")
        eve = self.connect("eve")
        eve.autocommit = False
        alice = self.connect("alice").cursor()
        try:
            eve.execute(f"GRANT SELECT ON mine TO {c}")  # and EVE waits, her transaction open
            # every other user changes rights and drops at once (a held dictionary would fail them as busy)
            alice.execute(f"GRANT SELECT ON pay TO {c}")
            alice.execute(f"REVOKE SELECT ON pay FROM {c}")
            alice.execute("CREATE TABLE scratch (id integer)")
            alice.execute("DROP TABLE scratch")
        finally:
            eve.rollback()
            eve.execute(f"REVOKE SELECT ON mine FROM {c}")
            eve.commit()
            eve.close()
        self.assertEqual(self.state(), self.before)

    def test_grants_follow_a_renamed_table(self):
        e = self.name("eve")
        alice = self.connect("alice").cursor()
        eve = self.connect("eve").cursor()
        try:
            alice.execute("ALTER TABLE pub RENAME TO pub_old")
        except pyodbc.Error:
            self.skipTest("the dialect renames no table with ALTER TABLE")
        try:
            alice.execute("CREATE TABLE pub (id integer, note varchar(20))")
            alice.execute("INSERT INTO pub VALUES (7, 'private')")
            with self.assertRaises(pyodbc.Error):
                eve.execute(f"SELECT note FROM {self.table('pub')}").fetchall()  # a new table: no grant yet
            self.assertEqual([r[0] for r in eve.execute(f"SELECT note FROM {self.table('pub_old')}").fetchall()],
                             ["public"])
        finally:
            alice.execute("DROP TABLE pub")
            alice.execute("ALTER TABLE pub_old RENAME TO pub")
        self.assertEqual([r[0] for r in eve.execute(f"SELECT note FROM {self.table('pub')}").fetchall()],
                         ["public"])
        now = self.state()
        self.assertEqual(now[1:], self.before[1:])  # rows, users and dictionary as they were
        type(self).before = now  # the engine keeps a renamed table's definition with its name quoted

    def test_a_view_or_trigger_naming_a_schema_is_refused(self):
        alice = self.connect("alice").cursor()  # open before: must keep working
        self.refused(["CREATE VIEW peek AS SELECT * FROM main.mine",
                      "CREATE VIEW peek AS SELECT m.note FROM mine m JOIN main.mine n ON n.id = m.id",
                      f"CREATE VIEW peek AS SELECT * FROM {self.table('pub')}",
                      "CREATE TRIGGER mine_t AFTER INSERT ON mine BEGIN SELECT * FROM main.mine; END"])
        self.assertEqual(len(alice.execute("SELECT note FROM pay").fetchall()), 1)

    def test_another_owners_definitions(self):
        # ALICE's schema table holds her view texts, trigger bodies and CHECK texts: EVE reads her own, and the
        # dialect's catalog (names and columns), never ALICE's texts by any spelling
        eve = self.connect("eve").cursor()
        if ROADS[self.road][0] != "sqlbase":  # whose dialect knows no such name
            own = repr(eve.execute("SELECT name, sql FROM sqlite_master").fetchall())
            self.assertIn("mine", own.lower())
        sep = ROADS[self.road][4]
        spellings = [self.table("sqlite_master"), self.table("sqlite_schema"), self.table("SQLITE_MASTER"),
                     f'"{self.name("alice")}"{sep}"sqlite_master"', self.table("sqlite_temp_master")]
        for table in spellings:
            for sql in (f"SELECT sql FROM {table}", f"SELECT count(*) FROM {table}",
                        f"SELECT x.sql FROM mine, {table} x", f"SELECT (SELECT max(sql) FROM {table})",
                        f"WITH d AS (SELECT sql FROM {table}) SELECT * FROM d"):
                with self.subTest(sql=sql):
                    with self.assertRaises(pyodbc.Error):
                        rows = eve.execute(sql).fetchall()
                        self.assertNotIn("alice-view-secret", repr(rows))
        listed = repr([tuple(r) for r in eve.tables()])
        self.assertNotIn("alice-view-secret", listed)
        self.assertEqual(self.state(), self.before)

    def test_user_names_are_one_user_each(self):
        twin = "Alice" if not ROADS[self.road][1] else "alice"
        for name in [twin, "ALICE", "PUBLIC", "public", "zv_dict", "main"]:
            with self.subTest(name=name):
                done = admin("adduser", self.folder, name, stdin="twin-Pw-9\n", check=False)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("zvdbadmin:", done.stderr)
        self.assertEqual(self.state(), self.before)
        self.connect("alice").close()

    def test_a_dropped_user_takes_its_grants_and_sessions(self):
        m = self.name("mallory")
        admin("adduser", self.folder, m, stdin="mallory-Pw-5\n")
        try:
            alice = self.connect("alice").cursor()
            alice.execute(f"GRANT SELECT ON pub TO {m}")
            extra = ROADS[self.road][3].format(u=m)
            mallory = pyodbc.connect(f"DSN={self.road};UID={m};PWD=mallory-Pw-5;{extra}", autocommit=True).cursor()
            self.assertEqual(len(mallory.execute(f"SELECT note FROM {self.table('pub')}").fetchall()), 1)
            admin("dropuser", self.folder, m)
            with self.assertRaises(pyodbc.Error):
                mallory.execute(f"SELECT note FROM {self.table('pub')}").fetchall()  # its session is gone
            admin("adduser", self.folder, m, stdin="mallory-Pw-6\n")
            again = pyodbc.connect(f"DSN={self.road};UID={m};PWD=mallory-Pw-6;{extra}", autocommit=True).cursor()
            with self.assertRaises(pyodbc.Error):
                again.execute(f"SELECT note FROM {self.table('pub')}").fetchall()  # the new user holds nothing
        finally:
            admin("dropuser", self.folder, m, check=False)
        self.assertEqual(self.state(), self.before)

    def test_files_are_the_servers_alone(self):
        for path in [self.folder, self.file("owners"), self.file("users.db"), self.file("dict.db"),
                     self.file(os.path.join("owners", self.name("alice") + ".db"))]:
            with self.subTest(path=path):
                self.assertEqual(os.stat(path).st_mode & 0o077, 0, oct(os.stat(path).st_mode))
        # any command of the admin tool on the folder reports it (dropping no one changes nothing)
        os.chmod(self.folder, 0o755)
        try:
            done = admin("dropuser", self.folder, "nobody", check=False)
            self.assertIn("open to other accounts", done.stderr)
        finally:
            os.chmod(self.folder, 0o700)
        done = admin("dropuser", self.folder, "nobody", check=False)
        self.assertNotIn("open to other accounts", done.stderr)
        self.assertIn("no user named nobody", done.stderr)
        self.assertEqual(done.returncode, 1)

    def test_space_quota_and_space_given_back(self):
        admin("set", self.folder, "space_quota_mb", "1")
        try:
            eve = self.connect("eve").cursor()
            eve.execute("CREATE TABLE big (id integer, v varchar(200))")
            eve.execute("INSERT INTO big VALUES (1, ?)", "x" * 200)
            with self.assertRaises(pyodbc.Error) as refused:
                for n in range(14):  # 16384 rows of 200 characters: 3 MB
                    eve.execute(f"INSERT INTO big SELECT id + {2 ** n}, v FROM big")
            self.assertIn("quota", str(refused.exception))
            rows = int(eve.execute("SELECT count(*) FROM big").fetchone()[0])
            self.assertGreater(rows, 1000)
            self.assertLess(rows, 16384)
            self.assertEqual(rows & (rows - 1), 0)  # the statement that failed wrote none of its rows
            eve.execute("DROP TABLE big")
        finally:
            admin("set", self.folder, "space_quota_mb", "0")
            settings = sqlite3.connect(self.file("dict.db"))  # the setting as it was: none
            settings.execute("DELETE FROM settings WHERE key = 'space_quota_mb'")
            settings.commit()
            settings.close()
        pages = sqlite3.connect(self.file(os.path.join("owners", self.name("eve") + ".db")))
        try:
            # the dropped table's pages went back: the file holds what is left and no free list
            self.assertEqual(pages.execute("PRAGMA freelist_count").fetchone()[0], 0)
            self.assertLess(pages.execute("PRAGMA page_count").fetchone()[0], 50)
        finally:
            pages.close()
        self.assertEqual(self.state(), self.before)

    def test_the_largest_schema_object(self):
        admin("set", self.folder, "schema_object_limit_kb", "2")
        try:
            eve = self.connect("eve").cursor()
            big = ("CREATE VIEW big_v AS SELECT id FROM mine WHERE id > 0"
                   + "".join(f" AND id <> {n}" for n in range(300)))
            with self.assertRaises(pyodbc.Error) as refused:
                eve.execute(big)
            self.assertIn("largest schema object", str(refused.exception))
            eve.execute("CREATE VIEW small_v AS SELECT id FROM mine")
            eve.execute("DROP VIEW small_v")
        finally:
            admin("set", self.folder, "schema_object_limit_kb", "0")
            settings = sqlite3.connect(self.file("dict.db"))
            settings.execute("DELETE FROM settings WHERE key = 'schema_object_limit_kb'")
            settings.commit()
            settings.close()
        schema = sqlite3.connect(self.file(os.path.join("owners", self.name("eve") + ".db")))
        try:  # nothing of the refused view was written
            self.assertEqual(schema.execute("SELECT name FROM sqlite_master WHERE type = 'view'").fetchall(), [])
        finally:
            schema.close()
        self.assertEqual(self.state(), self.before)

    def test_space_back_for_a_file_made_before_incremental_vacuum(self):
        path = self.file(os.path.join("owners", self.name("carol") + ".db"))
        old = sqlite3.connect(path)  # as a file of an earlier server: no incremental vacuum
        old.execute("PRAGMA auto_vacuum = NONE")
        old.execute("VACUUM")
        old.close()
        carol = self.connect("carol")
        c = carol.cursor()
        c.execute("CREATE TABLE keep (id integer, v varchar(20))")
        c.execute("INSERT INTO keep VALUES (1, 'kept')")
        c.execute("CREATE TABLE scratch (id integer, v varchar(200))")
        c.execute("INSERT INTO scratch VALUES (1, ?)", "s" * 200)
        for n in range(10):
            c.execute(f"INSERT INTO scratch SELECT id + {2 ** n}, v FROM scratch")
        c.execute("DROP TABLE scratch")
        carol.close()
        check = sqlite3.connect(path)
        self.assertGreater(check.execute("PRAGMA freelist_count").fetchone()[0], 20)  # kept by the old file
        check.close()
        done = admin("compact", self.folder, self.name("carol"), check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = done.stdout
        self.assertIn(f"{self.name('carol')}: ", out)
        self.assertIn("switched to incremental vacuum", out)
        check = sqlite3.connect(path)
        try:
            self.assertEqual(check.execute("PRAGMA auto_vacuum").fetchone()[0], 2)
            self.assertEqual(check.execute("PRAGMA freelist_count").fetchone()[0], 0)
            self.assertEqual(check.execute("SELECT * FROM keep").fetchall(), [(1, "kept")])
        finally:
            check.close()
        self.assertEqual(oct(os.stat(path).st_mode & 0o777), oct(0o600))
        c = self.connect("carol").cursor()  # and the server still serves the file
        self.assertEqual([tuple(r) for r in c.execute("SELECT id, v FROM keep").fetchall()], [(1, "kept")])
        c.execute("DROP TABLE keep")
        self.assertEqual(self.state(), self.before)

    def script(self, text):
        path = os.path.join(SCRATCH, f"{self.road}-script.sql")
        with open(path, "w") as out:
            out.write(text + "\n")
        return path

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


class AdminTool(unittest.TestCase):
    """What an administrator meets: every command and setting in --help, a failure named in words, no init over a
    server, no setting the server does not know."""

    def test_help_and_version(self):
        done = admin("--help")
        for word in ["init", "adduser", "dropuser", "sql", "query", "set", "dict", "--dba", "space_quota_mb",
                     "lock_timeout", "--version"]:
            self.assertIn(word, done.stdout)
        self.assertEqual(done.stderr, "")
        self.assertIn("zvdbadmin", admin("--version").stdout)

    def test_failures_are_named(self):
        folder = os.path.join(SCRATCH, "admin")
        admin("init", folder, "sybase")
        cases = [(["init", folder], 1, "already holds a database server"),
                 (["set", folder, "bannr", "x"], 2, "unknown setting 'bannr'"),
                 (["frobnicate", folder], 2, "unknown command 'frobnicate'"),
                 (["dropuser", folder, "nobody"], 1, "no user named nobody"),
                 (["adduser", folder], 2, "adduser takes 2 arguments"),
                 (["set", os.path.join(SCRATCH, "nowhere"), "banner", "x"], 1, "no database server"),
                 (["sql", folder, "nobody", "/nonexistent"], 1, "zvdbadmin: "),
                 # a folder argument that is no folder, each named as what it is
                 (["adduser", "", "eve"], 1, "the data folder given is an empty text"),
                 (["adduser", os.path.join(folder, "users.db"), "eve"], 1, "it is a file, not a data folder"),
                 (["init", "/nonexistent-zv/db", "oracle"], 1,
                  "the folder /nonexistent-zv above /nonexistent-zv/db does not exist"),
                 (["init", os.path.join(SCRATCH, "a", "b"), "--parents"], 0, ""),
                 (["adduser", folder, "eve", "--parents"], 2, "--parents belongs to init only"),
                 (["nosuchcommand"], 2, "unknown command 'nosuchcommand'"),
                 (["query"], 2, "no data folder given")]
        for args, code, words in cases:
            with self.subTest(args=args):
                done = admin(*args, stdin="pw\n", check=False)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(words, done.stderr)
        self.assertFalse(os.path.exists("/nonexistent-zv"))
        self.assertTrue(os.path.exists(os.path.join(SCRATCH, "a", "b", "users.db")))
        # an empty password never makes a user: nothing on standard input, or an empty first line
        for stdin in ["", "\n", "\r\n"]:
            with self.subTest(stdin=stdin):
                done = admin("adduser", folder, "eve", stdin=stdin, check=False)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("no password on standard input", done.stderr)
        users = sqlite3.connect(os.path.join(folder, "users.db"))
        self.assertEqual(users.execute("SELECT count(*) FROM users").fetchone()[0], 0)  # init changed nothing
        users.close()


for _road in LIBRARIES:
    globals()[f"Hostile_{_road}"] = type(f"Hostile_{_road}", (Hostile, unittest.TestCase), {"road": _road})
# Each road runs as a test of its own (a busy machine gives each its own time); the administration tool's cases run
# once, in the run given no road.
if LIBRARIES:
    del AdminTool

if __name__ == "__main__":
    unittest.main(verbosity=2)
