"""BFILE columns through unixODBC and pyodbc: a DBA names a folder as a directory object and lets SCOTT read it;
SCOTT's table holds BFILENAME values, read back whole and exactly through file locators (bytes with zeros, a file
of megabytes handed out in pieces), NULL as NULL, and refused with the server's error for a missing file, a name
that climbs out of the folder or a link that leads out of it, and for a user without READ on the directory.

Usage: bfile_pyodbc_test.py <libdrvamber.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-oracle-bfile-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
FOLDER = os.path.join(SCRATCH, "data")
subprocess.run([ADMIN, "init", FOLDER], check=True, capture_output=True)
for user, password, extra in (("SCOTT", "tiger", []), ("HR", "hr", []), ("SYSTEM", "manager", ["--dba"])):
    subprocess.run([ADMIN, "adduser", FOLDER, user] + extra, input=password + "\n", text=True, check=True,
                   capture_output=True)
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"ORA={FOLDER}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[Oracle 8]\nDriver={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write("[ora]\nDriver=Oracle 8\nServerName=ORA\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)

DOCS = os.path.join(SCRATCH, "docs")
SMALL = bytes([0, 1, 0, 255, 0, 0]) + bytes(range(256)) + b"\x00"
BIG = bytes((i * 7919) % 251 for i in range(3 * 1024 * 1024 + 17))  # zeros among them, in pieces of any size
SECRET = b"outside the directory"


def connect(user, password):
    return pyodbc.connect(f"DSN=ora;UID={user};PWD={password}", autocommit=True)


class Bfile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(os.path.join(DOCS, "sub"))
        for name, data in (("small.bin", SMALL), ("big.bin", BIG), ("sub/inner.bin", b"in a sub-folder")):
            with open(os.path.join(DOCS, name), "wb") as f:
                f.write(data)
        with open(os.path.join(SCRATCH, "secret.bin"), "wb") as f:
            f.write(SECRET)
        os.symlink(os.path.join(SCRATCH, "secret.bin"), os.path.join(DOCS, "out.lnk"))
        os.symlink("small.bin", os.path.join(DOCS, "in.lnk"))
        os.symlink(SCRATCH, os.path.join(DOCS, "up"))
        dba = connect("SYSTEM", "manager")
        dba.cursor().execute(f"CREATE DIRECTORY docs AS '{DOCS}'")
        dba.cursor().execute("GRANT READ ON DIRECTORY docs TO scott")
        dba.close()
        cls.db = connect("SCOTT", "tiger")
        cur = cls.db.cursor()
        cur.execute("CREATE TABLE files(id NUMBER(3), f BFILE)")
        rows = [(1, "small.bin"), (3, "big.bin"), (4, "nothing.bin"), (5, "../secret.bin"), (6, "out.lnk"),
                (7, "in.lnk"), (8, "sub/inner.bin"), (9, "up/secret.bin"), (10, "up/missing.bin")]
        for i, name in rows:
            cur.execute("INSERT INTO files VALUES (?, BFILENAME('DOCS', ?))", i, name)
        cur.execute("INSERT INTO files VALUES (2, NULL)")
        cur.execute("INSERT INTO files VALUES (11, BFILENAME('NODIR', 'small.bin'))")

    @classmethod
    def tearDownClass(cls):
        cls.db.close()

    def read(self, i, db=None):
        return (db or self.db).cursor().execute("SELECT f FROM files WHERE id = ?", i).fetchval()

    def test_described_as_long_binary(self):
        cur = self.db.cursor().execute("SELECT id, f FROM files WHERE id = 1")
        name, type_code, _, size, _, _, nullable = cur.description[1]
        self.assertEqual((name.upper(), type_code, size, nullable), ("F", bytearray, 2147483647, True))
        col = self.db.cursor().columns(table="FILES", column="F").fetchone()
        self.assertEqual((col.type_name, col.data_type, col.column_size), ("BFILE", -4, 2147483647))

    def test_files_come_back_whole_and_exact(self):
        self.assertEqual(self.read(1), SMALL)
        self.assertEqual(self.read(3), BIG)
        self.assertEqual(self.read(7), SMALL)  # a link that stays inside the directory is followed
        self.assertEqual(self.read(8), b"in a sub-folder")
        self.assertIsNone(self.read(2))
        # Several rows in one fetch batch, each through its own locator.
        got = self.db.cursor().execute("SELECT id, f FROM files WHERE id IN (1, 2, 7, 8) ORDER BY id").fetchall()
        self.assertEqual([tuple(r) for r in got], [(1, SMALL), (2, None), (7, SMALL), (8, b"in a sub-folder")])

    def test_refused_files_are_errors_with_the_servers_text(self):
        cases = [(4, "ORA-22288", "No such file"), (5, "ORA-22288", "outside"), (6, "ORA-22288", "outside"),
                 (9, "ORA-22288", "outside"), (10, "ORA-22288", "outside"), (11, "ORA-22285", "")]
        for i, code, words in cases:
            with self.subTest(id=i):
                with self.assertRaises(pyodbc.Error) as e:
                    self.read(i)
                self.assertIn(code, str(e.exception))
                self.assertIn(words, str(e.exception))
                self.assertNotIn(SECRET.decode(), str(e.exception))

    def test_reading_needs_read_on_the_directory(self):
        self.db.cursor().execute("GRANT SELECT ON files TO hr")
        hr = connect("HR", "hr")
        try:
            with self.assertRaises(pyodbc.Error) as e:
                hr.cursor().execute("SELECT f FROM scott.files WHERE id = 1").fetchval()
            self.assertIn("ORA-22286", str(e.exception))
            dba = connect("SYSTEM", "manager")
            dba.cursor().execute("GRANT READ ON DIRECTORY docs TO PUBLIC")
            try:
                self.assertEqual(hr.cursor().execute("SELECT f FROM scott.files WHERE id = 1").fetchval(), SMALL)
            finally:
                dba.cursor().execute("REVOKE READ ON DIRECTORY docs FROM PUBLIC")
                dba.close()
            with self.assertRaises(pyodbc.Error):
                hr.cursor().execute("SELECT f FROM scott.files WHERE id = 1").fetchval()
        finally:
            hr.close()

    def test_only_a_dba_names_directories(self):
        cur = self.db.cursor()
        for sql in (f"CREATE DIRECTORY mine AS '{SCRATCH}'", "CREATE OR REPLACE DIRECTORY docs AS '/'",
                    "DROP DIRECTORY docs", "GRANT READ ON DIRECTORY docs TO hr"):
            with self.subTest(sql=sql):
                with self.assertRaises(pyodbc.Error) as e:
                    cur.execute(sql)
                self.assertIn("ORA-01031", str(e.exception))
        self.assertEqual(self.read(1), SMALL)  # the directory is as the DBA made it


if __name__ == "__main__":
    unittest.main()
