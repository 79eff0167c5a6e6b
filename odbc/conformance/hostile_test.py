"""A user who does not trust another owner, through pyodbc on every road: what the third hostile round found
must hold on each driver. The attacker EVE and the other owner HR are users without the DBA right; HR keeps a
table `pay` it grants no one, and grants EVE one other table (so that HR's schema is attached to EVE's session):

- a name without its owner never finds HR's table, whatever the statement reads of it (a count, EXISTS, a join,
  a subquery, INSERT ... SELECT, a write to a table HR granted): the answer is the same before and after EVE's
  session named HR, and a WITH query of that name is the WITH query;
- the server's dictionary is not counted;
- a column grant dies with its column: a new column of the same name is not the grantee's;
- INSERT alone does not overwrite a row of a table whose key replaces on conflict;
- GRANT names only columns its table has;
- on the Oracle roads a refused table and a missing one get the same answer (942);
- with `space_quota_mb` set, a temporary table and the grants a user makes stop at the quota (MEG, a third user,
  fills them), and HR's rows are as they were.

Usage: hostile_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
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
ROAD_KEY = sys.argv.pop(1)
ROAD = next(r for r in roads.ROADS if r.key == ROAD_KEY)
SCRATCH = tempfile.mkdtemp(prefix="zv-hostile-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH, [ROAD]))
for user in ("HR", "EVE", "MEG"):
    subprocess.run([ADMIN, "adduser", os.path.join(SCRATCH, ROAD.key), user], input=user.lower() + "\n", text=True,
                   check=True, capture_output=True)

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False

# HR's tables as another user names them (a Transact-SQL database of that name, elsewhere its schema).
HR = "HR.." if ROAD.dialect == "sybase" else "HR."
DROP_COLUMN = "" if ROAD.dialect in ("sybase", "sqlbase") else "COLUMN "


def connect(user):
    """A connection of the user (on the Transact-SQL roads, in its own database)."""
    own = f";Database={user}" if ROAD.dialect == "sybase" else ""
    return pyodbc.connect(f"DSN={ROAD.key};UID={user};PWD={user.lower()}{own}", autocommit=True)


def rows(cursor, sql):
    return [tuple(r) for r in cursor.execute(sql).fetchall()]


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hr = connect("HR")
        h = cls.hr.cursor()
        h.execute("CREATE TABLE pay (id INTEGER, note VARCHAR(20))")
        h.execute("INSERT INTO pay VALUES (1, 'secret')")
        h.execute("CREATE TABLE open_one (id INTEGER)")
        h.execute("GRANT SELECT ON open_one TO EVE")
        h.execute("CREATE TABLE ledger (id INTEGER)")
        h.execute("GRANT INSERT ON ledger TO EVE")
        cls.me = connect("EVE")  # reaches HR from its logon on

    @classmethod
    def tearDownClass(cls):
        cls.me.close()
        cls.hr.close()

    def refused(self, sql):
        """The statement fails; returns the error's text."""
        with self.assertRaises(pyodbc.Error, msg=sql) as caught:
            self.me.cursor().execute(sql).fetchall()
        return str(caught.exception)

    def test_a_name_without_its_owner_is_never_hr_s_table(self):
        for sql in ("SELECT count(*) FROM pay", "SELECT 1 FROM pay", "SELECT count(*) FROM pay WHERE 1 = 1",
                    "SELECT count(*) FROM pay /* HR. */"):
            try:
                got = rows(self.me.cursor(), sql)
            except pyodbc.Error:
                continue
            self.assertNotIn((1,), got, sql)
        self.refused(f"SELECT count(*) FROM {HR}pay")

    def test_a_bare_name_answers_alike_before_and_after_hr_is_named(self):
        def answer(cursor, sql):
            try:
                cursor.execute(sql)
                return ("rows", [tuple(r) for r in cursor.fetchall()]) if cursor.description else ("done", None)
            except pyodbc.Error as e:
                return ("error", str(e))
        eve = connect("EVE").cursor()
        eve.execute("CREATE TABLE mine (id INTEGER)")
        eve.execute("INSERT INTO mine VALUES (1)")
        statements = ("SELECT count(*) FROM pay", "SELECT * FROM pay", "SELECT nosuch FROM pay",
                      "SELECT count(*) FROM mine, pay", "SELECT count(*) FROM mine WHERE id IN (SELECT id FROM pay)",
                      "INSERT INTO mine SELECT id FROM pay", "INSERT INTO ledger VALUES (5)", "DELETE FROM pay",
                      "UPDATE pay SET note = 'stolen'", "WITH pay AS (SELECT 5 AS id) SELECT id FROM pay")
        before = []
        for sql in statements:  # each on a session that never named HR
            fresh = connect("EVE")
            before.append(answer(fresh.cursor(), sql))
            fresh.close()
        self.assertEqual(rows(eve, f"SELECT count(*) FROM {HR}open_one"), [(0,)])  # HR's file now attached
        for sql, first in zip(statements, before):
            got = answer(eve, sql)
            self.assertEqual(got, first, sql)
            if not sql.startswith("WITH"):
                self.assertEqual(got[0], "error", sql)
        self.assertEqual(rows(eve, "SELECT count(*) FROM mine"), [(1,)])
        self.assertEqual(rows(self.hr.cursor(), "SELECT id, note FROM pay"), [(1, "secret")])
        self.assertEqual(rows(self.hr.cursor(), "SELECT count(*) FROM ledger"), [(0,)])
        eve.execute("DROP TABLE mine")

    def test_the_dictionary_is_not_counted(self):
        for sql in ("SELECT count(*) FROM zv_dict.privileges", "SELECT count(*) FROM privileges",
                    "SELECT 1 FROM zv_dict.privileges"):
            self.refused(sql)

    # The Transact-SQL drivers report that their server cannot drop a column (ALTER TABLE ... DROP is refused
    # there); the server's side holds on every dialect (access tests).
    @unittest.skipIf(ROAD.dialect == "sybase", "the road's server cannot drop a column")
    def test_a_column_grant_dies_with_its_column(self):
        h = self.hr.cursor()
        h.execute("CREATE TABLE cols (id INTEGER, secret VARCHAR(20), other_col VARCHAR(20))")
        h.execute("INSERT INTO cols VALUES (1, 'old', 'x')")
        h.execute("GRANT UPDATE (secret) ON cols TO EVE")
        self.me.cursor().execute(f"UPDATE {HR}cols SET secret = 'mine'")
        h.execute(f"ALTER TABLE cols DROP {DROP_COLUMN}secret")
        h.execute("ALTER TABLE cols ADD secret VARCHAR(20)")
        self.refused(f"UPDATE {HR}cols SET secret = 'stolen'")
        self.assertEqual(rows(h, "SELECT secret FROM cols"), [(None,)])

    def test_insert_alone_does_not_replace_a_row(self):
        h = self.hr.cursor()
        h.execute("CREATE TABLE keyed (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, v VARCHAR(20))")
        h.execute("INSERT INTO keyed VALUES (1, 'original')")
        h.execute("GRANT INSERT ON keyed TO EVE")
        self.refused(f"INSERT INTO {HR}keyed VALUES (1, 'stolen')")
        self.assertEqual(rows(h, "SELECT id, v FROM keyed"), [(1, "original")])

    def test_a_grant_names_real_columns(self):
        c = self.me.cursor()
        c.execute("CREATE TABLE mine (id INTEGER, note VARCHAR(20))")
        self.refused("GRANT UPDATE (nosuch) ON mine TO HR")
        c.execute("GRANT UPDATE (note) ON mine TO HR")

    @unittest.skipUnless(ROAD.dialect == "oracle", "the Oracle server answered a table one may not see as missing")
    def test_a_refusal_tells_nothing_of_what_exists(self):
        def code(sql):
            return re.search(r"ORA-\d+", self.refused(sql)).group(0)
        for real, missing in ((f"SELECT * FROM {HR}pay", f"SELECT * FROM {HR}nosuch"),
                              (f"SELECT note FROM {HR}pay", f"SELECT nosuch FROM {HR}pay"),
                              (f"DELETE FROM {HR}pay", f"DELETE FROM {HR}nosuch")):
            self.assertEqual(code(real), code(missing), (real, missing))
            self.assertEqual(code(real), "ORA-00942")


