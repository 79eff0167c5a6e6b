"""The SQL Server driver through unixODBC and pyodbc against the embedded server's Transact-SQL dialect with a
SQL Server 6.50 banner: connecting, refusals, parameters written into the text (NULLs, quotes, long values),
rows read bound and by SQLGetData, row counts (also by QueryRowCount), further results, transactions on the
links, the PacketSize write-back, escapes, catalog functions with their arguments quoted, and SQLGetInfo.

Usage: pyodbc_test.py <libdrvdune.so> <zvdbadmin>. Writes everything in a scratch folder.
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
SCRATCH = tempfile.mkdtemp(prefix="zv-sqlserver-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DRIVER_NAME = "SQL Server (drvdune)"
BANNER = "Microsoft SQL Server  6.50 - 6.50.201"


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


def make_server(name):
    folder = os.path.join(SCRATCH, name)
    admin("init", folder, "sybase")
    admin("set", folder, "banner", BANNER)
    admin("set", folder, "maxpacket", "8192")
    admin("adduser", folder, "pubs", stdin="secret\n")
    admin("adduser", folder, "other", stdin="other\n")
    script = os.path.join(SCRATCH, name + ".sql")
    with open(script, "w") as f:
        f.write("create table authors (id int primary key, name varchar(40) not null, born datetime null);\n")
        f.write("insert into authors values (1, 'Ada', '1815-12-10 00:00:00.000');\n")
        f.write("insert into authors values (2, 'Grace', '1906-12-09 00:00:00.000');\n")
    admin("sql", folder, "pubs", script, stdin="secret\n")
    # pubs is a user of other's database (it holds a privilege there), so it may enter it
    shared = os.path.join(SCRATCH, name + "-other.sql")
    with open(shared, "w") as f:
        f.write("create table shelf (id int null);\n")
        f.write("grant select on shelf to pubs;\n")
    admin("sql", folder, "other", shared, stdin="other\n")
    return folder


make_server("main")
make_server("gateway")
admin("set", os.path.join(SCRATCH, "gateway"), "gateway", "1")
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"MSS={os.path.join(SCRATCH, 'main')}\n")
    f.write(f"GWS={os.path.join(SCRATCH, 'gateway')}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write(f"[mss]\nDriver={DRIVER_NAME}\nServerName=MSS\nDatabase=pubs\n")
    f.write(f"[qrc]\nDriver={DRIVER_NAME}\nServerName=MSS\nDatabase=pubs\nQueryRowCount=1\n")
    f.write(f"[auto]\nDriver={DRIVER_NAME}\nServerName=MSS\nPacketSize=-1\n")
    f.write(f"[bytes]\nDriver={DRIVER_NAME}\nServerName=MSS\nPacketSize=4096\n")
    f.write(f"[tpc]\nDriver={DRIVER_NAME}\nServerName=MSS\nDatabase=pubs\nTwoPhaseCommit=1\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment is set)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sybase", "tests"))
from tsql_messages import message_tests  # noqa: E402
from tsql_procedures import procedure_tests  # noqa: E402

pyodbc.pooling = False


def connect(dsn="mss", autocommit=True, **extra):
    text = f"DSN={dsn};UID=pubs;PWD=secret;" + "".join(f"{k}={v};" for k, v in extra.items())
    return pyodbc.connect(text, autocommit=autocommit)


class ConnectTest(unittest.TestCase):
    def test_data_source_and_connection_string(self):
        with connect() as c:
            self.assertEqual(c.execute("select db_name()").fetchval(), "pubs")
        text = f"DRIVER={{{DRIVER_NAME}}};SRVR=MSS;UID=pubs;PWD=secret;DB=other"
        with pyodbc.connect(text, autocommit=True) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "other")
            self.assertEqual(c.execute("select db_name()").fetchval(), "other")

    def test_refusals(self):
        cases = [
            ("DSN=mss;UID=pubs;PWD=wrong", "Login failed"),
            (f"DRIVER={{{DRIVER_NAME}}};SRVR=NOSUCH;UID=pubs;PWD=secret", "server name not found"),
            (f"DRIVER={{{DRIVER_NAME}}};UID=pubs;PWD=secret", "No server name"),
            ("DSN=mss;UID=pubs;PWD=secret;DB={x; drop table authors}", "may hold only"),
        ]
        for text, words in cases:
            with self.subTest(text=text):
                with self.assertRaises(pyodbc.Error) as e:
                    pyodbc.connect(text, autocommit=True)
                self.assertIn(words, str(e.exception))

    def test_packet_size_written_back(self):
        for dsn, units in (("auto", "10"), ("bytes", "8")):
            with connect(dsn) as c:
                self.assertEqual(c.execute("select 1").fetchval(), 1)
            with open(os.environ["ODBCINI"]) as f:
                section = f.read().split(f"[{dsn}]")[1].split("[")[0]
            self.assertIn(f"PacketSize={units}", section.replace(" ", ""))

    def test_info_answers(self):
        with connect() as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_NAME), "SQL Server")
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "06.50.0201")
            self.assertEqual(c.getinfo(pyodbc.SQL_USER_NAME), "pubs")
            self.assertEqual(c.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), " ")
            self.assertEqual(c.getinfo(pyodbc.SQL_STRING_FUNCTIONS), 458461)
            self.assertEqual(c.getinfo(pyodbc.SQL_TIMEDATE_ADD_INTERVALS), 0x10 | 0x40)  # DAY and MONTH
        with connect(EnableQuotedIdentifiers=1) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), '"')

    def test_gateway_dialect_table(self):
        # a logon through a gateway answers the DB2-style server's reserved words and special characters
        with connect(GW=1) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_SPECIAL_CHARACTERS), "$#@")
            words = c.getinfo(pyodbc.SQL_KEYWORDS).split(",")
            self.assertEqual((len(words), words[0], words[-1]), (25, "AUDIT", "VOLUMES"))
            self.assertIn("SYNONYM", words)
        with connect(GW=0) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_SPECIAL_CHARACTERS), "#$")
            # the server's own reserved words, as the Sybase driver lists them
            words = c.getinfo(pyodbc.SQL_KEYWORDS).split(",")
            self.assertIn("HOLDLOCK", words)
            self.assertNotIn("SYNONYM", words)


class StatementTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()
        self.c.execute("create table vals (i int null, s varchar(40) null, m money null, d datetime null, "
                       "f float null, b varbinary(16) null, n numeric(12,4) null, t text null, c char(6) null)")

    def tearDown(self):
        self.c.execute("drop table vals")
        self.c.close()

    def test_parameters_round_trip(self):
        cur = self.c.cursor()
        rows = [
            (1, "O'Brien", decimal.Decimal("12.3456"), datetime.datetime(1998, 6, 29, 12, 30, 0), 1.5,
             b"\x00\x01\xff", decimal.Decimal("-12345678.1234")),
            (2, None, None, None, None, None, None),
            (3, 'say "hi"; drop table vals --', decimal.Decimal("-0.0001"), datetime.datetime(1753, 1, 1), -2.25,
             b"", decimal.Decimal("0")),
        ]
        for r in rows:
            cur.execute("insert into vals (i, s, m, d, f, b, n) values (?, ?, ?, ?, ?, ?, ?)", *r)
            self.assertEqual(cur.rowcount, 1)
        got = [tuple(g) for g in cur.execute("select i, s, m, d, f, b, n from vals order by i").fetchall()]
        self.assertEqual(got[0], rows[0])
        self.assertEqual(got[1], rows[1])
        self.assertEqual(got[2][:5], rows[2][:5])
        self.assertEqual(cur.execute("select s from vals where s = ?", "O'Brien").fetchval(), "O'Brien")

    def test_long_values_and_get_data(self):
        long_text = "x" * 100000 + "'end"
        cur = self.c.cursor()
        cur.execute("insert into vals (i, t) values (?, ?)", 7, long_text)
        row = cur.execute("select t, i from vals where i = 7").fetchone()
        self.assertEqual(row[0], long_text)
        self.assertEqual(row[1], 7)
        cur.execute("insert into vals (i, t) values (?, ?)", 8, None)
        cur.execute("insert into vals (i, t) values (?, ?)", 9, "")
        self.assertEqual([tuple(r) for r in cur.execute("select i, t from vals where i > 7 order by i").fetchall()],
                         [(8, None), (9, "")])

    def test_values_given_in_pieces_are_stored_whole(self):
        # pyodbc hands a value this long over at execution time (SQLParamData and SQLPutData, in pieces)
        blob = bytes(range(256)) * 4096
        text = ("O'Brien \"q\" " * 80000)[:1048576]
        self.c.execute("create table pieces (i int, s varchar(40) null, b image null, t text null)")
        try:
            cur = self.c.cursor()
            cur.execute("insert into pieces values (?, ?, ?, ?)", 1, "it's", pyodbc.Binary(blob), text)
            self.assertEqual(cur.rowcount, 1)
            row = cur.execute("select i, s, b, t from pieces").fetchone()
            self.assertEqual((row[0], row[1]), (1, "it's"))
            self.assertEqual(len(row[2]), len(blob))
            self.assertEqual(bytes(row[2]), blob)
            self.assertEqual(row[3], text)
            cur.execute("update pieces set b = ? where i = ?", pyodbc.Binary(blob[::-1]), 1)
            self.assertEqual(bytes(cur.execute("select b from pieces where i = ?", 1).fetchval()), blob[::-1])
        finally:
            self.c.execute("drop table pieces")

    def test_a_statement_run_again_is_described_as_its_result_is_now(self):
        # one cursor runs one text again and again (pyodbc prepares it once): the same columns keep their
        # description; a table made again with the same names and other types, or one more column, is described
        # anew (also when the result is read by the next execution of the kept statement shape)
        cur = self.c.cursor()
        self.c.execute("create table remade (id int primary key, note varchar(10) null)")
        self.c.execute("insert into remade values (1, 'kept')")
        self.c.execute("insert into remade values (2, null)")
        sql = "select * from remade where id = ?"

        def run(key):
            cur.execute(sql, key)
            return [(d[0], d[1], d[3]) for d in cur.description], [tuple(r) for r in cur.fetchall()]

        for _ in range(3):
            self.assertEqual(run(1), ([("id", int, 10), ("note", str, 10)], [(1, "kept")]))
            self.assertEqual(run(2), ([("id", int, 10), ("note", str, 10)], [(2, None)]))
        self.c.execute("drop table remade")
        self.c.execute("create table remade (id int primary key, note float null)")
        self.c.execute("insert into remade values (1, 2.5)")
        self.assertEqual(run(1), ([("id", int, 10), ("note", float, 15)], [(1, 2.5)]))
        self.c.execute("drop table remade")
        self.c.execute("create table remade (id int primary key, note varchar(30) null)")
        self.c.execute("insert into remade values (1, 'longer')")
        self.assertEqual(run(1), ([("id", int, 10), ("note", str, 30)], [(1, "longer")]))
        self.c.execute("alter table remade add more int null")
        self.assertEqual(run(1), ([("id", int, 10), ("note", str, 30), ("more", int, 10)], [(1, "longer", None)]))
        self.c.execute("drop table remade")

    def test_fixed_char_padded(self):
        self.c.execute("insert into vals (i, c) values (1, 'ab')")
        self.assertEqual(self.c.execute("select c from vals").fetchval(), "ab    ")

    def test_row_counts_and_further_results(self):
        cur = self.c.cursor()
        for k in range(5):
            cur.execute("insert into vals (i) values (?)", k)
        self.assertEqual(cur.execute("update vals set s = 'u' where i >= 2").rowcount, 3)
        self.assertEqual(cur.execute("delete from vals where i = 4").rowcount, 1)
        cur.execute("update vals set s = 'v' where i = 0; select i from vals where i < 2 order by i")
        self.assertEqual(cur.rowcount, 1)
        self.assertTrue(cur.nextset())
        self.assertEqual([r[0] for r in cur.fetchall()], [0, 1])
        self.assertFalse(cur.nextset())

    def test_query_row_count(self):
        with connect("qrc") as c:
            c.execute("create table qrc (n int)")
            for k in range(30):
                c.execute("insert into qrc values (?)", k)
            self.assertEqual(c.execute("update qrc set n = n + 1").rowcount, 30)
            c.execute("drop table qrc")

    def test_errors_carry_the_server_numbers(self):
        cases = [
            ("select * from nosuch", "42S02", 208),
            ("select nosuchcolumn from vals", "42S22", 207),
            ("selec 1", "42000", 102),
        ]
        for sql, state, number in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(pyodbc.Error) as e:
                    self.c.execute(sql)
                self.assertEqual(e.exception.args[0], state)
                self.assertIn(f"({number})", str(e.exception))

    def test_transactions_on_the_links(self):
        for dsn in ("mss", "tpc"):
            with self.subTest(dsn=dsn):
                c = connect(dsn, autocommit=False)
                c.execute("insert into vals (i) values (1)")
                c.rollback()
                self.assertEqual(c.execute("select count(*) from vals").fetchval(), 0)
                c.execute("insert into vals (i) values (2)")
                c.execute("insert into vals (i) values (3)")
                c.commit()
                self.assertEqual(self.c.execute("select count(*) from vals").fetchval(), 2)
                c.rollback()  # nothing begun: nothing sent
                c.execute("delete from vals")
                c.commit()
                c.close()

    def test_escapes(self):
        c = self.c
        self.assertEqual(tuple(c.execute("select {fn MOD(7+1, 3)}, 2*{fn MOD(7, 4)}").fetchone()), (2, 6))
        self.assertEqual(tuple(c.execute("select {fn UCASE('ab')}, {fn LEFT('abcdef', 3)}").fetchone()),
                         ("AB", "abc"))
        self.assertEqual(c.execute("select {fn HOUR({ts '1998-06-29 13:05:07.123'})}").fetchval(), 13)
        self.assertEqual(c.execute("select {fn TIMESTAMPADD(SQL_TSI_DAY, 2, {d '1998-06-30'})}").fetchval(),
                         datetime.datetime(1998, 7, 2))
        with self.assertRaises(pyodbc.Error) as e:
            c.execute("select {fn TIMESTAMPADD(SQL_TSI_HOUR, 2, {d '1998-06-30'})}")
        self.assertEqual(e.exception.args[0], "HYC00")
        with self.assertRaises(pyodbc.Error) as e:
            c.execute("select {fn LOCATE('a', 'cba')}")
        self.assertEqual(e.exception.args[0], "42000")


class CatalogTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()
        self.cur = self.c.cursor()

    def tearDown(self):
        self.c.close()

    def test_tables_columns_keys(self):
        self.assertEqual([(t.table_cat, t.table_schem, t.table_name, t.table_type)
                          for t in self.cur.tables(table="auth%")], [("pubs", "dbo", "authors", "TABLE")])
        self.assertEqual([t.table_name for t in self.cur.tables(table="auth%", tableType="TABLE,'VIEW'")],
                         ["authors"])
        self.assertEqual([t.table_name for t in self.cur.tables(table="auth%", tableType="VIEW")], [])
        cols = [(c.column_name, c.type_name, c.data_type) for c in self.cur.columns(table="authors")]
        self.assertEqual(cols[0], ("id", "int", pyodbc.SQL_INTEGER))
        self.assertEqual(cols[2], ("born", "datetime", pyodbc.SQL_TYPE_TIMESTAMP))
        self.assertEqual([r.column_name for r in self.cur.primaryKeys("authors")], ["id"])
        self.assertTrue(any(r.column_name == "id" for r in self.cur.statistics("authors")))
        databases = [tuple(r) for r in self.cur.tables(catalog="%", schema="", table="")]
        self.assertEqual(databases, [("other", None, None, None, None), ("pubs", None, None, None, None)])
        special = [tuple(r) for r in self.cur.rowIdColumns("authors")]
        self.assertEqual([(r[0], r[1], r[7]) for r in special], [(2, "id", 1)])  # SCOPE session, not pseudo

    def test_type_info_from_the_server(self):
        rows = self.cur.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP).fetchall()
        self.assertEqual(sorted(r.type_name for r in rows), ["datetime", "smalldatetime"])
        self.assertTrue(all(r.data_type == pyodbc.SQL_TYPE_TIMESTAMP for r in rows))
        names = [r.type_name for r in self.cur.getTypeInfo().fetchall()]
        self.assertIn("varchar", names)
        self.assertIn("money", names)

    def test_type_info_of_varchar_and_sysname(self):
        # DB-Library's login names protocol 4.2: the server lists both under their own names, none exchanged
        rows = self.cur.getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()
        self.assertEqual(sorted((r.type_name, r.column_size, r.local_type_name) for r in rows),
                         [("sysname", 30, "sysname"), ("varchar", 255, "varchar")])

    def test_arguments_never_become_sql(self):
        for name in ("x' drop table authors --", 'x" or 1=1 --', "O'Brien"):
            self.assertEqual(list(self.cur.tables(table=name)), [])
            self.assertEqual(list(self.cur.columns(table=name)), [])
        self.assertEqual(self.c.execute("select count(*) from authors").fetchval(), 2)

    def test_unknown_qualifier_gives_an_empty_result(self):
        self.assertEqual(list(self.cur.columns(catalog="nosuchdb", table="authors")), [])


# the shared procedure tests (this driver lists a procedure without its group number)
StoredProcedureTest = procedure_tests(pyodbc, connect, "authors_from")

# the messages of the shared tests (a RAISERROR of severity 10 is a warning)
MessageTest = message_tests(pyodbc, connect, "drvdune", "01000")


class SynonymTest(unittest.TestCase):
    """CREATE SYNONYM and DROP SYNONYM on the server; SQLTables lists a synonym as SYNONYM, and through a gateway
    (GW=1 against a server with the gateway setting) with an empty owner."""

    def setUp(self):
        for server in ("MSS", "GWS"):
            with connect(SRVR=server) as c:
                c.execute("create table syn_target (k int primary key)")
                c.execute("create synonym syn_alias for pubs..syn_target")

    def tearDown(self):
        for server in ("MSS", "GWS"):
            with connect(SRVR=server) as c:
                c.execute("drop synonym syn_alias")
                c.execute("drop table syn_target")

    def test_tables_lists_the_synonym(self):
        for server, gw, owner in (("MSS", 0, "dbo"), ("GWS", 1, "")):
            with self.subTest(gateway=gw), connect(SRVR=server, GW=gw) as c:
                rows = [(r.table_schem, r.table_name, r.table_type) for r in c.cursor().tables(table="syn_%")]
                self.assertEqual(rows, [(owner, "syn_alias", "SYNONYM"), ("dbo", "syn_target", "TABLE")])
                only = [(r.table_schem, r.table_name) for r in c.cursor().tables(table="syn_%", tableType="SYNONYM")]
                self.assertEqual(only, [(owner, "syn_alias")])

    def test_names_taken_missing_and_in_another_database(self):
        with connect() as c:
            for sql, number in (("create synonym syn_alias for t2", "2714"),   # a synonym of that name
                                ("create synonym syn_target for t2", "2714"),  # a table of that name
                                ("drop synonym no_such_synonym", "3701"),
                                ("create synonym x for", "102")):
                with self.subTest(sql=sql):
                    with self.assertRaises(pyodbc.Error) as e:
                        c.execute(sql)
                    self.assertIn(number, str(e.exception))
        # another user's database is not the user's to change
        with connect(DB="other") as c:
            with self.assertRaises(pyodbc.Error) as e:
                c.execute("create synonym mine for pubs..syn_target")
            self.assertIn("262", str(e.exception))
            self.assertEqual([r.table_name for r in c.cursor().tables(table="mine")], [])


class ScrollThroughDriverManagerTest(unittest.TestCase):
    """A keyset cursor and a positioned UPDATE through unixODBC's own entry points (pyodbc has no scrolling nor
    cursor names): SQLSetStmtAttr, SQLSetCursorName, SQLFetchScroll and WHERE CURRENT OF from a second statement."""

    def test_keyset_cursor_with_positioned_update(self):
        import ctypes
        odbc = ctypes.CDLL("libodbc.so.2")
        h = ctypes.c_void_p
        env, dbc, s1, s2 = h(), h(), h(), h()
        self.assertEqual(odbc.SQLAllocHandle(1, None, ctypes.byref(env)), 0)
        odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # SQL_ATTR_ODBC_VERSION 3
        self.assertEqual(odbc.SQLAllocHandle(2, env, ctypes.byref(dbc)), 0)
        text = b"DSN=mss;UID=pubs;PWD=secret;ESC=1"
        rc = odbc.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0)
        self.assertIn(rc, (0, 1))
        odbc.SQLAllocHandle(3, dbc, ctypes.byref(s1))
        odbc.SQLAllocHandle(3, dbc, ctypes.byref(s2))

        def run(stmt, sql):
            return odbc.SQLExecDirect(stmt, sql.encode(), len(sql))

        self.assertIn(run(s2, "create table scroll_t (n int, v varchar(10) null)"), (0, 1))
        for k in range(1, 8):
            self.assertEqual(run(s2, f"insert into scroll_t values ({k}, 'r')"), 0)
        self.assertIn(odbc.SQLSetStmtAttr(s1, 6, ctypes.c_void_p(1), 0), (0, 1))  # SQL_ATTR_CURSOR_TYPE keyset
        self.assertIn(odbc.SQLSetStmtAttr(s1, 7, ctypes.c_void_p(2), 0), (0, 1))  # SQL_ATTR_CONCURRENCY lock
        self.assertEqual(odbc.SQLSetCursorName(s1, b"scroller", 8), 0)
        self.assertEqual(run(s1, "select n, v from scroll_t order by n"), 0)
        n = ctypes.c_int()
        ind = ctypes.c_long()

        def fetch(orientation, offset):
            rc = odbc.SQLFetchScroll(s1, orientation, ctypes.c_long(offset))
            if rc == 100:
                return None
            self.assertIn(rc, (0, 1))
            odbc.SQLGetData(s1, 1, 4, ctypes.byref(n), 4, ctypes.byref(ind))  # SQL_C_LONG
            return n.value

        self.assertEqual(fetch(3, 0), 7)    # LAST
        self.assertEqual(fetch(5, -2), 6)   # ABSOLUTE -2
        self.assertEqual(fetch(4, 0), 5)    # PRIOR
        self.assertEqual(fetch(5, 8), None)  # past the end
        self.assertEqual(fetch(5, 3), 3)
        self.assertEqual(run(s2, "update scroll_t set v = 'positioned' where current of scroller"), 0)
        odbc.SQLCloseCursor(s1)
        for stmt in (s1, s2):
            odbc.SQLFreeHandle(3, stmt)
        odbc.SQLDisconnect(dbc)
        odbc.SQLFreeHandle(2, dbc)
        odbc.SQLFreeHandle(1, env)
        with connect() as c:
            self.assertEqual(c.execute("select n from scroll_t where v = 'positioned'").fetchall()[0][0], 3)
            self.assertEqual(c.execute("select count(*) from scroll_t where v = 'r'").fetchval(), 6)
            c.execute("drop table scroll_t")


class BoundColumnsThroughDriverManagerTest(unittest.TestCase):
    """Rows read into bound columns (SQLBindCol, a rowset of several rows) through unixODBC's entry points."""

    def test_bound_rowset(self):
        import ctypes
        odbc = ctypes.CDLL("libodbc.so.2")
        env, dbc, st = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
        odbc.SQLAllocHandle(1, None, ctypes.byref(env))
        odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
        odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
        text = b"DSN=mss;UID=pubs;PWD=secret"
        self.assertIn(odbc.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0), (0, 1))
        odbc.SQLAllocHandle(3, dbc, ctypes.byref(st))
        ids = (ctypes.c_int * 2)()
        names = (ctypes.c_char * 16 * 2)()
        ind = (ctypes.c_long * 2)()
        fetched = ctypes.c_ulong()
        self.assertEqual(odbc.SQLSetStmtAttr(st, 27, ctypes.c_void_p(2), 0), 0)  # SQL_ATTR_ROW_ARRAY_SIZE
        self.assertEqual(odbc.SQLSetStmtAttr(st, 26, ctypes.byref(fetched), 0), 0)  # SQL_ATTR_ROWS_FETCHED_PTR
        self.assertEqual(odbc.SQLBindCol(st, 1, 4, ids, 4, None), 0)  # SQL_C_LONG
        self.assertEqual(odbc.SQLBindCol(st, 2, 1, names, 16, ind), 0)  # SQL_C_CHAR
        sql = b"select id, name from authors order by id"
        self.assertEqual(odbc.SQLExecDirect(st, sql, len(sql)), 0)
        self.assertEqual(odbc.SQLFetch(st), 0)
        self.assertEqual(fetched.value, 2)
        self.assertEqual(list(ids), [1, 2])
        self.assertEqual([names[0].value, names[1].value], [b"Ada", b"Grace"])
        self.assertEqual(list(ind), [3, 5])
        self.assertEqual(odbc.SQLFetch(st), 100)  # SQL_NO_DATA
        odbc.SQLFreeHandle(3, st)
        odbc.SQLDisconnect(dbc)
        odbc.SQLFreeHandle(2, dbc)
        odbc.SQLFreeHandle(1, env)


class BrowseConnectTest(unittest.TestCase):
    def test_levels(self):
        import ctypes
        odbc = ctypes.CDLL("libodbc.so.2")
        env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
        odbc.SQLAllocHandle(1, None, ctypes.byref(env))
        odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
        odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
        out = ctypes.create_string_buffer(512)
        out_len = ctypes.c_short()

        def browse(text):
            rc = odbc.SQLBrowseConnect(dbc, text, len(text), out, 512, ctypes.byref(out_len))
            return rc, out.value.decode()

        self.assertEqual(browse(f"DRIVER={{{DRIVER_NAME}}}".encode()),
                         (99, "SRVR:Server=?;UID:Login ID=?;PWD:Password=?"))  # SQL_NEED_DATA
        self.assertEqual(browse(b"SRVR=MSS;UID=pubs;PWD=secret"), (99, "DB:Database={other,pubs}"))
        rc, text = browse(b"DB=other")
        self.assertEqual(rc, 0, text)
        self.assertIn("DB=other", text)
        odbc.SQLDisconnect(dbc)
        odbc.SQLFreeHandle(2, dbc)
        odbc.SQLFreeHandle(1, env)


if __name__ == "__main__":
    unittest.main(verbosity=2)
