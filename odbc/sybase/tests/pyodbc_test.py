"""The Sybase driver through unixODBC and pyodbc against the embedded server's Sybase dialect: connecting by data
source and connection string, refusals with the server's numbers, parameters (prepared as dynamic SQL, sent
directly, written into the text), result sets, row counts and further results, long data, datetime, money and
numeric values, procedure calls with a return status, transactions, catalog functions as RPCs (and their
arguments never becoming SQL), escapes, the packet-size write-back and SQLGetInfo answers.

Usage: pyodbc_test.py <libdrvcoral.so> <zvdbadmin>. Writes everything in a scratch folder.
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
SCRATCH = tempfile.mkdtemp(prefix="zv-sybase-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DRIVER_NAME = "Sybase (drvcoral)"


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


def make_server(name, settings=()):
    """A data folder with users pubs/secret and other/other, and a table authors in pubs."""
    folder = os.path.join(SCRATCH, name)
    admin("init", folder, "sybase")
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
    for key, value in settings:
        admin("set", folder, key, value)
    return folder


make_server("main")
make_server("small", [("maxpacket", "1024")])
make_server("old", [("banner", "SQL Server/4.9.2/P/Sun_svr4/OS 5.2/1/OPT/Sat Dec 12 12:00:00 2026")])
with open(os.path.join(SCRATCH, "services"), "w") as f:
    for name in ("main", "small", "old"):
        f.write(f"{name.upper()}={os.path.join(SCRATCH, name)}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write(f"[syb]\nDriver={DRIVER_NAME}\nServerName=MAIN\nDatabase=pubs\n")
    f.write(f"[direct]\nDriver={DRIVER_NAME}\nServerName=MAIN\nOptimizePrepare=2\nSelectMethod=1\n")
    f.write(f"[auto]\nDriver={DRIVER_NAME}\nServerName=SMALL\nPacketSize=-1\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment is set)
from tsql_messages import message_tests  # noqa: E402
from tsql_procedures import procedure_tests  # noqa: E402

pyodbc.pooling = False


def connect(dsn="syb", **extra):
    text = f"DSN={dsn};UID=pubs;PWD=secret;" + "".join(f"{k}={v};" for k, v in extra.items())
    return pyodbc.connect(text, autocommit=True)


class ConnectTest(unittest.TestCase):
    def test_data_source_and_connection_string(self):
        with connect() as c:
            self.assertEqual(c.execute("select db_name()").fetchval(), "pubs")
        text = f"DRIVER={{{DRIVER_NAME}}};SRVR=MAIN;UID=pubs;PWD=secret;DB=other"
        with pyodbc.connect(text, autocommit=True) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "other")

    def test_refusals_carry_the_server_numbers(self):
        cases = [
            ("DSN=syb;UID=pubs;PWD=wrong", "4002", "Login failed"),
            (f"DRIVER={{{DRIVER_NAME}}};SRVR=NOSUCH;UID=pubs;PWD=secret", "44", "server name not found"),
            ("DSN=syb;UID=pubs;PWD=secret;DB=nosuch", "911", "nosuch"),
            ("DSN=syb;UID=pubs;PWD=secret;AS=many", "", "ArraySize"),
        ]
        for text, number, words in cases:
            with self.subTest(text=text):
                with self.assertRaises(pyodbc.Error) as e:
                    pyodbc.connect(text)
                self.assertIn(number, str(e.exception))
                self.assertIn(words, str(e.exception))

    def test_database_names_are_never_pasted_raw(self):
        # a database name that is not a plain name is refused before anything reaches the server
        with self.assertRaises(pyodbc.Error) as e:
            pyodbc.connect("DSN=syb;UID=pubs;PWD=secret;DB={pubs; drop table authors}")
        self.assertIn("3D000", str(e.exception))
        with connect() as c:
            self.assertEqual(c.execute("select count(*) from authors").fetchval(), 2)

    def test_initialization_string_runs_each_piece(self):
        with connect(IS="{set rowcount 0;;use other}") as c:
            self.assertEqual(c.execute("select db_name()").fetchval(), "other")
        with self.assertRaises(pyodbc.Error) as e:
            connect(IS="select " + "1+" * 200 + "1")
        self.assertIn("longer than 255", str(e.exception))

    def test_packet_size_retries_and_is_written_back(self):
        # the server takes at most 1024 bytes: 5, 4 and 3 units fail, 2 units work and are kept
        with pyodbc.connect("DSN=auto;UID=pubs;PWD=secret") as c:
            self.assertEqual(c.execute("select 1").fetchval(), 1)
        with open(os.environ["ODBCINI"]) as f:
            self.assertIn("PacketSize=2", f.read().replace(" ", ""))

    def test_info_answers(self):
        with connect() as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_NAME), "SQL Server")
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "11.00.3000")
            self.assertEqual(c.getinfo(pyodbc.SQL_IDENTIFIER_CASE), 4)
            self.assertIn("WRITETEXT", c.getinfo(pyodbc.SQL_KEYWORDS))
            self.assertEqual(c.getinfo(pyodbc.SQL_USER_NAME), "pubs")
            self.assertEqual(c.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), " ")
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_CAPABLE), 1)  # SQL_TC_DML
            self.assertEqual(c.getinfo(pyodbc.SQL_MAX_CURSOR_NAME_LEN), 18)
            self.assertEqual(c.getinfo(pyodbc.SQL_STRING_FUNCTIONS), 0x6fedd)
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), 0x1 | 0x2 | 0x8)
        with connect(EnableQuotedIdentifiers=1) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), '"')

    def test_old_server_version(self):
        with pyodbc.connect(f"DRIVER={{{DRIVER_NAME}}};SRVR=OLD;UID=pubs;PWD=secret") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "04.90.2000")
            # below version 10 parameters are written into the text
            self.assertEqual(c.execute("select name from authors where id = ?", 2).fetchval(), "Grace")


class StatementTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()
        cur = self.c.cursor()
        cur.execute("create table vals (n int not null, s varchar(20) null, d datetime null, m money null, "
                    "x numeric(10,2) null, f float null, b bit not null, t text null, i image null)")

    def tearDown(self):
        self.c.execute("drop table vals")
        self.c.close()

    def test_parameters_round_trip_in_each_mode(self):
        rows = [
            (1, "O'Brien", datetime.datetime(1998, 6, 29, 12, 30, 15, 123000), decimal.Decimal("12.5000"),
             decimal.Decimal("-3.25"), 2.5, True),
            (2, None, None, None, None, None, False),
        ]
        for dsn in ("syb", "direct"):
            with self.subTest(dsn=dsn), connect(dsn, DB="pubs") as c:
                c.execute("delete from vals")
                cur = c.cursor()
                for r in rows:
                    cur.execute("insert into vals (n, s, d, m, x, f, b) values (?, ?, ?, ?, ?, ?, ?)", *r)
                    self.assertEqual(cur.rowcount, 1)
                got = c.execute("select n, s, d, m, x, f, b from vals order by n").fetchall()
                self.assertEqual([tuple(g) for g in got], rows)
                self.assertEqual(c.execute("select s from vals where s = ?", "O'Brien").fetchval(), "O'Brien")

    def test_long_values_in_pieces_and_in_the_text(self):
        long_text = "x" * 5000 + "'end"
        blob = bytes(range(256)) * 20
        cur = self.c.cursor()
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_LONGVARCHAR, 10000, 0),
                           (pyodbc.SQL_LONGVARBINARY, 10000, 0)])
        cur.execute("insert into vals (n, b, t, i) values (?, 1, ?, ?)", 7, long_text, blob)
        row = self.c.execute("select t, i, n from vals where n = 7").fetchone()
        self.assertEqual(row[0], long_text)
        self.assertEqual(bytes(row[1]), blob)
        self.assertEqual(row[2], 7)

    def test_an_empty_long_binary_value_stays_empty(self):
        # written into the text as the empty binary literal: stored empty, not NULL
        cur = self.c.cursor()
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_LONGVARBINARY, 10000, 0)])
        cur.execute("insert into vals (n, b, i) values (?, 1, ?)", 8, b"")
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_LONGVARBINARY, 10000, 0)])
        cur.execute("insert into vals (n, b, i) values (?, 1, ?)", 9, None)
        rows = [tuple(r) for r in self.c.execute("select n, i from vals order by n").fetchall()]
        self.assertEqual([(r[0], None if r[1] is None else bytes(r[1])) for r in rows], [(8, b""), (9, None)])

    def test_null_in_and_after_long_columns(self):
        # columns from the first text or image column on are read with ct_get_data: NULL must stay NULL
        cur = self.c.cursor()
        cur.execute("insert into vals (n, s, d, m, x, f, b, t, i) values "
                    "(1, 'a', '2001-02-03 04:05:06', 1.5, 2.25, 0.5, 1, 'text', 0x00ff)")
        cur.execute("insert into vals (n, b) values (2, 0)")
        rows = cur.execute("select n, t, s, d, x, i, f, m from vals order by n").fetchall()
        self.assertEqual([tuple(r) for r in rows],
                         [(1, "text", "a", datetime.datetime(2001, 2, 3, 4, 5, 6), decimal.Decimal("2.25"),
                           b"\x00\xff", 0.5, decimal.Decimal("1.5000")),
                          (2, None, None, None, None, None, None, None)])

    def test_fixed_binary_has_its_length(self):
        self.c.execute("create table fixedbin (b binary(4) null, vb varbinary(4) null)")
        try:
            self.c.execute("insert into fixedbin values (0x01, 0x02)")
            self.c.execute("insert into fixedbin values (0x0102030a, null)")
            rows = [tuple(r) for r in self.c.execute("select b, vb from fixedbin order by b").fetchall()]
            self.assertEqual(rows, [(b"\x01\x00\x00\x00", b"\x02"), (b"\x01\x02\x03\x0a", None)])
        finally:
            self.c.execute("drop table fixedbin")

    def test_rows_counts_and_further_results(self):
        cur = self.c.cursor()
        cur.execute("insert into vals (n, b) values (1, 0); insert into vals (n, b) values (2, 1); "
                    "select n from vals order by n; update vals set b = 1")
        self.assertEqual(cur.rowcount, 1)
        self.assertTrue(cur.nextset())
        self.assertEqual(cur.rowcount, 1)
        self.assertTrue(cur.nextset())
        self.assertEqual([r[0] for r in cur.fetchall()], [1, 2])
        self.assertTrue(cur.nextset())
        self.assertEqual(cur.rowcount, 2)
        self.assertFalse(cur.nextset())

    def test_errors_carry_the_server_numbers(self):
        cases = [
            ("select * from nosuch", "42S02", "208"),
            ("select nosuch from vals", "42S22", "207"),
            ("insert into vals (n, b) values (NULL, 1)", "23000", "515"),
            ("selec 1", "42000", "102"),
            ("exec sp_nosuch", "42000", "2812"),
        ]
        for sql, state, number in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(pyodbc.Error) as e:
                    self.c.execute(sql)
                self.assertEqual(e.exception.args[0], state)
                self.assertIn(f"({number})", str(e.exception))

    def test_transactions(self):
        with pyodbc.connect("DSN=syb;UID=pubs;PWD=secret", autocommit=False) as c:
            c.execute("insert into vals (n, b) values (10, 0)")
            c.rollback()
            self.assertEqual(c.execute("select count(*) from vals").fetchval(), 0)
            c.execute("insert into vals (n, b) values (11, 0)")
            c.commit()
            c.execute("insert into vals (n, b) values (12, 0)")
            c.rollback()
        self.assertEqual([r[0] for r in self.c.execute("select n from vals").fetchall()], [11])

    def test_isolation_levels(self):
        for level in (pyodbc.SQL_TXN_READ_UNCOMMITTED, pyodbc.SQL_TXN_READ_COMMITTED, pyodbc.SQL_TXN_SERIALIZABLE):
            self.c.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, level)
        with self.assertRaises(pyodbc.Error):
            self.c.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_REPEATABLE_READ)

    def test_escapes(self):
        c = self.c
        self.assertEqual(tuple(c.execute("select {fn MOD(7+1, 3)}, 2*{fn MOD(7, 4)}").fetchone()), (2, 6))
        self.assertEqual(tuple(c.execute("select {fn UCASE('ab')}, {fn LEFT('abcdef', 3)}, {fn LENGTH('abcd')}")
                               .fetchone()), ("AB", "abc", 4))
        self.assertEqual(tuple(c.execute("select {fn HOUR({ts '1998-06-29 13:05:07.123'})}, "
                                         "{fn YEAR({d '1998-06-30'})}").fetchone()), (13, 1998))
        self.assertEqual(c.execute("select {fn CONVERT('12', SQL_INTEGER)} + 1").fetchval(), 13)
        self.assertEqual(c.execute("select {fn TIMESTAMPADD(SQL_TSI_DAY, 2, {d '1998-06-30'})}").fetchval(),
                         datetime.datetime(1998, 7, 2))
        self.assertEqual(tuple(c.execute("select {fn DATABASE()}, {fn USER()}").fetchone()), ("pubs", "pubs"))
        with self.assertRaises(pyodbc.Error) as e:
            c.execute("select {fn LOCATE('a', 'abc')}")
        self.assertIn("not supported", str(e.exception))

    def test_procedure_call_with_return_status(self):
        cur = self.c.cursor()
        cur.execute("{call sp_pkeys(?)}", "authors")
        self.assertEqual([tuple(r) for r in cur.fetchall()], [("pubs", "dbo", "authors", "id", 1, "authors_pk")])


class CatalogTest(unittest.TestCase):
    def setUp(self):
        self.c = connect()

    def tearDown(self):
        self.c.close()

    def test_tables_and_columns(self):
        cur = self.c.cursor()
        self.assertEqual([(r.table_cat, r.table_schem, r.table_name, r.table_type)
                          for r in cur.tables(table="auth%")], [("pubs", "dbo", "authors", "TABLE")])
        self.assertEqual([r.table_name for r in cur.tables(table="%", tableType="'VIEW'")], [])
        cols = [(r.column_name, r.data_type, r.type_name, r.nullable) for r in cur.columns(table="authors")]
        self.assertEqual(cols, [("id", 4, "int", 0), ("name", 12, "varchar", 0), ("born", 93, "datetime", 1)])
        self.assertEqual([r.column_name for r in cur.primaryKeys("authors")], ["id"])
        # what the server leaves out comes back NULL, never '' or 0
        born = cur.columns(table="authors", column="born").fetchone()
        self.assertEqual((born.remarks, born.column_def, born.char_octet_length), (None, None, None))

    def test_catalog_arguments_never_become_sql(self):
        cur = self.c.cursor()
        for name in ("x' OR '1'='1", 'a"b', "authors; drop table authors"):
            with self.subTest(name=name):
                self.assertEqual(list(cur.tables(table=name)), [])
                self.assertEqual(list(cur.columns(table=name)), [])
        self.assertEqual(self.c.execute("select count(*) from authors").fetchval(), 2)

    def test_synonyms_are_listed(self):
        cur = self.c.cursor()
        cur.execute("create synonym writers for pubs..authors")
        try:
            self.assertEqual([(r.table_schem, r.table_name, r.table_type) for r in cur.tables(table="writers")],
                             [("dbo", "writers", "SYNONYM")])
            self.assertEqual([r.table_name for r in cur.tables(table="%r%", tableType="SYNONYM")], ["writers"])
            self.assertEqual([r.table_name for r in cur.tables(table="%r%", tableType="TABLE")], ["authors"])
        finally:
            cur.execute("drop synonym writers")
        self.assertEqual(list(cur.tables(table="writers")), [])

    def test_empty_owner_finds_nothing(self):
        self.assertEqual(list(self.c.cursor().tables(table="authors", schema="")), [])

    def test_type_info(self):
        names = [r.type_name for r in self.c.cursor().getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP)]
        self.assertEqual(names, ["datetime", "smalldatetime"])

    def test_type_info_of_varchar_and_sysname(self):
        # the server lists them under each other's names to this client; the driver exchanges them back
        rows = self.c.cursor().getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()
        self.assertEqual(sorted((r.type_name, r.column_size, r.local_type_name) for r in rows),
                         [("sysname", 30, "sysname"), ("varchar", 255, "varchar")])


StoredProcedureTest = procedure_tests(pyodbc, connect, "authors_from")


class MessageTest(message_tests(pyodbc, connect, "drvcoral", "HY000")):
    """The shared message tests (a RAISERROR of severity 10 is an error record: its severity is above 0), and a
    procedure call's messages under the connection's status settings."""

    def test_status_settings_of_a_procedure_call(self):
        # sent as an RPC ({call}), the messages follow RaiseErrorStatusBehavior and PrintStatusBehavior: 1 turns a
        # RAISERROR into a warning (a PRINT into an error), 2 drops it; a batch that runs it keeps them as they are
        cases = [
            ({"RESB": 1, "PSB": 2}, "{call shout}", [], [("[01000] (17001)", "[zv][drvcoral]between")]),
            ({"RESB": 2, "PSB": 1}, "{call shout}", [("[HY000] (0)", "[zv][drvcoral]before")], []),
        ]
        for settings, call, first, second in cases:
            with self.subTest(settings=settings, call=call):
                with connect(**settings) as c:
                    cur = c.execute(call)
                    self.assertEqual(cur.messages, first)
                    self.assertEqual(cur.fetchall()[0][0], 1)
                    self.assertTrue(cur.nextset())
                    self.assertEqual(cur.messages, second)
                    self.assertEqual(cur.fetchall()[0][0], 2)
                    with self.assertRaises(pyodbc.Error):
                        cur.nextset()
        with connect(RESB=2, PSB=2) as c:
            self.assertEqual(c.execute("print 'kept'; select 1").messages, [("[01000] (0)", "[zv][drvcoral]kept")])

    def test_position_settings_put_the_messages_first_or_after_the_rows(self):
        # with RaiseErrorPositionBehavior or PrintPositionBehavior 1 a procedure call's messages are a result of
        # their own ahead of the rows they came before; a dropped message holds nothing back
        def walk(c, call):
            cur, seen = c.execute(call), []
            while True:
                rows = [tuple(r) for r in cur.fetchall()] if cur.description else None
                seen.append((rows, [m[1].rsplit("]", 1)[1] for m in cur.messages]))
                try:
                    if not cur.nextset():
                        return seen
                except pyodbc.Error as e:
                    return seen + [("failed", str(e.args[1]))]

        # with 2 they are held until the rows they came before end: the SQLMoreResults that moves past those
        # rows gives them first (a RAISERROR that fails the call is then the call's error)
        cases = [
            ({"PPB": 1}, "{call talk}", [(None, ["hello you"]), ([(1,)], []), (None, ["bye"])]),
            ({"REPB": 1}, "{call shout}", [(None, ["before"]), ([(1,)], []), (None, ["between"]), ([(2,)], [])]),
            ({"PPB": 1, "PSB": 2}, "{call talk}", [([(1,)], [])]),
            ({"PPB": 1}, "print 'x'; select 1", None),
            ({"PPB": 2}, "{call talk}", [([(1,)], []), (None, ["hello you", "bye"])]),
            # (the diagnostics rank the error ahead of the warning)
            ({"PPB": 2}, "{call shout}", [([(1,)], []), ([(2,)], ["between", "before"])]),
            ({"REPB": 2}, "{call shout}", [([(1,)], ["before"]), ([(2,)], []), ("failed", "between")]),
            ({"PPB": 2, "PSB": 2}, "{call talk}", [([(1,)], [])]),
            ({"PPB": 2}, "print 'x'; select 1", None),
        ]
        for settings, call, expected in cases:
            with self.subTest(settings=settings, call=call), connect(**settings) as c:
                if expected is None:  # not a call sent as an RPC: the batch's message stays where it came
                    cur = c.execute(call)
                    self.assertEqual(cur.messages, [("[01000] (0)", "[zv][drvcoral]x")])
                    continue
                seen = walk(c, call)
                if call == "{call shout}":
                    self.assertEqual(seen[-1][0], "failed")
                    if expected[-1][0] == "failed":
                        self.assertIn(expected[-1][1], seen[-1][1])
                        expected = expected[:-1]
                    seen = seen[:-1]
                self.assertEqual(seen, expected)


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

        self.assertEqual(browse(f"DRIVER={{{DRIVER_NAME}}};UID=pubs".encode()),
                         (99, "SRVR:Server=?;PWD:Password=?"))  # SQL_NEED_DATA
        self.assertEqual(browse(b"SRVR=MAIN;PWD=secret"), (99, "DB:Database={other,pubs}"))
        rc, text = browse(b"DB=other")
        self.assertEqual(rc, 0, text)
        odbc.SQLDisconnect(dbc)
        odbc.SQLFreeHandle(2, dbc)
        odbc.SQLFreeHandle(1, env)


if __name__ == "__main__":
    unittest.main(verbosity=2)