class Quota(unittest.TestCase):
    """MEG logs on under a quota of 1 MB and fills what it may: its temporary tables and the grants it makes stop
    there; HR's rows are as they were."""

    @classmethod
    def setUpClass(cls):
        cls.set_quota("1")
        cls.meg = connect("MEG")

    @classmethod
    def tearDownClass(cls):
        cls.meg.close()
        cls.set_quota("0")

    @staticmethod
    def set_quota(mb):
        subprocess.run([ADMIN, "set", os.path.join(SCRATCH, ROAD.key), "space_quota_mb", mb], check=True,
                       capture_output=True)

    def fill(self, table, to_the_brim=False):
        """Doubles the table's rows of 1.5 KB until the statement fails (12 times make 6 MB), then, to the brim,
        adds one row at a time until that fails too; whether the quota stopped it."""
        c = self.meg.cursor()
        for _ in range(12):
            try:
                c.execute(f"INSERT INTO {table} SELECT b FROM {table}")
            except pyodbc.Error:
                break
        else:
            return False
        for _ in range(2000 if to_the_brim else 0):
            try:
                c.execute(f"INSERT INTO {table} SELECT zeroblob(1500)")
            except pyodbc.Error:
                return True
        return not to_the_brim

    def test_a_temporary_table_keeps_to_the_quota(self):
        c = self.meg.cursor()
        made = 0
        for kind, name in (("TEMP TABLE", "t1"), ("GLOBAL TEMPORARY TABLE", "t2"), ("TABLE", "#t3")):
            try:
                c.execute(f"CREATE {kind} {name} (b VARCHAR(2000))")
                c.execute(f"INSERT INTO {name} SELECT zeroblob(1500)")
            except pyodbc.Error:
                continue
            made += 1
            self.assertTrue(self.fill(name), f"{kind} {name} grew past the quota")
        if ROAD.dialect not in ("oracle", "sqlbase"):  # the servers that had temporary tables
            self.assertGreater(made, 0)
        self.assertEqual(rows(connect("HR").cursor(), "SELECT id, note FROM pay"), [(1, "secret")])

    def test_the_grants_a_user_makes_keep_to_the_quota(self):
        c = self.meg.cursor()
        names = ", ".join(f"c{i}" for i in range(200))
        c.execute("CREATE TABLE wide (" + ", ".join(f"c{i} INTEGER" for i in range(200)) + ")")
        c.execute(f"GRANT UPDATE ({names}) ON wide TO PUBLIC")
        c.execute("CREATE TABLE filler (b VARCHAR(2000))")
        c.execute("INSERT INTO filler SELECT zeroblob(1500)")
        self.assertTrue(self.fill("filler", to_the_brim=True))
        with self.assertRaises(pyodbc.Error):
            c.execute(f"GRANT REFERENCES ({names}) ON wide TO HR")
        with self.assertRaises(pyodbc.Error):
            c.execute(f"GRANT SELECT ({names}) ON wide TO PUBLIC")
        self.assertEqual(rows(connect("HR").cursor(), "SELECT id, note FROM pay"), [(1, "secret")])


if __name__ == "__main__":
    unittest.main()
