"""The SQLBase driver through unixODBC and pyodbc against the embedded server's SQLBase dialect: connecting (and
being refused with the server's words), parameters of the common types with NULLs and long values in pieces,
results read back, row counts, transactions, scrollable results, stored commands, escapes, the catalog functions
over the system catalog, SQLGetInfo answers and the driver's own errors.

Usage: pyodbc_test.py <libdrvgarnet.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import datetime
import decimal
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-sqlbase-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DRIVER_NAME = "SQLBase (drvgarnet)"


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


FOLDER = os.path.join(SCRATCH, "island")
admin("init", FOLDER, "sqlbase")
admin("adduser", FOLDER, "SYSADM", "--dba", stdin="secret\n")
admin("adduser", FOLDER, "CLERK", stdin="clerk\n")
SCRIPT = os.path.join(SCRATCH, "setup.sql")
with open(SCRIPT, "w") as f:
    f.write("CREATE TABLE DEPT (DEPTNO INTEGER NOT NULL PRIMARY KEY, DNAME VARCHAR(20) NOT NULL);\n")
    f.write("CREATE TABLE EMP (EMPNO INTEGER NOT NULL PRIMARY KEY, ENAME CHAR(10), RATIO REAL, "
            "DEPTNO INTEGER REFERENCES DEPT(DEPTNO) ON DELETE CASCADE);\n")
    f.write("CREATE UNIQUE INDEX EMPNAME ON EMP(ENAME);\n")
    f.write("INSERT INTO DEPT VALUES (10, 'Sales');\n")
    f.write("INSERT INTO EMP VALUES (7369, 'SMITH', 0.5, 10);\n")
admin("sql", FOLDER, "SYSADM", SCRIPT, stdin="secret\n")
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"ISLAND={FOLDER}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write(f"[sb]\nDriver={DRIVER_NAME}\nDatabase=ISLAND\nServerName=SERVER1\n")
    f.write(f"[sbcs]\nDriver={DRIVER_NAME}\nDatabase=ISLAND\nDB2IsolationLevel=CS\nCursorCacheSize=0\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False


def connect(dsn="sb", autocommit=True, user="SYSADM", password="secret", **extra):
    text = f"DSN={dsn};UID={user};PWD={password};" + "".join(f"{k}={v};" for k, v in extra.items())
    c = pyodbc.connect(text, autocommit=autocommit)
    c.setencoding(encoding="utf-8")
    c.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    return c


class ConnectTest(unittest.TestCase):
    def test_data_source_and_connection_string(self):
        with connect() as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_USER_NAME), "SYSADM")
            self.assertEqual(c.getinfo(pyodbc.SQL_SERVER_NAME), "SERVER1")
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "07.06.0000")
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_NAME), "SQLBase")
            self.assertFalse(c.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY))
            self.assertEqual(c.getinfo(pyodbc.SQL_MAX_TABLE_NAME_LEN), 18)
            self.assertEqual(c.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), '"')
            self.assertEqual(c.getinfo(pyodbc.SQL_DEFAULT_TXN_ISOLATION), pyodbc.SQL_TXN_READ_COMMITTED)
            self.assertIn("SYSDATETIME", c.getinfo(pyodbc.SQL_KEYWORDS))
        text = f"DRIVER={{{DRIVER_NAME}}};DB=ISLAND;UID=clerk;PWD=clerk"
        with pyodbc.connect(text, autocommit=True) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_USER_NAME), "CLERK")
            self.assertEqual(c.execute("SELECT USER FROM SYSSQL.SYSTABLES WHERE NAME = 'SYSTABLES'").fetchval(), "CLERK")

    def test_refusals_carry_the_servers_words(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect(password="wrong")
        self.assertEqual(e.exception.args[0], "28000")
        self.assertIn("User name or password is not valid", e.exception.args[1])
        self.assertIn("(130)", e.exception.args[1])
        with self.assertRaises(pyodbc.Error) as e:
            pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};DB=NOWHERE;UID=SYSADM;PWD=secret")
        self.assertIn("Database not found: NOWHERE", e.exception.args[1])
        with self.assertRaises(pyodbc.Error) as e:
            pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};UID=SYSADM;PWD=secret")  # no database, nobody to ask
        self.assertEqual(e.exception.args[0], "HY000")
        with self.assertRaises(pyodbc.Error) as e:
            connect(CCS="many")
        self.assertIn("CursorCacheSize", e.exception.args[1])


class DataTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()
        self.c.execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL, NAME VARCHAR(40), QTY SMALLINT, PRICE DECIMAL(9,2), "
                       "RATIO FLOAT, MADE DATE, AT TIMESTAMP, NOTE LONG VARCHAR)")

    def tearDown(self):
        self.c.execute("DROP TABLE ITEMS")
        self.c.close()

    def test_parameters_of_the_common_types_and_nulls(self):
        cur = self.c.cursor()
        rows = [
            (1, "Widget", 3, decimal.Decimal("12.50"), 0.25, datetime.date(1998, 1, 22),
             datetime.datetime(1998, 1, 22, 10, 11, 12, 500000), "short note"),
            (2, None, None, None, None, None, None, None),
            (3, "O'Brien \u00e9", -7, decimal.Decimal("-0.01"), 1e10, datetime.date(2026, 12, 12),
             datetime.datetime(2026, 12, 12, 23, 59, 59), "x" * 100000),
        ]
        cur.executemany("INSERT INTO ITEMS VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
        got = cur.execute("SELECT ID, NAME, QTY, PRICE, RATIO, MADE, AT, NOTE FROM ITEMS ORDER BY ID").fetchall()
        self.assertEqual([tuple(r) for r in got], rows)
        self.assertEqual(cur.execute("SELECT NAME FROM ITEMS WHERE ID = ? AND PRICE = ?", 1,
                                     decimal.Decimal("12.5")).fetchval(), "Widget")

    def test_long_values_in_pieces(self):
        cur = self.c.cursor()
        big = "".join(chr(ord("a") + i % 26) for i in range(200000))
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_LONGVARCHAR, len(big), 0)])
        cur.execute("INSERT INTO ITEMS (ID, NOTE) VALUES (?, ?)", 5, big)
        self.assertEqual(cur.execute("SELECT NOTE FROM ITEMS WHERE ID = 5").fetchval(), big)
        self.assertEqual(cur.execute("SELECT @LENGTH(NOTE) FROM ITEMS WHERE ID = 5").fetchval(), 200000)
        # A literal longer than the server takes becomes a long bind variable.
        text = "y" * 1000
        cur.execute(f"INSERT INTO ITEMS (ID, NOTE) VALUES (6, '{text}')")
        self.assertEqual(cur.execute("SELECT NOTE FROM ITEMS WHERE ID = 6").fetchval(), text)

    def test_binary_columns_come_back_as_bytes(self):
        cur = self.c.cursor()
        cur.execute("CREATE TABLE BITS (ID INTEGER, FIXED BINARY(3), VAR VARBINARY(300))")
        try:
            every = bytes(range(256)) + b"\x00\x01\xff"
            cur.execute("INSERT INTO BITS VALUES (?, ?, ?)", 1, b"\x00\x01\xff", every)
            cur.execute("INSERT INTO BITS VALUES (?, ?, ?)", 2, None, None)
            got = [tuple(r) for r in cur.execute("SELECT ID, FIXED, VAR FROM BITS ORDER BY ID")]
            self.assertEqual(got, [(1, b"\x00\x01\xff", every), (2, None, None)])
            self.assertEqual([d[1] for d in cur.execute("SELECT FIXED, VAR FROM BITS").description], [bytearray] * 2)
        finally:
            cur.execute("DROP TABLE BITS")

    def test_update_and_delete_row_counts(self):
        cur = self.c.cursor()
        cur.executemany("INSERT INTO ITEMS (ID, QTY) VALUES (?, ?)", [(i, i) for i in range(1, 8)])
        self.assertEqual(cur.execute("UPDATE ITEMS SET QTY = QTY + 1 WHERE ID > 4").rowcount, 3)
        self.assertEqual(cur.execute("DELETE FROM ITEMS WHERE QTY < 3").rowcount, 2)
        self.assertEqual(cur.execute("DELETE FROM ITEMS WHERE ID = 99").rowcount, 0)
        self.assertEqual(cur.execute("SELECT SUM(QTY) FROM ITEMS").fetchval(), 3 + 4 + 6 + 7 + 8)

    def test_many_statements_reuse_cached_cursors(self):
        cursors = [self.c.cursor() for _ in range(10)]
        for i, cur in enumerate(cursors):  # ten statements open at once
            cur.execute("SELECT ? FROM SYSSQL.SYSTABLES WHERE NAME = 'SYSTABLES'", i)
        # a bound value's column is described as text
        self.assertEqual([cur.fetchval() for cur in cursors], [str(i) for i in range(10)])
        for cur in cursors:
            cur.close()
        for i in range(200):
            got = self.c.execute("SELECT COLCOUNT + ? FROM SYSSQL.SYSTABLES WHERE NAME = 'DEPT'", i).fetchval()
            self.assertEqual(int(got), i + 2)


class TransactionTest(unittest.TestCase):
    def test_commit_and_rollback(self):
        with connect(autocommit=False) as c, connect() as other:
            c.execute("CREATE TABLE TX (N INTEGER)")
            c.commit()
            c.execute("INSERT INTO TX VALUES (1)")
            c.rollback()
            self.assertEqual(c.execute("SELECT COUNT(*) FROM TX").fetchval(), 0)
            c.execute("INSERT INTO TX VALUES (2)")
            c.commit()
            self.assertEqual(other.execute("SELECT N FROM TX").fetchval(), 2)
            other.execute("DROP TABLE TX")

    def test_isolation_levels(self):
        with connect() as c:
            c.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_SERIALIZABLE)
            with self.assertRaises(pyodbc.Error) as e:
                c.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_READ_UNCOMMITTED)
            self.assertEqual(e.exception.args[0], "HYC00")
        with connect("sbcs") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DEFAULT_TXN_ISOLATION), pyodbc.SQL_TXN_READ_COMMITTED)


class StatementTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()

    def tearDown(self):
        self.c.close()

    def test_escapes_and_functions(self):
        cur = self.c.cursor()
        row = cur.execute("SELECT {fn UCASE(ENAME)}, {fn SUBSTRING(ENAME, 2, 3)}, {fn LOCATE('IT', ENAME)}, "
                          "{fn CONCAT(ENAME, '!')}, {fn LENGTH(ENAME)}, {fn MOD(7, 3)}, "
                          "{fn DAYOFWEEK({d '2026-12-12'})}, {fn YEAR({ts '1998-01-22 10:11:12'})}, "
                          "{fn DATABASE()}, {fn IFNULL(NULL, 'x')} FROM EMP").fetchone()
        self.assertEqual(tuple(row), ("SMITH", "MIT", 3, "SMITH!", 5, 1, 7, 1998, "ISLAND", "x"))
        today = cur.execute("SELECT {fn CURDATE()} FROM EMP").fetchval()
        self.assertEqual(today, datetime.datetime.utcnow().date().isoformat())

    def test_union_operands_and_stored_commands(self):
        cur = self.c.cursor()
        got = cur.execute("(SELECT ENAME FROM EMP) UNION (SELECT DNAME FROM DEPT) ORDER BY 1").fetchall()
        self.assertEqual([r[0] for r in got], ["SMITH", "Sales"])
        cur.execute("STORE RICH SELECT ENAME FROM EMP WHERE RATIO > 0.1")
        self.assertEqual(cur.execute("EXECUTE RICH").fetchval(), "SMITH")
        self.assertEqual(cur.execute("{call RICH}").fetchval(), "SMITH")
        self.assertEqual([r.procedure_name for r in cur.procedures()], ["RICH"])
        cur.execute("ERASE RICH")
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("EXECUTE RICH")
        self.assertIn("Stored command not found", e.exception.args[1])

    def test_scrollable_results(self):
        cur = self.c.cursor()
        cur.execute("CREATE TABLE SCROLL (N INTEGER)")
        cur.executemany("INSERT INTO SCROLL VALUES (?)", [(i,) for i in range(1, 6)])
        self.c.execute("SELECT 1 FROM SCROLL")
        stmt = self.c.cursor()
        stmt.execute("SELECT N FROM SCROLL ORDER BY N")
        self.assertEqual([r[0] for r in stmt.fetchall()], [1, 2, 3, 4, 5])
        cur.execute("DROP TABLE SCROLL")

    def test_the_drivers_own_errors(self):
        cur = self.c.cursor()
        for bad in ("EXECUTE", "STORE Q9", "ERASE"):
            with self.assertRaises(pyodbc.Error) as e:
                cur.execute(bad)
            self.assertEqual(e.exception.args[0], "42000", bad)
            self.assertIn("stored command", e.exception.args[1], bad)
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("SELECT ENAME FROM EMP WHERE ENAME = `SMITH`")
        self.assertEqual(e.exception.args[0], "42000")
        self.assertIn("Illegal character in the statement (909)", e.exception.args[1])  # then its position
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("SELECT {fn SOUNDEX(ENAME)} FROM EMP")
        self.assertEqual(e.exception.args[0], "42000")
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("INSERT INTO EMP VALUES (7369, 'DUP', 1, 10)")
        self.assertEqual(e.exception.args[0], "23000")
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("SELECT NOSUCH FROM EMP")
        self.assertEqual(e.exception.args[0], "42S22")


class CatalogTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()
        self.cur = self.c.cursor()

    def tearDown(self):
        self.c.close()

    def test_tables(self):
        names = {(r.table_schem, r.table_name, r.table_type) for r in self.cur.tables()}
        self.assertIn(("SYSADM", "EMP", "TABLE"), names)
        self.assertIn(("SYSSQL", "SYSTABLES", "SYSTEM TABLE"), names)
        self.assertNotIn("SYSTABLES", {r.table_name for r in self.cur.tables(tableType="TABLE")})
        system = {r.table_name for r in self.cur.tables(tableType="SYSTEM TABLE")}
        self.assertIn("SYSCOLUMNS", system)
        self.assertNotIn("EMP", system)
        both = {r.table_name for r in self.cur.tables(tableType="'TABLE','SYSTEM TABLE'")}
        self.assertTrue({"EMP", "SYSKEYS"} <= both)
        self.assertEqual([r.table_name for r in self.cur.tables(table="DE%")], ["DEPT"])
        self.assertEqual(list(self.cur.tables(table="EMP", schema="")), [])  # an empty owner is PUBLIC
        owners = {r.table_schem for r in self.cur.tables(catalog="", schema="%", table="")}
        self.assertTrue({"SYSADM", "SYSSQL"} <= owners)
        # The server has no catalogs: the list of catalogs is empty (no empty statement reaches the server).
        self.assertEqual(list(self.cur.tables(catalog="%", schema="", table="")), [])
        types = {r.table_type for r in self.cur.tables(catalog="", schema="", table="", tableType="%")}
        self.assertEqual(types, {"TABLE", "SYSTEM TABLE", "VIEW", "SYNONYM"})

    def test_columns(self):
        cols = [(r.column_name, r.data_type, r.type_name, r.column_size, r.nullable, r.ordinal_position)
                for r in self.cur.columns(table="EMP")]
        self.assertEqual(cols, [("EMPNO", 4, "INTEGER", 4, 0, 1), ("ENAME", 12, "CHAR", 10, 1, 2),
                                ("RATIO", 7, "REAL", 4, 1, 3), ("DEPTNO", 4, "INTEGER", 4, 1, 4)])

    def test_keys_and_statistics(self):
        self.assertEqual([(r.column_name, r.key_seq) for r in self.cur.primaryKeys("DEPT")], [("DEPTNO", 1)])
        fks = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.delete_rule)
               for r in self.cur.foreignKeys(table="DEPT")]
        self.assertEqual(fks, [("DEPT", "DEPTNO", "EMP", "DEPTNO", 0)])
        stats = [(r.non_unique, r.index_name, r.type, r.ordinal_position, r.column_name)
                 for r in self.cur.statistics("EMP")]
        self.assertEqual(stats[0], (None, None, 0, None, None))  # the table's own row
        self.assertIn((0, "EMPNAME", 3, 1, "ENAME"), stats)

    def test_special_columns_and_privileges(self):
        self.assertEqual([r.column_name for r in self.cur.rowVerColumns("EMP")], ["ROWID"])
        self.assertEqual(list(self.cur.rowIdColumns("EMP")), [])
        self.assertEqual(list(self.cur.rowVerColumns("NOSUCH")), [])

    def test_catalog_arguments_never_become_sql(self):
        self.assertEqual(list(self.cur.tables(table="X' OR '1'='1")), [])
        self.assertEqual(list(self.cur.columns(table="EMP' OR 'A'='A")), [])
        self.assertEqual(list(self.cur.rowVerColumns('EMP" WHERE 1=1 --')), [])

    def test_type_table(self):
        names = [r.type_name for r in self.cur.getTypeInfo()]
        self.assertEqual(sorted(names), sorted(["LONG VARCHAR", "DECIMAL", "INTEGER", "SMALLINT", "REAL",
                                                "DOUBLE PRECISION", "NUMBER", "DATE", "TIME", "TIMESTAMP", "CHAR",
                                                "VARCHAR"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
