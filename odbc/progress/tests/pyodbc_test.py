"""The PROGRESS driver through unixODBC and pyodbc against the embedded server's progress dialect: connecting by
data source and connection string (and refusals with the server's message numbers), several databases per
connection, parameters of the common types (NULLs, long values in pieces), result sets read by fetch and by
SQLGetData, row counts, transactions, catalog functions over the schema tables, escapes, SQLGetInfo answers, the
current qualifier, and two connections used alternately and from two threads.

Usage: pyodbc_test.py <libdrvhazel.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import datetime
import decimal
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-progress-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DRIVER_NAME = "PROGRESS (drvhazel)"


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


def make_server(name, settings=()):
    """A data folder with databases (users) sports/secret and stock/other; a customer table in sports and an
    item table in stock, which stock grants sports to read."""
    folder = os.path.join(SCRATCH, name)
    admin("init", folder, "progress")
    admin("adduser", folder, "sports", stdin="secret\n")
    admin("adduser", folder, "stock", stdin="other\n")
    script = os.path.join(SCRATCH, name + ".sql")
    with open(script, "w") as f:
        f.write("create table customer (cust-num integer, name character(30) not null, balance decimal(10,2));\n")
        f.write("create unique index cust_num on customer (cust-num);\n")
        f.write("insert into customer values (1, 'Lift Tours', 1500.5);\n")
        f.write("insert into customer values (2, 'Urpon Frisbee', 20);\n")
    admin("sql", folder, "sports", script, stdin="secret\n")
    with open(script, "w") as f:
        f.write("create table item (item-num integer, descr character(20));\n")
        f.write("insert into item values (7, 'ski');\n")
        f.write("grant select on item to sports;\n")
    admin("sql", folder, "stock", script, stdin="other\n")
    for key, value in settings:
        admin("set", folder, key, value)
    return folder


# The engine's lock wait polls rather than queues, so on a loaded machine one of the eight writers on threads can
# wait longer than the default five seconds behind the others; what they show is that every writer lands.
make_server("main", [("lock_timeout", "120")])
make_server("old", [("banner", "7.3A")])
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"MAIN={os.path.join(SCRATCH, 'main')}\nOLD={os.path.join(SCRATCH, 'old')}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write(f"[pro]\nDriver={DRIVER_NAME}\nDatabase=sports\nOIDService=MAIN\nOIDHost=localhost\n"
            "DBPath=/db\nDatabaseOS=UNIX\nLogonID=sports\n")
    f.write(f"[two]\nDriver={DRIVER_NAME}\nDatabase=sports\nDatabases=stock,Sports,nowhere\nOIDService=MAIN\n"
            "OIDHost=localhost\nDBPath=/db/\nDatabaseOS=UNIX\nDBOptions=-ld sp\n")
    f.write(f"[old]\nDriver={DRIVER_NAME}\nDatabase=sports\nOIDService=OLD\nOIDHost=localhost\n"
            "DBPath=/db\nDatabaseOS=UNIX\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False


def connect(dsn="pro", user="sports", password="secret", **kw):
    return pyodbc.connect(f"DSN={dsn};UID={user};PWD={password}", **kw)


class Connecting(unittest.TestCase):
    def test_data_source_and_connection_string(self):
        with connect() as c:
            self.assertEqual(c.execute("select count(*) from customer").fetchone()[0], 2)
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "sports")
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "08.03.0000 8.3B")
        text = (f"DRIVER={{{DRIVER_NAME}}};DB=sports;OIDS=MAIN;OIDH=localhost;DBAM=via server;DBS=MAIN;"
                "UID=sports;PWD=secret")
        with pyodbc.connect(text) as c:
            self.assertEqual(c.execute("select name from customer where cust-num = 2").fetchone()[0], "Urpon Frisbee")

    def test_refusals_carry_the_server_message(self):
        cases = [
            ("DSN=pro;UID=sports;PWD=wrong", "(710)"),
            ("DSN=pro;UID=sports;PWD=secret;OIDS=NOSUCH", "(1432)"),
            ("DSN=pro;UID=sports;PWD=secret;DB=nowhere", "(1006)"),
            ("DSN=pro;UID=sports;PWD=secret;OIDH=", "An OID/OIB Host Name is required"),
            ("DSN=pro;UID=sports;PWD=secret;DBPA=", "A Database Path is required"),
            ("DSN=pro;UID=sports;PWD=secret;DBAM=Via Server", "A Database Service Name is required"),
            ("DSN=pro;UID=sports;PWD=se cret", "cannot contain blanks"),
            ("DSN=pro;UID=sports;PWD=secret;MSL=many", "MaxScalarLength"),
        ]
        for text, words in cases:
            with self.subTest(text=text):
                with self.assertRaises(pyodbc.Error) as e:
                    pyodbc.connect(text)
                self.assertIn(words, str(e.exception))

    def test_several_databases_and_the_logical_name(self):
        with connect("two") as c:
            # the unknown third database failed, the connect did not; sports twice in other case was skipped
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "sp")
            self.assertEqual(c.execute("select descr from stock.item").fetchone()[0], "ski")
            catalogs = [r.table_cat for r in c.cursor().tables(catalog="%", schema="", table="")]
            self.assertEqual(catalogs, ["sp", "stock"])
            tables = [(r.table_cat, r.table_name) for r in c.cursor().tables(catalog="stock", tableType="TABLE")]
            self.assertEqual(tables, [("stock", "item")])
            self.assertEqual(list(c.cursor().tables(catalog="nowhere")), [])


class Statements(unittest.TestCase):
    def setUp(self):
        self.c = connect()
        self.c.execute("create table t (id integer, name character(40), amount decimal(12,3), born date, "
                       "ok logical, ratio float, notes character(20000), arr[1] integer, arr[2] integer)")
        self.c.commit()

    def tearDown(self):
        self.c.rollback()
        self.c.execute("drop table t")
        self.c.commit()
        self.c.close()

    def test_parameters_results_and_nulls(self):
        cur = self.c.cursor()
        rows = [(1, "O'Hara", decimal.Decimal("12.345"), datetime.date(1998, 12, 31), True, 0.5),
                (2, None, None, None, None, None)]
        for r in rows:
            cur.execute("insert into t (id, name, amount, born, ok, ratio) values (?, ?, ?, ?, ?, ?)", *r)
        got = cur.execute("select id, name, amount, born, ok, ratio from t order by id").fetchall()
        self.assertEqual(tuple(got[0]), (1, "O'Hara", decimal.Decimal("12.345"), datetime.date(1998, 12, 31),
                                         True, 0.5))
        self.assertEqual(tuple(got[1]), (2, None, None, None, None, None))
        desc = {d[0]: d for d in cur.execute("select id, name, amount, born, ok, ratio from t").description}
        self.assertIs(desc["born"][1], datetime.date)
        self.assertIs(desc["ratio"][1], float)
        self.assertEqual(desc["amount"][4:6], (12, 3))

    def test_logical_escapes_store_and_select(self):
        # {bit '1'} and {bit '0'} reach the server as TRUE and FALSE: stored, compared and selected as logicals
        cur = self.c.cursor()
        cur.execute("insert into t (id, ok) values (1, {bit '1'})")
        cur.execute("insert into t (id, ok) values (2, {bit '0'})")
        cur.execute("insert into t (id, ok) values (3, NULL)")
        self.assertEqual([tuple(r) for r in cur.execute("select id, ok from t order by id").fetchall()],
                         [(1, True), (2, False), (3, None)])
        self.assertEqual([r[0] for r in cur.execute("select id from t where ok = {bit '1'}").fetchall()], [1])
        self.assertEqual([r[0] for r in cur.execute("select id from t where ok = {bit '0'}").fetchall()], [2])
        row = cur.execute("select {bit '1'}, {bit '0'} from t where id = 1").fetchone()
        self.assertEqual([bool(v) for v in row], [True, False])
        # anything but one 0 or 1 is refused before it reaches the server
        for bad in ("{bit '2'}", "{bit 'true'}", "{bit '1'' or 1=1 --'}"):
            with self.assertRaisesRegex(pyodbc.Error, "42000"):
                cur.execute(f"select id from t where ok = {bad}")

    def test_long_values_in_pieces_and_get_data(self):
        text = "".join(chr(65 + i % 26) for i in range(15000))
        cur = self.c.cursor()
        cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_LONGVARCHAR, 15000, 0)])
        cur.execute("insert into t (id, notes) values (?, ?)", 5, text)
        self.assertEqual(cur.execute("select notes from t where id = 5").fetchone()[0], text)

    def test_row_counts_and_transactions(self):
        cur = self.c.cursor()
        cur.executemany("insert into t (id) values (?)", [(i,) for i in range(1, 6)])
        self.c.commit()
        self.assertEqual(cur.execute("update t set name = 'x' where id > 100").rowcount, 0)
        # the client tells that rows changed, not how many: an unknown count, never a wrong one
        self.assertEqual(cur.execute("delete from t where id > 3").rowcount, -1)
        self.c.rollback()
        self.assertEqual(cur.execute("select count(*) from t").fetchone()[0], 5)
        cur.execute("delete from t where id = 1")
        self.c.commit()
        self.assertEqual(cur.execute("select count(*) from t").fetchone()[0], 4)

    def test_autocommit_insert_commits_and_statements_prepare_again(self):
        self.c.autocommit = True
        cur = self.c.cursor()
        for i in (10, 11):
            cur.execute("insert into t (id) values (?)", i)  # the same prepared statement after each commit
        with connect() as other:
            self.assertEqual(other.execute("select count(*) from t where id >= 10").fetchone()[0], 2)
        # a cursor open while another statement's commit ends the transaction is closed, and says so
        reader = self.c.cursor()
        reader.execute("select id from t order by id")
        reader.fetchone()
        cur.execute("insert into t (id) values (12)")
        with self.assertRaises(pyodbc.Error) as e:
            reader.fetchone()
        self.assertIn("24000", str(e.exception))

    def test_dates_two_digit_years_and_international_order(self):
        cur = self.c.cursor()
        cur.execute("insert into t (id, born) values (1, '1/2/98')")
        self.assertEqual(cur.execute("select born from t where id = 1").fetchone()[0], datetime.date(98, 1, 2))
        self.c.commit()
        with pyodbc.connect("DSN=pro;UID=sports;PWD=secret;UIND=1;DBO=-d dmy") as intl:
            icur = intl.cursor()
            icur.execute("insert into t (id, born) values (?, ?)", 2, datetime.date(2003, 1, 2))
            self.assertEqual(icur.execute("select born from t where id = 2").fetchone()[0], datetime.date(2003, 1, 2))
            intl.commit()
        # stored as the same day whichever order the connection speaks
        self.assertEqual(tuple(cur.execute("select MONTH(born), DAY(born) from t where id = 2").fetchone()), (1, 2))

    def test_array_elements_dates_and_rewrites(self):
        cur = self.c.cursor()
        cur.execute("insert into t (id, arr__1, arr__2, born) values (1, 3, 4, {d '2003-01-02'})")
        row = cur.execute("select arr__1, arr__2, born from t").fetchone()
        self.assertEqual((row[0], row[1], row[2]), (3, 4, datetime.date(2003, 1, 2)))
        self.assertEqual([d[0] for d in cur.description], ["arr__1", "arr__2", "born"])
        # a statement wrapped in parentheses, and COUNT named after a keyword
        self.assertEqual(cur.execute("(select count(*) as count from t)").fetchone()[0], 1)
        self.assertEqual(cur.description[0][0], "")
        # DECIMAL(20,10) is created as DECIMAL(21,10) so that it is not read back as FLOAT
        cur.execute("create table f (x decimal(20,10))")
        cur.execute("insert into f values (1.5)")
        self.assertEqual(cur.execute("select x from f").fetchone()[0], decimal.Decimal("1.5"))
        cur.execute("drop table f")

    def test_errors_of_the_server_and_the_driver(self):
        cur = self.c.cursor()
        cases = [
            ("select * from nosuch", "42S02", "(962)"),
            ("select nosuch from t", "42S22", "(138)"),
            ("selec * from t", "42000", "(247)"),
            ("create table t (a integer)", "42S01", "(132)"),
            ("select {fn soundex(name)} from t", "3C000", "not supported"),
        ]
        for sql, state, words in cases:
            with self.subTest(sql=sql):
                with self.assertRaises(pyodbc.Error) as e:
                    cur.execute(sql)
                self.assertIn(state, str(e.exception))
                self.assertIn(words, str(e.exception))
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("insert into t (id, name) values (?, ?)", 1, b"\x00\x01")
        self.assertIn("HYC00", str(e.exception))


class Catalog(unittest.TestCase):
    def test_tables_statistics_columns_and_types(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual([(r.table_cat, r.table_name, r.table_type) for r in cur.tables(tableType="TABLE")],
                             [("sports", "customer", "TABLE")])
            system = [r.table_name for r in cur.tables(table="_%", tableType="SYSTEM TABLE")]
            self.assertIn("_File", system)
            self.assertEqual(list(cur.tables(table="")), [])
            stats = [(r.table_name, r.non_unique, r.index_name, r.type, r.ordinal_position, r.column_name,
                      r.asc_or_desc) for r in cur.statistics("customer")]
            self.assertEqual(stats, [("customer", None, None, 0, None, None, None),
                                     ("customer", 0, "cust_num", 3, 1, "cust-num", "A")])
            cols = [(r.column_name, r.data_type, r.column_size, r.decimal_digits, r.nullable)
                    for r in cur.columns("customer")]
            self.assertEqual(cols, [("cust-num", 4, 10, 0, 1), ("name", 12, 30, None, 0), ("balance", 3, 10, 2, 1)])
            types = [(r.type_name, r.data_type) for r in cur.getTypeInfo()]
            self.assertEqual(types, [("LOGICAL", -7), ("DECIMAL", 3), ("FLOAT", 6), ("INTEGER", 4),
                                     ("DATE", 91), ("CHARACTER", 12)])
        # With ANSI SQL compliance the same types compare with case.
        for ansi in (0, 1):
            with pyodbc.connect(f"DSN=pro;UID=sports;PWD=secret;ASC={ansi}") as c:
                rows = list(c.cursor().getTypeInfo())
                self.assertEqual([r.type_name for r in rows], [t for t, _ in types])
                self.assertEqual({r.case_sensitive for r in rows}, {ansi})

    def test_read_permission_hides_a_table(self):
        # once stock revokes the grant, sports's catalog functions no longer show stock's item, as its
        # statements are refused
        admin("query", os.path.join(SCRATCH, "old"), "stock", "revoke select on item from sports", stdin="other\n")
        with pyodbc.connect("DSN=old;UID=sports;PWD=secret;DS=stock") as c:
            cur = c.cursor()
            self.assertEqual(list(cur.statistics("item", catalog="stock")), [])
            self.assertEqual([r.table_name for r in cur.tables(catalog="stock", tableType="TABLE")], [])
            self.assertEqual(list(cur.columns("item", catalog="stock")), [])
            with self.assertRaises(pyodbc.Error) as e:
                cur.execute("select count(*) from stock.item")
            self.assertIn("(7512)", str(e.exception))
            # its own tables stay listed
            self.assertEqual([r.table_name for r in cur.tables(catalog="sports", tableType="TABLE")], ["customer"])

    def test_unsupported_catalog_functions(self):
        with connect() as c:
            with self.assertRaises(pyodbc.Error):
                list(c.cursor().primaryKeys("customer"))
            with self.assertRaises(pyodbc.Error):
                list(c.cursor().procedures())


class Information(unittest.TestCase):
    def test_answers_by_server_version(self):
        with connect() as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_SPECIAL_CHARACTERS), "-")
            self.assertEqual(c.getinfo(pyodbc.SQL_OJ_CAPABILITIES), 115)
            self.assertEqual(c.getinfo(pyodbc.SQL_SCROLL_OPTIONS), 3)
            self.assertEqual(c.getinfo(pyodbc.SQL_KEYSET_CURSOR_ATTRIBUTES2), 33)
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), 3)
            self.assertEqual(c.getinfo(pyodbc.SQL_DEFAULT_TXN_ISOLATION), 1)
        with connect("old") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_OJ_CAPABILITIES), 0)
            self.assertEqual(c.getinfo(pyodbc.SQL_SCROLL_OPTIONS), 1)
            self.assertEqual(c.getinfo(pyodbc.SQL_KEYSET_CURSOR_ATTRIBUTES2), 0)
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "07.03.0000 7.3A")
        with pyodbc.connect("DSN=pro;UID=sports;PWD=secret;GST=1;RASTC=1") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), 9)
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_CAPABLE), 3)


class Escapes(unittest.TestCase):
    def test_scalar_functions(self):
        with connect() as c:
            row = c.execute("select {fn ascii('Abc')}, {fn lcase('AB')}, {fn ucase('ab')}, {fn ltrim('  x')}, "
                            "{fn length('ab  ')}, {fn abs(-2)}, {fn log10(1000)}, {fn power(2, 3)}, "
                            "{fn user()}, {fn database()}, {fn month({d '1998-12-31'})} from customer "
                            "where cust-num = 1").fetchone()
            self.assertEqual(tuple(row)[:6], (65, "ab", "AB", "x", 2, 2))
            self.assertAlmostEqual(float(row[6]), 3.0)
            self.assertAlmostEqual(float(row[7]), 8.0)
            self.assertEqual(tuple(row)[8:], ("sports", "sports", 12))
            # an unnamed character expression is as long as MaxScalarLength
            self.assertEqual(c.cursor().execute("select {fn ucase(name)} from customer").description[0][3], 100)
            with pyodbc.connect("DSN=pro;UID=sports;PWD=secret;MSL=20") as short:
                desc = short.cursor().execute("select {fn ucase(name)} from customer").description
                self.assertEqual(desc[0][3], 20)
            n = c.execute("select count(*) from customer where name like 'L!_%' {escape '!'}").fetchone()[0]
            self.assertEqual(n, 0)


class Threads(unittest.TestCase):
    def test_two_connections_alternately_and_on_two_threads(self):
        a = connect()
        b = pyodbc.connect("DSN=pro;UID=stock;PWD=other;DB=stock")
        ca, cb = a.cursor(), b.cursor()
        ca.execute("select name from customer order by cust-num")
        cb.execute("select descr from item")
        # each call runs in its own connection's context, however the calls interleave
        self.assertEqual(ca.fetchone()[0], "Lift Tours")
        self.assertEqual(cb.fetchone()[0], "ski")
        self.assertEqual(ca.fetchone()[0], "Urpon Frisbee")
        self.assertEqual(a.getinfo(pyodbc.SQL_DATABASE_NAME), "sports")
        self.assertEqual(b.getinfo(pyodbc.SQL_DATABASE_NAME), "stock")
        failures = []

        def work(conn, sql, expected):
            try:
                cur = conn.cursor()
                for _ in range(150):
                    got = cur.execute(sql).fetchall()
                    if [tuple(r) for r in got] != expected:
                        failures.append(got)
                        return
            except Exception as e:  # noqa: BLE001 (reported below)
                failures.append(e)

        threads = [threading.Thread(target=work, args=(a, "select cust-num from customer order by 1", [(1,), (2,)])),
                   threading.Thread(target=work, args=(b, "select item-num from item", [(7,)]))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        a.close()
        b.close()

    def test_writers_on_threads_all_land(self):
        # eight writers, each on its own connection, commit a hundred transactions each: a writer that finds
        # another's transaction open waits for it in the server, and the other, not held up by the waiter, commits
        setup = connect()
        setup.execute("create table w (id integer, who integer, n integer)")
        setup.commit()
        errors = []
        start = threading.Barrier(8)

        def work(who):
            try:
                conn = connect()
                cur = conn.cursor()
                start.wait()
                for i in range(100):
                    cur.execute("insert into w (id, who) values (?, ?)", 1000 * who + i, who)
                    cur.execute("update w set n = ? where id = ?", i, 1000 * who + i)
                    conn.commit()
                conn.close()
            except Exception as e:  # noqa: BLE001 (reported below)
                errors.append((who, repr(e)))

        try:
            threads = [threading.Thread(target=work, args=(who,)) for who in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            got = sorted(tuple(r) for r in setup.execute("select id, who, n from w").fetchall())
            self.assertEqual(got, sorted((1000 * who + i, who, i) for who in range(8) for i in range(100)))
        finally:
            setup.rollback()
            setup.execute("drop table w")
            setup.commit()
            setup.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
