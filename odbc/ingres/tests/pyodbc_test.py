"""The OpenIngres drivers through unixODBC and pyodbc against the embedded server's ingres dialect, in both
client flavours: connecting (and being refused with the server's words), parameters of the common types with
NULLs and long values sent in pieces, results read back, row counts of updates and deletes, transactions,
the catalog functions over the system catalog, escapes, repeated queries with value replacement, select loops,
the Open SQL grammar's answers, the driver's own errors and the limit of 63 sessions.

Usage: pyodbc_test.py <libdrvember.so> <libdrvflint.so> <zvdbadmin>. Writes everything in a scratch folder.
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

EMBER = os.path.abspath(sys.argv.pop(1))
FLINT = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-ingres-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

FOLDER = os.path.join(SCRATCH, "data")
subprocess.run([ADMIN, "init", FOLDER, "ingres"], check=True, capture_output=True)
# The engine's lock wait polls rather than queues, so on a loaded machine one of the eight writers below can wait
# longer than the default five seconds behind the others; what they show is that every writer lands.
subprocess.run([ADMIN, "set", FOLDER, "lock_timeout", "60"], check=True, capture_output=True)
for user in ("pubs", "other"):
    subprocess.run([ADMIN, "adduser", FOLDER, user], input="secret\n", text=True, check=True, capture_output=True)
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"ING={FOLDER}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[Ingres]\nDriver={EMBER}\nSetup={EMBER}\n[Ingres II]\nDriver={FLINT}\nSetup={FLINT}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    for dsn, driver in (("ember", "Ingres"), ("flint", "Ingres II")):
        base = f"Driver={driver}\nServerName=ING\nDatabase=pubs\nLogonID=pubs\n"
        f.write(f"[{dsn}]\n{base}")
        f.write(f"[{dsn}_repeated]\n{base}RepeatedCacheSize=2\nRepeatedSelects=2\nValueReplacement=1\n")
        f.write(f"[{dsn}_loop]\n{base}EnableSelectLoop=1\nDescribeCacheSize=4\n")
        f.write(f"[{dsn}_opensql]\n{base}SQLGrammar=1 - Open SQL\n")
        f.write(f"[{dsn}_small]\n{base}DefaultLongDataBuffLen=1\nLongDataSegmentSize=100\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")
os.environ.pop("II_DATE_FORMAT", None)
os.environ.pop("II_DATE_CENTURY_BOUNDARY", None)

import pyodbc  # noqa: E402  (after the environment names the scratch files)

pyodbc.pooling = False


def connect(dsn, password="secret", **kw):
    return pyodbc.connect(f"DSN={dsn};UID=pubs;PWD={password}", **kw)


class Flavour:
    """The tests every flavour passes; subclasses name the data source prefix."""

    dsn = None

    def setUp(self):
        self.cn = connect(self.dsn, autocommit=True)
        self.cur = self.cn.cursor()
        self.table = f"items_{self.dsn}"
        self.cur.execute(f"drop table if exists {self.table}")
        self.cur.execute(f"create table {self.table} (id integer not null primary key, name varchar(40), "
                         f"small smallint, ratio float, price money, amount decimal(12,3), born date, "
                         f"raw byte varying(16), note long varchar, blob long byte)")
        self.cur.execute(f"create index {self.table}_name on {self.table} (name)")

    def tearDown(self):
        self.cn.close()

    def insert_rows(self):
        rows = [
            (1, "Ada", 3, 1.25, decimal.Decimal("19.99"), decimal.Decimal("1234.567"),
             datetime.datetime(1998, 1, 15, 10, 20, 30), b"\x00\x01\xff", "short note", b"\x01\x02"),
            (2, None, None, None, None, None, None, None, None, None),
            (3, "O'Brien", -7, -2.5e10, decimal.Decimal("0.01"), decimal.Decimal("-0.5"),
             datetime.datetime(2049, 12, 31, 0, 0, 0), b"", "x" * 50000, bytes(range(256)) * 40),
        ]
        for row in rows:
            self.cur.execute(f"insert into {self.table} values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", *row)
        return rows

    def test_parameters_come_back_as_sent(self):
        rows = self.insert_rows()
        got = self.cur.execute(f"select * from {self.table} order by id").fetchall()
        self.assertEqual(len(got), 3)
        for want, row in zip(rows, got):
            self.assertEqual(row[0], want[0])
            self.assertEqual(row[1], want[1])
            self.assertEqual(row[2], want[2])
            self.assertEqual(row[3], want[3])
            if want[4] is None:
                self.assertIsNone(row[4])
            else:
                self.assertAlmostEqual(float(row[4]), float(want[4]), places=2)
                self.assertEqual(row[5], want[5])
            self.assertEqual(row[6], want[6])
            self.assertEqual(row[7], want[7])
            self.assertEqual(row[8], want[8])
            self.assertEqual(row[9], want[9])

    def test_long_values_in_pieces(self):
        # a small maxwrite makes pyodbc send long values at execution time, in pieces
        self.cn.maxwrite = 1000
        text = "".join(chr(65 + i % 26) for i in range(120000))
        data = bytes(i % 251 for i in range(70000))
        self.cur.execute(f"insert into {self.table} (id, note, blob) values (?, ?, ?)", 10, text, data)
        note, blob = self.cur.execute(f"select note, blob from {self.table} where id = 10").fetchone()
        self.assertEqual(note, text)
        self.assertEqual(blob, data)

    def test_long_value_beyond_the_buffer_is_reported_cut(self):
        self.cur.execute(f"insert into {self.table} (id, note) values (?, ?)", 11, "y" * 5000)
        small = connect(self.dsn + "_small", autocommit=True)
        try:
            row = small.cursor().execute(f"select note from {self.table} where id = 11").fetchone()
            # DefaultLongDataBuffLen=1 (kilobyte): 1024 bytes are read, and the value is known to go on
            self.assertEqual(len(row[0]), 1024)
        finally:
            small.close()

    def test_description_and_row_counts(self):
        self.insert_rows()
        self.cur.execute(f"select id, name, price, born, note from {self.table}")
        d = self.cur.description
        self.assertEqual([c[0] for c in d], ["id", "name", "price", "born", "note"])
        self.assertIs(d[0][1], int)
        self.assertIs(d[2][1], decimal.Decimal)
        self.assertIs(d[3][1], datetime.datetime)
        self.assertEqual(d[2][4], 15)  # MONEY: precision 15, scale 2
        self.assertEqual(d[2][5], 2)
        self.cur.fetchall()
        self.assertEqual(self.cur.execute(f"update {self.table} set small = 1 where id > ?", 1).rowcount, 2)
        self.assertEqual(self.cur.execute(f"delete from {self.table} where id = 3").rowcount, 1)
        self.assertEqual(self.cur.execute(f"delete from {self.table} where id = 99").rowcount, 0)

    def test_transactions(self):
        cn = connect(self.dsn)
        try:
            cur = cn.cursor()
            cur.execute(f"insert into {self.table} (id, name) values (20, 'rolled back')")
            cn.rollback()
            cur.execute(f"insert into {self.table} (id, name) values (21, 'kept')")
            cn.commit()
            names = [r[0] for r in self.cur.execute(f"select name from {self.table} where id >= 20").fetchall()]
            self.assertEqual(names, ["kept"])
            # a SET statement inside a transaction is refused
            with self.assertRaisesRegex(pyodbc.Error, "does not allow SET statements"):
                cur.execute("set lockmode session where level=row")
        finally:
            cn.close()
        # with auto-commit on, it runs
        self.cur.execute("set lockmode session where level=row")

    def test_catalog_functions(self):
        self.insert_rows()
        tables = {(r.table_schem, r.table_name, r.table_type) for r in self.cur.tables(table=self.table)}
        self.assertEqual(tables, {("pubs", self.table, "TABLE")})
        pattern = [r.table_name for r in self.cur.tables(table=f"items\\_{self.dsn[:2]}%")]
        self.assertIn(self.table, pattern)
        self.assertEqual([r.table_name for r in self.cur.tables(table="i")], [])  # one letter is a name
        system = {r.table_name for r in self.cur.tables(tableType="SYSTEM TABLE")}
        self.assertIn("iitables", system)
        self.assertNotIn(self.table, system)
        self.assertEqual([r.table_schem for r in self.cur.tables(schema="%", table="", catalog="")].count("pubs"), 1)
        self.assertEqual(list(self.cur.tables(catalog="%", schema="", table="")), [])
        cols = {r.column_name: r for r in self.cur.columns(table=self.table)}
        self.assertEqual(list(cols)[:3], ["id", "name", "small"])
        self.assertEqual((cols["price"].data_type, cols["price"].type_name, cols["price"].column_size,
                          cols["price"].decimal_digits), (3, "MONEY", 15, 2))
        self.assertEqual((cols["amount"].data_type, cols["amount"].column_size, cols["amount"].decimal_digits),
                         (3, 12, 3))
        self.assertEqual((cols["name"].data_type, cols["name"].column_size, cols["name"].nullable), (12, 40, 1))
        self.assertEqual((cols["id"].nullable, cols["id"].ordinal_position), (0, 1))
        self.assertEqual((cols["born"].data_type, cols["born"].sql_data_type, cols["born"].sql_datetime_sub),
                         (93, 9, 3))
        self.assertEqual(cols["note"].data_type, -1)
        self.assertEqual(cols["blob"].data_type, -4)
        stats = [(r.non_unique, r.index_name, r.column_name) for r in self.cur.statistics(self.table)]
        self.assertIn((1, f"{self.table}_name", "name"), stats)
        self.assertIn((0, "None", "id"), stats)  # the primary key
        unique = [r.index_name for r in self.cur.statistics(self.table, unique=True) if r.index_name]
        self.assertNotIn(f"{self.table}_name", unique)
        special = [(r.column_name, r.data_type, r.pseudo_column) for r in self.cur.rowIdColumns(self.table)]
        self.assertEqual(special, [("TID", 4, 2)])
        self.assertEqual(list(self.cur.rowIdColumns("nosuch")), [])
        self.assertEqual(list(self.cur.procedures("nosuch%")), [])
        self.assertEqual(list(self.cur.procedureColumns(procedure="nosuch")), [])
        # an argument never becomes SQL
        self.assertEqual(list(self.cur.tables(table="x' or '1'='1")), [])
        self.assertEqual(list(self.cur.columns(table="x' union select 1")), [])

    def test_another_users_table_needs_a_grant(self):
        self.insert_rows()
        second = pyodbc.connect(f"DSN={self.dsn};UID=other;PWD=secret", autocommit=True)
        try:
            cur = second.cursor()
            theirs = f"pubs.{self.table}"
            for sql in (f"select count(*) from {theirs}", f"update {theirs} set small = 0", f"drop table {theirs}"):
                with self.assertRaisesRegex(pyodbc.Error, "no permit"):
                    cur.execute(sql)
            self.cur.execute(f"grant select on {self.table} to other")
            self.assertEqual(cur.execute(f"select count(*) from {theirs}").fetchone()[0], 3)
            with self.assertRaisesRegex(pyodbc.Error, "no permit"):
                cur.execute(f"update {theirs} set small = 0")
            self.cur.execute(f"revoke select on {self.table} from other")
            with self.assertRaisesRegex(pyodbc.Error, "no permit"):
                cur.execute(f"select count(*) from {theirs}")
        finally:
            second.close()

    def test_database_procedures(self):
        self.cur.execute(f"create procedure add_{self.dsn} (id = integer not null, name = varchar(40)) as begin "
                         f"insert into {self.table} (id, name) values (:id, :name); message 'added ' + :name; "
                         f"return :id * 2; end")
        self.cur.execute(f"{{call add_{self.dsn}(?, ?)}}", 30, "by call")
        self.assertIn("added by call", " ".join(m[1] for m in self.cur.messages))
        self.cur.execute(f"execute procedure add_{self.dsn} (name = ?, id = ?)", "by name", 31)
        names = [r[0] for r in self.cur.execute(f"select name from {self.table} where id >= 30 order by id")]
        self.assertEqual(names, ["by call", "by name"])
        procs = [(r.procedure_schem, r.procedure_name, r.procedure_type) for r in self.cur.procedures(f"add_{self.dsn}")]
        self.assertEqual(procs, [("pubs", f"add_{self.dsn}", 2)])
        params = [(r.column_name, r.data_type, r.ordinal_position) for r in
                  self.cur.procedureColumns(procedure=f"add_{self.dsn}") if r.column_name]
        self.assertEqual(params, [("id", 4, 1), ("name", 12, 2)])
        with self.assertRaisesRegex(pyodbc.Error, "Unable to determine parameter name"):
            self.cur.execute(f"{{call add_{self.dsn}(?, ?, ?)}}", 32, "x", 1)
        with self.assertRaisesRegex(pyodbc.Error, "illegal to pass long data"):
            self.cur.execute(f"{{call add_{self.dsn}(?, ?)}}", 33, "y" * 40000)
        self.cur.execute(f"drop procedure add_{self.dsn}")
        self.assertEqual(list(self.cur.procedures(f"add_{self.dsn}")), [])
        with self.assertRaisesRegex(pyodbc.Error, "does not exist"):
            self.cur.execute(f"{{call add_{self.dsn}(?, ?)}}", 34, "z")

    def test_type_info(self):
        names = [r.type_name for r in self.cur.getTypeInfo()]
        self.assertEqual(len(names), 14)
        self.assertIn("LONG BYTE", names)
        money = [r for r in self.cur.getTypeInfo(3) if r.type_name == "MONEY"][0]
        self.assertEqual((money.column_size, money.minimum_scale, money.maximum_scale), (15, 2, 2))

    def test_escapes_and_dates(self):
        self.insert_rows()
        row = self.cur.execute(
            f"select {{fn ucase(name)}}, {{fn length(name)}}, {{fn locate('d', name)}}, {{fn year(born)}}, "
            f"{{fn month(born)}}, {{fn dayofmonth(born)}}, {{fn database()}}, {{fn user()}} from {self.table} "
            f"where born = {{ts '1998-01-15 10:20:30'}}").fetchone()
        self.assertEqual(tuple(row), ("ADA", 3, 2, 1998, 1, 15, "pubs", "pubs"))
        self.assertEqual(self.cur.execute(f"select count(*) from {self.table} where born < {{d '2000-01-01'}}")
                         .fetchone()[0], 1)
        self.assertEqual(self.cur.execute(
            f"select count(*) from {{oj {self.table} a left outer join {self.table} b on a.id = b.id + 1}}")
            .fetchone()[0], 3)
        with self.assertRaisesRegex(pyodbc.Error, "42000"):
            self.cur.execute(f"select {{fn dayname(born)}} from {self.table}")

    def test_dates_in_every_format(self):
        # the server shows dates in the session's II_DATE_FORMAT; the driver sends its parameters in the form of
        # its flavour and reads every format back
        when = datetime.datetime(2001, 2, 3, 4, 5, 6)
        for i, fmt in enumerate(("US", "ISO", "MULTINATIONAL4", "SWEDEN/FINLAND", "GERMAN", "MDY", "YMD", "DMY")):
            os.environ["II_DATE_FORMAT"] = fmt
            try:
                cn = connect(self.dsn, autocommit=True)
                cur = cn.cursor()
                cur.execute(f"insert into {self.table} (id, born) values (?, ?)", 100 + i, when)
                got = cur.execute(f"select born from {self.table} where id = ?", 100 + i).fetchone()[0]
                if fmt == "ISO":  # two-digit years: 01 is 1901 with no century boundary
                    self.assertEqual(got, when.replace(year=1901), fmt)
                else:
                    self.assertEqual(got, when, fmt)
                cn.close()
            finally:
                del os.environ["II_DATE_FORMAT"]

    def test_driver_errors(self):
        with self.assertRaisesRegex(pyodbc.Error, "42S02.*nosuch"):
            self.cur.execute("select * from nosuch")
        with self.assertRaisesRegex(pyodbc.Error, "42S22"):
            self.cur.execute(f"select nocolumn from {self.table}")
        with self.assertRaisesRegex(pyodbc.Error, "42S01"):
            self.cur.execute(f"create table {self.table} (a integer)")
        with self.assertRaisesRegex(pyodbc.Error, "23000"):
            self.cur.execute(f"insert into {self.table} (id) values (1)")
            self.cur.execute(f"insert into {self.table} (id) values (1)")
        with self.assertRaisesRegex(pyodbc.Error, "HY000.*6059|not supported|HY000"):
            self.cur.execute(f"select id from {self.table} where born = ?", datetime.time(10, 0))
        with self.assertRaisesRegex(pyodbc.Error, "22001"):
            self.cur.setinputsizes([(pyodbc.SQL_VARCHAR, 3, 0)])
            self.cur.execute(f"insert into {self.table} (id, name) values (5, ?)", "too long")

    def test_wrong_password_and_unknown_server(self):
        with self.assertRaisesRegex(pyodbc.Error, "User authorization check failed"):
            connect(self.dsn, password="wrong")
        with self.assertRaisesRegex(pyodbc.Error, "does not exist or cannot be reached"):
            pyodbc.connect(f"DSN={self.dsn};SRVR=NOSUCH;UID=pubs;PWD=secret")
        with self.assertRaisesRegex(pyodbc.Error, "does not exist or cannot be reached"):
            pyodbc.connect(f"DSN={self.dsn};DB=nosuch;UID=pubs;PWD=secret")

    def test_repeated_queries_with_value_replacement(self):
        self.insert_rows()
        cn = connect(self.dsn + "_repeated", autocommit=True)
        try:
            cur = cn.cursor()
            for i in range(3):
                self.assertEqual(cur.execute(f"update {self.table} set ratio = {i}.5 where id = 1").rowcount, 1)
                self.assertEqual(cur.execute(f"select count(*) from {self.table} where ratio = {i}.5").fetchone()[0], 1)
            self.assertEqual(cur.execute(f"update {self.table} set name = 'it''s' where id = 2").rowcount, 1)
            self.assertEqual(cur.execute(f"select name from {self.table} where id = 2").fetchone()[0], "it's")
            self.assertEqual(cur.execute(f"delete from {self.table} where name is null").rowcount, 0)
            # a cached select keeps the described types of its columns (a date, money, a long value)
            for _ in range(3):
                row = cur.execute(f"select born, price, note from {self.table} where id = 1").fetchone()
                self.assertEqual(tuple(row), (datetime.datetime(1998, 1, 15, 10, 20, 30), decimal.Decimal("19.99"),
                                              "short note"))
            # a third distinct statement evicts the first from a cache of two; all still run
            self.assertEqual(cur.execute(f"select id from {self.table} where id = 3").fetchone()[0], 3)
            self.assertEqual(cur.execute(f"update {self.table} set ratio = 9 where id = 1").rowcount, 1)
        finally:
            cn.close()

    def test_repeated_selects_keep_statements_apart(self):
        # A repeated select runs as a loop that holds the session: while one is open a second statement of the
        # connection is refused (one active statement, as the information says), never given the first's rows.
        self.insert_rows()
        cn = connect(self.dsn + "_repeated", autocommit=True)
        try:
            self.assertEqual(cn.getinfo(pyodbc.SQL_MAX_CONCURRENT_ACTIVITIES), 1)
            c1, c2 = cn.cursor(), cn.cursor()
            c1.execute(f"select id from {self.table} where id < 3 order by id")
            self.assertEqual(c1.fetchone()[0], 1)
            with self.assertRaisesRegex(pyodbc.Error, "HY000.*Unable to open a new cursor"):
                c2.execute(f"select id from {self.table} where id >= 3 order by id")
            self.assertEqual([r[0] for r in c1.fetchall()], [2])
            # the first has given all its rows: the second runs and reads its own
            self.assertEqual([r[0] for r in c2.execute(f"select id from {self.table} where id >= 3").fetchall()], [3])
        finally:
            cn.close()

    def test_select_loop_and_describe_cache(self):
        self.insert_rows()
        cn = connect(self.dsn + "_loop", autocommit=True)
        try:
            cur = cn.cursor()
            self.assertEqual(cn.getinfo(pyodbc.SQL_MAX_CONCURRENT_ACTIVITIES), 1)
            for _ in range(2):
                ids = [r[0] for r in cur.execute(f"select id from {self.table} order by id").fetchall()]
                self.assertEqual(ids, [1, 2, 3])
                # the describe cache keeps the described types
                row = cur.execute(f"select born, price, note from {self.table} where id = 1").fetchone()
                self.assertEqual(tuple(row), (datetime.datetime(1998, 1, 15, 10, 20, 30), decimal.Decimal("19.99"),
                                              "short note"))
            # one statement handle prepared again with other column types
            cur.execute(f"select id from {self.table} where id = 1").fetchall()
            self.assertEqual(cur.execute(f"select name from {self.table} where id = 1").fetchone()[0], "Ada")
        finally:
            cn.close()

    def test_information(self):
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_MAX_TABLE_NAME_LEN), 32)
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_DBMS_VER), "06.05.0000")
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), '"')
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_IDENTIFIER_CASE), 2)  # SQL_IC_LOWER
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_PROCEDURE_TERM), "Database Procedure")
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_DEFAULT_TXN_ISOLATION), 2)
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_ALTER_TABLE), 28672 if self.dsn == "flint" else 29728)
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_MAX_ROW_SIZE), 2000 if self.dsn == "flint" else 0)
        self.assertEqual(self.cn.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), 2)  # OPEN/SQL_LEVEL 00605
        open_sql = connect(self.dsn + "_opensql")
        try:
            self.assertEqual(open_sql.getinfo(pyodbc.SQL_MAX_TABLE_NAME_LEN), 18)
            self.assertEqual(open_sql.getinfo(pyodbc.SQL_PROCEDURE_TERM), "")
            self.assertEqual(len(list(open_sql.cursor().getTypeInfo())), 8)
        finally:
            open_sql.close()

    def test_isolation_option(self):
        cn = connect(self.dsn)
        try:
            cn.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_SERIALIZABLE)
            self.assertEqual(cn.cursor().execute("select count(*) from iitables").fetchone()[0] > 0, True)
        finally:
            cn.close()

    def test_connections_on_threads(self):
        # every connection selects its own session for each request, under its own lock: rows written and read
        # on four threads at once stay each thread's own
        import threading
        errors = []

        def work(n):
            try:
                cn = connect(self.dsn, autocommit=True)
                cur = cn.cursor()
                for i in range(40):
                    key = 1000 * (n + 1) + i
                    cur.execute(f"insert into {self.table} (id, name) values (?, ?)", key, f"t{n}")
                    got = cur.execute(f"select name from {self.table} where id = ?", key).fetchone()[0]
                    if got != f"t{n}":
                        errors.append((n, i, got))
                cn.close()
            except Exception as e:  # reported below
                errors.append((n, repr(e)))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(self.cur.execute(f"select count(*) from {self.table} where id >= 1000").fetchone()[0], 160)

    def test_column_sizes_of_the_number_types(self):
        # the number types report their precision as SQLGetTypeInfo does, never a null size
        sizes = {r.column_name.lower(): r.column_size for r in self.cur.columns(table=self.table)}
        self.assertEqual((sizes["id"], sizes["small"], sizes["ratio"]), (10, 5, 15))
        types = {r.type_name: r.column_size for r in self.cur.getTypeInfo()}
        self.assertEqual((types["INTEGER"], types["SMALLINT"], types["FLOAT"]), (10, 5, 15))

    def test_writers_on_threads_all_land(self):
        # eight writers, each on its own connection, commit a hundred transactions each: a writer that finds
        # another's transaction open waits for it in the server, and the other, not held up by the waiter, commits
        import threading
        errors = []
        start = threading.Barrier(8)

        def work(n):
            try:
                cn = connect(self.dsn, autocommit=False)
                cur = cn.cursor()
                start.wait()
                for i in range(100):
                    key = 10000 * (n + 1) + i
                    cur.execute(f"insert into {self.table} (id, name) values (?, ?)", key, f"w{n}")
                    cur.execute(f"update {self.table} set small = ? where id = ?", i % 100, key)
                    cn.commit()
                cn.close()
            except Exception as e:  # reported below
                errors.append((n, repr(e)))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        rows = self.cur.execute(f"select id, name, small from {self.table} where id >= 10000").fetchall()
        self.assertEqual(sorted((r[0], r[1], r[2]) for r in rows),
                         sorted((10000 * (n + 1) + i, f"w{n}", i) for n in range(8) for i in range(100)))

    def test_sixty_three_sessions(self):
        extra = []
        try:
            with self.assertRaisesRegex(pyodbc.Error, "Unable to open a new cursor"):
                for _ in range(64):
                    extra.append(connect(self.dsn))
            self.assertEqual(len(extra), 62)  # with this test's own connection, 63 sessions
        finally:
            for c in extra:
                c.close()
        connect(self.dsn).close()  # the numbers came back


class Ember(Flavour, unittest.TestCase):
    dsn = "ember"


class Flint(Flavour, unittest.TestCase):
    dsn = "flint"


if __name__ == "__main__":
    unittest.main(verbosity=2)
