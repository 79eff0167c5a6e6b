"""Access between users through the PROGRESS driver, unixODBC and pyodbc: a second user can neither read, change
nor drop the first user's table (each refused with the server's message 7512) until the first user grants it;
what is granted works, REVOKE closes it again, PUBLIC opens it to all, a DBA reaches every table, the catalog
functions list another database's tables only where the user may read them, and more owners than the engine
attaches at once are each reached on one connection.

Usage: access_pyodbc_test.py <libdrvhazel.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import decimal
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-progress-access-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DATA = os.path.join(SCRATCH, "data")
OWNERS = 12  # more than the engine attaches to one session at once


def admin(*args, password=None):
    return subprocess.run([ADMIN, *args], input=password and password + "\n", text=True, check=True,
                          capture_output=True).stdout


def as_user(user, password, sql):
    admin("query", DATA, user, sql, password=password)


admin("init", DATA, "progress")
for name, password, dba in [("alice", "pw-a", False), ("bob", "pw-b", False), ("boss", "pw-c", True)]:
    admin("adduser", DATA, name, *(["--dba"] if dba else []), password=password)
as_user("alice", "pw-a", "create table pay (id integer, amount decimal(12,2), note character(20))")
as_user("alice", "pw-a", "insert into pay values (1, 100.25, 'first')")
for i in range(1, OWNERS + 1):
    admin("adduser", DATA, f"u{i}", password="pw")
    as_user(f"u{i}", "pw", "create table box (n integer)")
    as_user(f"u{i}", "pw", f"insert into box values ({i})")
    as_user(f"u{i}", "pw", "grant select on box to bob")
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"PRO={DATA}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[PROGRESS (drvhazel)]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write("[pro]\nDriver=PROGRESS (drvhazel)\nOIDService=PRO\nOIDHost=localhost\nDBPath=/db\nDatabaseOS=UNIX\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False


def connect(user, password, databases=""):
    text = f"DSN=pro;DB={user};UID={user};PWD={password};AUTOCOMMIT=1"
    return pyodbc.connect(text + (f";DS={databases}" if databases else ""), autocommit=True)


class TwoUsers(unittest.TestCase):
    def tearDown(self):
        as_user("alice", "pw-a", "revoke all on pay from bob")
        as_user("alice", "pw-a", "revoke all on pay from public")

    def rights(self, conn):
        """What bob may do with alice's pay: 'y' or 'n' for select, insert, update, delete, drop; anything but
        a refusal with the server's privilege message fails the test."""
        tries = ["select count(*) from alice.pay", "insert into alice.pay values (2, 2.5, 'b')",
                 "update alice.pay set amount = amount + 1 where id = 2", "delete from alice.pay where id = 2",
                 "drop table alice.pay"]
        marks = []
        for sql in tries:
            try:
                conn.execute(sql)
                marks.append("y")
            except pyodbc.Error as e:
                self.assertIn("(7512)", str(e), sql)
                self.assertIn("Access denied", str(e), sql)
                marks.append("n")
        return " ".join(marks)

    def test_refused_until_granted_and_again_once_revoked(self):
        with connect("bob", "pw-b") as bob:
            self.assertEqual(self.rights(bob), "n n n n n")
            as_user("alice", "pw-a", "grant select on pay to bob")
            self.assertEqual(self.rights(bob), "y n n n n")
            as_user("alice", "pw-a", "grant insert, update, delete on pay to bob")
            self.assertEqual(self.rights(bob), "y y y y n")
            as_user("alice", "pw-a", "revoke insert, delete on pay from bob")
            self.assertEqual(self.rights(bob), "y n y n n")
            as_user("alice", "pw-a", "revoke all on pay from bob")
            self.assertEqual(self.rights(bob), "n n n n n")
            as_user("alice", "pw-a", "grant select on pay to public")
            self.assertEqual(self.rights(bob), "y n n n n")

    def test_a_granted_change_lands_exactly(self):
        as_user("alice", "pw-a", "grant select, update (note, amount) on pay to bob")
        with connect("bob", "pw-b") as bob:
            bob.execute("update alice.pay set amount = ?, note = ? where id = 1", decimal.Decimal("123456.78"), "bob")
        with connect("alice", "pw-a") as alice:
            row = alice.execute("select amount, note from pay where id = 1").fetchone()
            self.assertEqual((row[0], row[1].rstrip()), (decimal.Decimal("123456.78"), "bob"))
            alice.execute("update pay set amount = 100.25, note = 'first' where id = 1")

    def test_the_grantee_cannot_pass_it_on(self):
        as_user("alice", "pw-a", "grant select on pay to bob")
        with connect("bob", "pw-b") as bob:
            for sql in ["grant select on alice.pay to bob", "grant update on alice.pay to bob"]:
                with self.assertRaises(pyodbc.Error) as e:
                    bob.execute(sql)
                self.assertIn("(7512)", str(e.exception))

    def test_the_catalog_lists_another_database_only_where_it_may_be_read(self):
        with connect("bob", "pw-b", "alice") as bob:
            def tables():
                return [(r.table_cat, r.table_name) for r in bob.cursor().tables(catalog="alice", tableType="TABLE")]
            self.assertEqual(tables(), [])
            self.assertEqual(list(bob.cursor().columns("pay", catalog="alice")), [])
            as_user("alice", "pw-a", "grant select on pay to bob")
            self.assertEqual(tables(), [("alice", "pay")])
            self.assertEqual([r.column_name for r in bob.cursor().columns("pay", catalog="alice")],
                             ["id", "amount", "note"])
            as_user("alice", "pw-a", "revoke select on pay from bob")
            self.assertEqual(tables(), [])

    def test_a_dba_reaches_every_table(self):
        as_user("boss", "pw-c", "create table keep (k integer)")
        with connect("boss", "pw-c") as boss:
            self.assertEqual(boss.execute("select amount from alice.pay where id = 1").fetchval(),
                             decimal.Decimal("100.25"))
            boss.execute("insert into alice.pay values (9, 9, 'dba')")
            self.assertEqual(boss.execute("select note from alice.pay where id = 9").fetchval().rstrip(), "dba")
            boss.execute("delete from alice.pay where id = 9")
            self.assertEqual(boss.execute("select count(*) from alice.pay").fetchval(), 1)
        # the DBA's own table is as closed to others as anyone's
        with connect("bob", "pw-b") as bob:
            with self.assertRaises(pyodbc.Error) as e:
                bob.execute("select count(*) from boss.keep")
            self.assertIn("(7512)", str(e.exception))


class ManyOwners(unittest.TestCase):
    def test_every_owner_that_granted_is_reached_on_one_connection(self):
        with connect("bob", "pw-b") as bob:
            for _ in range(2):
                got = [bob.execute(f"select n from u{i}.box").fetchval() for i in range(1, OWNERS + 1)]
                self.assertEqual(got, list(range(1, OWNERS + 1)))
            # an owner that did not grant stays closed, however many are reached
            with self.assertRaises(pyodbc.Error) as e:
                bob.execute("select count(*) from alice.pay")
            self.assertIn("(7512)", str(e.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
