"""The conformance matrix: one table of cases run through every driver with pyodbc, each on a fresh data folder of
its dialect (roads.py). A case a driver cannot pass by its own design is a limit, listed with its reason in
LIMITS and in that driver's document; everything else must pass.

Usage: matrix_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process: a driver that fails badly takes only its own row of the matrix down)
"""
import atexit
import datetime
import decimal
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

LIB_DIR = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
ROAD_KEY = sys.argv.pop(1)
ROAD = next(r for r in roads.ROADS if r.key == ROAD_KEY)
SCRATCH = tempfile.mkdtemp(prefix="zv-conformance-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH, [ROAD]))

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False
D = decimal.Decimal

# (road, case) -> why the driver's own design stops it; each one is listed in the driver's document.
LIMITS = {
    ("oracle8", "empty_text"): "the server keeps '' as NULL",
    ("oracle7", "empty_text"): "the server keeps '' as NULL",
    ("oracle8", "timestamp_edges"): "DATE keeps whole seconds: fractions are not stored",
    ("oracle7", "timestamp_edges"): "DATE keeps whole seconds: fractions are not stored",
    ("sqlbase", "decimal_38"): "DECIMAL has at most 15 digits",
    ("progress", "long_text"): "no long character type",
    ("progress", "long_binary"): "no binary types",
    ("progress", "timestamp_edges"): "DATE only, no time of day",
    ("progress", "float_values"): "no floating type: FLOAT is DECIMAL",
    ("progress", "row_counts"): "the client tells only whether a statement touched rows: the count is -1 (unknown)",
    ("progress", "long_literal"): "no long character type",
    ("ingres", "timestamp_edges"): "DATE keeps whole seconds: fractions are not stored",
    ("ingres2", "timestamp_edges"): "DATE keeps whole seconds: fractions are not stored",
    ("sqlbase", "empty_text"): "the server keeps '' as NULL",
    ("sqlbase", "procedure_names"): "the data source keeps no stored procedures",
    ("progress", "procedure_names"): "the data source keeps no stored procedures",
    ("ingres", "foreign_key_rules"): "the driver offers no SQLForeignKeys",
    ("ingres2", "foreign_key_rules"): "the driver offers no SQLForeignKeys",
    ("progress", "foreign_key_rules"): "the database has no foreign keys: the driver offers no SQLForeignKeys",
}

# (road, catalog call) -> the result-set columns the driver answers instead of ODBC 3's, and why; the difference
# is asserted (every other call of the case is checked as usual) and listed in the driver's document.
STATISTICS_WITHOUT_FILTER = ["table_cat", "table_schem", "table_name", "non_unique", "index_qualifier", "index_name",
                             "type", "ordinal_position", "column_name", "asc_or_desc", "cardinality", "pages"]
CATALOG_COLUMN_LIMITS = {
    ("sybase", "statistics"): (STATISTICS_WITHOUT_FILTER,
                               "SQLStatistics answers the server's sp_statistics layout: no FILTER_CONDITION"),
    ("sqlserver", "statistics"): (STATISTICS_WITHOUT_FILTER,
                                  "SQLStatistics answers the server's sp_statistics layout: no FILTER_CONDITION"),
}

# (road, case) -> the open fault that still fails it. A known fault that passes fails the matrix, so that
# it leaves this table when it is mended.
KNOWN = {
}


def road_cases(case):
    """The road a case runs on with its limit and known fault, if any."""
    yield ROAD, LIMITS.get((ROAD.key, case)), KNOWN.get((ROAD.key, case))


class Matrix(unittest.TestCase):
    serial = 0

    def run_case(self, case, body):
        for road, limit, known in road_cases(case):
            with self.subTest(road=road.key):
                if limit:
                    self.skipTest("limit: " + limit)
                c = pyodbc.connect(road.connect_text, autocommit=True)
                try:
                    if known:
                        try:
                            body(road, c, roads.TYPES[road.dialect])
                        except Exception as e:  # noqa: BLE001 (whatever the fault raises)
                            self.skipTest(f"known fault ({known}): {str(e)[:200]}")
                        self.fail(f"known fault '{known}' passes now: take it out of KNOWN")
                    body(road, c, roads.TYPES[road.dialect])
                finally:
                    c.close()

    def table(self, c, columns):
        """A fresh table with an integer key k and the given (name, type) columns."""
        Matrix.serial += 1
        name = f"m{Matrix.serial}"
        c.execute(f"create table {name} (k integer, " + ", ".join(f"{n} {t}" for n, t in columns) + ")")
        return name

    def round_trip(self, c, columns, rows, sizes=None):
        """Inserts rows (with their key) by parameters, of the given SQL types when `sizes` says, and reads them
        back in key order."""
        name = self.table(c, columns)
        marks = ", ".join("?" * (len(columns) + 1))
        cur = c.cursor()
        for k, row in enumerate(rows):
            if sizes:
                cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)] + sizes)
            cur.execute(f"insert into {name} values ({marks})", k, *row)
        got = [tuple(r)[1:] for r in cur.execute(f"select * from {name} order by k")]
        cur.execute(f"drop table {name}")
        return got

    def test_null_in_every_column_and_position(self):
        def body(road, c, t):
            kinds = [k for k in ("int", "dec18", "float", "text", "long_text", "bin", "long_bin", "date", "ts") if t[k]]
            cols = [(f"c{i}", t[k]) for i, k in enumerate(kinds)]
            # all NULL, then each column alone NULL among values
            value = {"int": 7, "dec18": D("1.5000"), "float": 0.5, "text": "t", "long_text": "long",
                     "bin": b"\x01", "long_bin": b"\x02\x03", "date": datetime.datetime(2001, 2, 3),
                     "ts": datetime.datetime(2001, 2, 3, 4, 5, 6)}
            rows = [tuple(None for _ in kinds)]
            for i in range(len(kinds)):
                rows.append(tuple(None if j == i else value[k] for j, k in enumerate(kinds)))
            got = self.round_trip(c, cols, rows)
            # a DATE of a dialect without time of day comes back as a date
            day = [k == "date" and road.dialect in ("sqlbase", "progress") for k in kinds]
            day = [d or (k == "ts" and road.dialect == "progress") for d, k in zip(day, kinds)]
            rows = [tuple(v.date() if d and v is not None else v for v, d in zip(r, day)) for r in rows]
            self.assertEqual(got, rows)
        self.run_case("nulls", body)

    def test_integer_values(self):
        def body(road, c, t):
            rows = [(0,), (-1,), (2147483647,), (-2147483648,)]
            got = self.round_trip(c, [("v", t["int"])], rows, [(pyodbc.SQL_INTEGER, 0, 0)])
            self.assertEqual(got, rows)
        self.run_case("integer_values", body)

    def test_float_values(self):
        def body(road, c, t):
            if road.dialect == "oracle":  # NUMBER's range
                rows = [(0.0,), (-0.5,), (9.5e125,), (-1.5e-130,), (0.1,)]
            else:
                rows = [(0.0,), (-0.5,), (1e300,), (-2.2250738585072014e-308,), (0.1,)]
            self.assertEqual(self.round_trip(c, [("v", t["float"])], rows), rows)
        self.run_case("float_values", body)

    def test_decimal_18(self):
        def body(road, c, t):
            if road.dialect == "sqlbase":
                rows = [(D("99999999999.9999"),), (D("-99999999999.9999"),), (D("0.0001"),), (D("0.0000"),)]
            else:
                rows = [(D("99999999999999.9999"),), (D("-99999999999999.9999"),), (D("0.0001"),), (D("0.0000"),)]
            self.assertEqual(self.round_trip(c, [("v", t["dec18"])], rows), rows)
        self.run_case("decimal_18", body)

    def test_decimal_38(self):
        def body(road, c, t):
            digits = 31 if road.dialect == "ingres" else 38
            big = "9" * (digits - 10) + "." + "9" * 10  # as text: Decimal arithmetic would round to 28 digits
            rows = [(D(big),), (D("-" + big),), (D("0." + "0" * 9 + "1"),)]
            self.assertEqual(self.round_trip(c, [("v", t["dec38"])], rows), rows)
        self.run_case("decimal_38", body)

    def test_decimal_arithmetic_and_scale(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["dec18"])])
            cur = c.cursor()
            whole = "9" * (11 if road.dialect == "sqlbase" else 14)
            big = D(whole + ".9999")
            cur.execute(f"insert into {name} values (?, ?)", 0, big)
            cur.execute(f"insert into {name} values (?, ?)", 1, D("1.23456"))
            # + - * and unary minus: exact, at the scale SQL gives them
            got = cur.execute(f"select v * 2, v - v, -v, v + 0.0001 from {name} where k = 0").fetchone()
            self.assertEqual([D(str(x)) for x in got], [big * 2, D(0), -big, big + D("0.0001")])
            # more places than the column's scale: rounded (OpenIngres: cut), never kept whole
            stored = cur.execute(f"select v from {name} where k = 1").fetchval()
            self.assertEqual(stored, D("1.2345") if road.dialect == "ingres" else D("1.2346"))
            # a result too wide for the column: refused, the row unchanged
            with self.assertRaises(pyodbc.Error):
                cur.execute(f"update {name} set v = v * 10 where k = 0")
            self.assertEqual(cur.execute(f"select v from {name} where k = 0").fetchval(), big)
            cur.execute(f"drop table {name}")
        self.run_case("decimal_arithmetic", body)

    def test_empty_text(self):
        def body(road, c, t):
            self.assertEqual(self.round_trip(c, [("v", t["text"])], [("",)]), [("",)])
        self.run_case("empty_text", body)

    def test_unicode_text(self):
        def body(road, c, t):
            rows = [("\u00e9t\u00e9 \u6771\u4eac",), ("\U0001d11e clef \U0001f600",)]
            got = self.round_trip(c, [("v", t["text"])], rows)
            if road.dialect == "progress":  # CHARACTER pads to its length
                got = [(v.rstrip(),) for (v,) in got]
            self.assertEqual(got, rows)
        self.run_case("unicode_text", body)

    def refused_or_whole(self, c, column_type, value, change):
        """A value longer than its column, inserted or set by an update: refused with an error and the row left
        as it was, or read back whole; never stored and then read back cut."""
        name = self.table(c, [("v", column_type)])
        cur = c.cursor()
        before = value[:1]
        if change == "update":
            cur.execute(f"insert into {name} values (?, ?)", 1, before)
        try:
            if change == "update":
                cur.execute(f"update {name} set v = ? where k = ?", value, 1)
            else:
                cur.execute(f"insert into {name} values (?, ?)", 1, value)
        except pyodbc.Error:
            got = [tuple(r) for r in cur.execute(f"select v from {name}")]
            self.assertEqual([(v.rstrip() if isinstance(v, str) else v,) for (v,) in got],
                             [(before,)] if change == "update" else [])
        else:
            got = cur.execute(f"select v from {name}").fetchval()
            self.assertEqual(got.rstrip() if isinstance(got, str) else bytes(got), value)
        cur.execute(f"drop table {name}")

    def test_text_longer_than_its_column(self):
        def body(road, c, t):
            for change in ("insert", "update"):
                self.refused_or_whole(c, t["text"], "x" * 1000, change)
            if road.dialect == "progress":  # CHARACTER declared longer than its clients read
                self.refused_or_whole(c, "character(102400)", "y" * 102400, "insert")
        self.run_case("text_too_long", body)

    def test_binary_longer_than_its_column(self):
        def body(road, c, t):
            if not t["bin"]:
                self.skipTest("no binary type")
            for change in ("insert", "update"):
                self.refused_or_whole(c, t["bin"], bytes(range(256)) * 4, change)
        self.run_case("binary_too_long", body)

    def test_long_text(self):
        def body(road, c, t):
            text = "".join(chr(ord("a") + i % 26) for i in range(1 << 20))
            self.assertEqual(self.round_trip(c, [("v", t["long_text"])], [(text,)]), [(text,)])
        self.run_case("long_text", body)

    def test_long_binary(self):
        def body(road, c, t):
            data = bytes(range(256)) * 4096
            self.assertEqual(self.round_trip(c, [("v", t["long_bin"])], [(data,)]), [(data,)])
        self.run_case("long_binary", body)

    def test_date_edges(self):
        def body(road, c, t):
            low = {"sybase": 1753, "sqlbase": 1}.get(road.dialect, 1582 if road.dialect == "ingres" else 1)
            rows = [(datetime.date(low, 1, 1),), (datetime.date(9999, 12, 31),), (datetime.date(2000, 2, 29),)]
            got = self.round_trip(c, [("v", t["date"])], rows)
            got = [(v.date() if isinstance(v, datetime.datetime) else v,) for (v,) in got]
            self.assertEqual(got, rows)
        self.run_case("date_edges", body)

    def test_timestamp_edges(self):
        def body(road, c, t):
            fraction = 500000 if road.dialect == "sybase" else 123000
            rows = [(datetime.datetime(2000, 2, 29, 23, 59, 59, fraction),),
                    (datetime.datetime(9999, 12, 31, 23, 59, 59),)]
            self.assertEqual(self.round_trip(c, [("v", t["ts"])], rows), rows)
        self.run_case("timestamp_edges", body)

    def test_update_and_delete_row_counts(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()
            cur.executemany(f"insert into {name} values (?, ?)", [(k, k % 2) for k in range(5)])
            self.assertEqual(cur.execute(f"update {name} set v = ? where v = ?", 5, 1).rowcount, 2)
            self.assertEqual(cur.execute(f"delete from {name} where v = ?", 0).rowcount, 3)
            self.assertEqual(cur.execute(f"delete from {name} where v = ?", 9).rowcount, 0)
            cur.execute(f"drop table {name}")
        self.run_case("row_counts", body)

    def test_auto_commit_switched_off_and_on(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()
            cur.execute(f"insert into {name} values (?, ?)", 1, 1)
            cur.execute(f"update {name} set v = ? where k = ?", 2, 1)
            cur.execute(f"delete from {name} where k = ?", 9)
            c.autocommit = False
            cur.execute(f"insert into {name} values (?, ?)", 2, 2)
            c.rollback()
            cur.execute(f"update {name} set v = ? where k = ?", 3, 1)
            c.commit()
            c.autocommit = True
            cur.execute(f"insert into {name} values (?, ?)", 3, 3)
            other = pyodbc.connect(road.connect_text, autocommit=True)
            try:
                got = [tuple(r) for r in other.execute(f"select k, v from {name} order by k")]
            finally:
                other.close()
            self.assertEqual(got, [(1, 3), (3, 3)])
            cur.execute(f"drop table {name}")
        self.run_case("auto_commit", body)

    def committed_rows(self, road, name):
        """The rows of a table as another connection sees them: what was committed."""
        other = pyodbc.connect(road.connect_text, autocommit=True)
        try:
            return [tuple(r) for r in other.execute(f"select k, v from {name} order by k")]
        finally:
            other.close()

    def test_statement_reused_after_rollback_and_commit(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            c.autocommit = False
            cur = c.cursor()
            # the same statement again after each end of a transaction, run directly and prepared with parameters
            # (pyodbc executes a statement it prepared again without preparing it anew)
            cur.execute(f"insert into {name} values (1, 1)")
            c.rollback()
            cur.execute(f"insert into {name} values (1, 1)")
            c.commit()
            cur.execute(f"insert into {name} values (?, ?)", 2, 2)
            c.rollback()
            cur.execute(f"insert into {name} values (?, ?)", 3, 3)
            c.commit()
            cur.execute(f"insert into {name} values (?, ?)", 4, 4)
            c.rollback()
            for sql in (f"select v from {name}", f"select k from {name}"):  # a query, then another one
                cur.execute(sql).fetchall()
                c.rollback()
            c.autocommit = True
            self.assertEqual(self.committed_rows(road, name), [(1, 1), (3, 3)])
            cur.execute(f"drop table {name}")
        self.run_case("reuse_after_end_of_transaction", body)

    def test_statement_beside_unread_rows_stays_in_the_transaction(self):
        def body(road, c, t):
            # Sybase runs such a statement on a spare connection when asked to (SelectMethod=1)
            extra = ";SelectMethod=1" if road.key == "sybase" else ""
            c = pyodbc.connect(road.connect_text + extra, autocommit=True)
            try:
                name = self.table(c, [("v", t["int"])])
                c.cursor().executemany(f"insert into {name} values (?, ?)", [(k, k) for k in range(3)])
                c.autocommit = False
                reader = c.cursor()
                reader.execute(f"select k from {name} order by k")
                reader.fetchone()  # rows left unread
                writer = c.cursor()
                try:  # run inside the transaction, or refused: never outside it
                    writer.execute(f"insert into {name} values (?, ?)", 9, 9)
                except pyodbc.Error:
                    pass
                reader.close()
                c.rollback()
                c.autocommit = True
                self.assertEqual(self.committed_rows(road, name), [(k, k) for k in range(3)])
                writer.execute(f"drop table {name}")
            finally:
                c.close()
        self.run_case("unread_rows_and_rollback", body)

    def test_row_count_after_definitions_is_not_stale(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()
            cur.executemany(f"insert into {name} values (?, ?)", [(k, k) for k in range(3)])
            self.assertIn(cur.execute(f"update {name} set v = 0").rowcount, (3, -1))
            for sql in (f"create table {name}x (a {t['int']})", f"drop table {name}x", f"drop table {name}"):
                self.assertIn(cur.execute(sql).rowcount, (-1, 0), sql)
        self.run_case("row_count_after_ddl", body)

    def test_whole_numbers_beyond_32_bits(self):
        def body(road, c, t):
            rows = [(2 ** 31,), (-(2 ** 31) - 1,), (2 ** 48,), (-(2 ** 48),)]
            if road.dialect != "sqlbase":  # DECIMAL has 15 digits there
                rows += [(2 ** 63 - 1,), (-(2 ** 63),)]
            got = self.round_trip(c, [("v", t["big"])], rows)  # pyodbc binds them as SQL_BIGINT
            self.assertEqual([(int(v),) for (v,) in got], rows)
        self.run_case("bigint_parameters", body)

    def test_decimals_filling_their_precision(self):
        def body(road, c, t):
            n = t["digits"]
            digits = ("1234567890" * 4)[:n]
            small = min(n, 16)
            kind = t["dec18"].split("(")[0]
            # (precision, scale): every digit after the point, the smallest step, and all but three; then
            # (18,18) and (20,15) where the type takes them
            cases = [(n, n, ["0." + digits, "-0." + digits, "1E-%d" % n]),
                     (small, small, ["1E-%d" % small, "-1E-%d" % small, "0." + "9" * small]),
                     (n, n - 3, [digits[:3] + "." + digits[3:], "-999." + "9" * (n - 3)])]
            if n >= 20:
                cases += [(18, 18, ["0." + digits[:18], "-0." + "9" * 18, "1E-18"]),
                          (20, 15, [digits[:5] + "." + digits[5:20], "-99999." + "9" * 15, "1E-15"])]
            for precision, scale, values in cases:
                column = f"{kind}({precision},{scale})"
                rows = [(D(v),) for v in values]
                self.assertEqual(self.round_trip(c, [("v", column)], rows), rows, column)
        self.run_case("decimal_precision_filled", body)

    def test_parameter_arrays_insert_each_row(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["text"])])
            cur = c.cursor()
            cur.fast_executemany = True  # one array of parameter sets (SQL_ATTR_PARAMSET_SIZE)
            rows = [(k, f"row {k}") for k in range(5)]
            cur.executemany(f"insert into {name} values (?, ?)", rows)
            got = [(k, v.rstrip()) for k, v in cur.execute(f"select k, v from {name} order by k")]
            self.assertEqual(got, rows)
            cur.execute(f"drop table {name}")
        self.run_case("parameter_arrays", body)

    def test_long_string_literal(self):
        def body(road, c, t):
            size = 1 << 22
            text = "".join(chr(ord("a") + i % 26) for i in range(size))
            name = self.table(c, [("v", t["long_text"])])
            cur = c.cursor()
            cur.execute(f"insert into {name} values (1, '{text}')")
            self.assertEqual(cur.execute(f"select v from {name}").fetchval(), text)
            cur.execute(f"drop table {name}")
        self.run_case("long_literal", body)

    def test_common_errors_carry_their_sqlstates(self):
        def body(road, c, t):
            for sql, states in (("select * from no_such_table", ("42S02",)),
                                ("selec 1 from nowhere", ("42000",))):
                with self.assertRaises(pyodbc.Error) as e:
                    c.execute(sql)
                self.assertIn(e.exception.args[0], states, sql)
        self.run_case("sqlstates", body)

    def test_wrong_password_is_refused_with_28000(self):
        def body(road, c, t):
            for password in ("wrong", "", road.password + "x"):
                with self.assertRaises(pyodbc.Error) as e:
                    pyodbc.connect(f"DSN={road.key};UID={road.user};PWD={password}", autocommit=True).close()
                self.assertEqual(e.exception.args[0], "28000", repr(password))
            # the refusals leave the data source serving its user
            self.assertEqual(c.execute("select count(*) from " + self.table(c, [("v", t["int"])])).fetchone()[0], 0)
        self.run_case("wrong_password", body)

    def test_catalog_arguments_never_become_sql(self):
        """Catalog arguments are names and patterns to compare, never statement text: quotes, comments and
        statement ends in them find nothing and change nothing."""
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()
            cur.execute(f"insert into {name} values (1, 7)")
            attacks = (f"{name}' or '1'='1", f"x'; drop table {name}; --", f"{name}\" or \"1\"=\"1", "x') or ('1'='1",
                       f"{name} --", f"%' union select * from {name} --")
            for text in attacks:
                self.assertEqual(cur.tables(table=text).fetchall(), [], text)
                self.assertEqual(cur.columns(table=text).fetchall(), [], text)
                self.assertEqual([r for r in cur.statistics(text) if r.index_name], [], text)
            self.assertEqual([tuple(r) for r in cur.execute(f"select k, v from {name}")], [(1, 7)])
            cur.execute(f"drop table {name}")
        self.run_case("catalog_arguments", body)

    def stored_name(self, cur, name):
        """A table's name as the server keeps it (catalog arguments are compared as they are given)."""
        return next(r.table_name for r in cur.tables(table="%") if r.table_name.lower() == name)

    def test_tables_special_lists_need_empty_strings(self):
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()

            def names(**arguments):
                return [(r.table_name or "").lower() for r in cur.tables(**arguments)]
            # NULL arguments ask for every value: all tables, the tables of every owner
            self.assertIn(name, names(tableType="%"))
            self.assertIn(name, names(schema="%"))
            self.assertIn(name, names(table="%"))
            # the special lists: "%" with empty strings in the other arguments
            types = [r.table_type for r in cur.tables(catalog="", schema="", table="", tableType="%")]
            self.assertIn("TABLE", types)
            for r in cur.tables(catalog="", schema="%", table=""):  # owners (none on some servers)
                self.assertIsNone(r.table_name)
            for r in cur.tables(catalog="%", schema="", table=""):  # catalogs (none on some servers)
                self.assertIsNone(r.table_name)
            cur.execute(f"drop table {name}")
        self.run_case("tables_special_lists", body)

    def test_statistics_in_ordinal_order(self):
        def body(road, c, t):
            columns = [(f"c{i}", t["int"]) for i in range(1, 12)]
            name = self.table(c, columns)
            cur = c.cursor()
            cur.execute(f"create index {name}i on {name} (" + ", ".join(n for n, _ in columns) + ")")
            rows = [(r.index_name or "").lower() == f"{name}i" and r.ordinal_position
                    for r in cur.statistics(self.stored_name(cur, name)) if r.index_name]
            positions = [p for p in rows if p]
            self.assertEqual(positions, list(range(1, 12)))
            cur.execute(f"drop table {name}")
        self.run_case("statistics_order", body)

    def test_columns_of_every_type(self):
        def body(road, c, t):
            kinds = [k for k in ("int", "dec18", "float", "text", "long_text", "bin", "long_bin", "date", "ts") if t[k]]
            name = self.table(c, [(f"c{i}", t[k]) for i, k in enumerate(kinds)])
            cur = c.cursor()
            got = [r.column_name.lower() for r in cur.columns(table=self.stored_name(cur, name))]
            self.assertEqual(got, ["k"] + [f"c{i}" for i in range(len(kinds))])
            cur.execute(f"drop table {name}")
        self.run_case("columns_every_type", body)

    # A procedure of each dialect with one integer argument (none where the data source keeps no procedures).
    PROCEDURES = {
        "oracle": "CREATE PROCEDURE {0}(a IN NUMBER) AS BEGIN NULL; END;",
        "sybase": "create procedure {0} @a int as select @a",
        "ingres": "create procedure {0} (a = integer) as begin return; end",
    }

    def test_procedures_are_named_as_created(self):
        """SQLProcedures and SQLProcedureColumns name a procedure as it was created (a group number ";1" is no
        part of its name), with a NULL, a pattern and the exact name."""
        def body(road, c, t):
            cur = c.cursor()
            Matrix.serial += 1
            name = f"mp{Matrix.serial}"
            cur.execute(self.PROCEDURES[road.dialect].format(name))
            # the name as the server keeps it (patterns are compared as they are given)
            stored = next(r.procedure_name for r in cur.procedures() if r.procedure_name.lower().startswith(name))
            self.assertEqual(stored.lower(), name)
            for pattern in (stored, stored[:2] + "%", None):
                got = [r.procedure_name for r in cur.procedures(procedure=pattern)]
                self.assertIn(stored, got, pattern)
                self.assertFalse([n for n in got if ";" in n], pattern)
            columns = [(r.procedure_name.lower(), (r.column_name or "").lstrip("@").lower())
                       for r in cur.procedureColumns(procedure=stored)]
            self.assertIn((name, "a"), columns)
            self.assertEqual(cur.procedures(procedure="").fetchall(), [])  # an empty name matches nothing
            cur.execute(f"drop procedure {name}")
        self.run_case("procedure_names", body)

    def test_foreign_key_rules_are_odbc3_values(self):
        """SQLForeignKeys answers UPDATE_RULE and DELETE_RULE in ODBC 3's values: a key without a rule of its own
        refuses the change that would orphan rows, SQL_NO_ACTION (3)."""
        def body(road, c, t):
            cur = c.cursor()
            Matrix.serial += 1
            parent, child = f"mf{Matrix.serial}p", f"mf{Matrix.serial}c"
            cur.execute(f"create table {parent} (k {t['int']} not null primary key)")
            cur.execute(f"create table {child} (k {t['int']} not null, p {t['int']}, "
                        f"foreign key (p) references {parent} (k))")
            stored = self.stored_name(cur, parent)
            rows = cur.foreignKeys(table=stored).fetchall()
            self.assertEqual([(r.fktable_name.lower(), r.fkcolumn_name.lower()) for r in rows], [(child, "p")])
            self.assertEqual([(r.update_rule, r.delete_rule) for r in rows], [(3, 3)])
            cur.execute(f"drop table {child}")
            cur.execute(f"drop table {parent}")
        self.run_case("foreign_key_rules", body)

    def test_owner_list_comes_from_the_server(self):
        """The owner list (SQLTables with "%" as owner and empty strings) holds the owner of a table the user
        created, as SQLTables names it."""
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()
            row = next(r for r in cur.tables(table="%") if r.table_name.lower() == name)
            owners = [r.table_schem for r in cur.tables(catalog="", schema="%", table="")]
            if row.table_schem is not None:
                self.assertIn(row.table_schem, owners)
            else:
                self.assertEqual(owners, [])
            cur.execute(f"drop table {name}")
        self.run_case("owner_list", body)

    def test_table_type_lists(self):
        """SQLTables' table types: a list quoted or not, with blanks, and types the server has no table of (an
        unknown type finds nothing, and takes nothing from the known types beside it)."""
        def body(road, c, t):
            name = self.table(c, [("v", t["int"])])
            cur = c.cursor()

            def found(types):
                return name in [(r.table_name or "").lower() for r in cur.tables(table="%", tableType=types)]
            for types in ("TABLE", "'TABLE'", "VIEW, TABLE", "'VIEW','TABLE'", "TABLE,ALIAS", "'ALIAS', 'TABLE'"):
                self.assertTrue(found(types), types)
            for types in ("VIEW", "ALIAS", "'SYNONYM'"):
                self.assertFalse(found(types), types)
            cur.execute(f"drop table {name}")
        self.run_case("table_types", body)

    def test_result_column_named_as_selected(self):
        """A column selected alone, first or after others, is described by its name, whatever its type (long
        types included)."""
        def body(road, c, t):
            kinds = [k for k in ("long_text", "long_bin", "text", "int") if t[k]]
            name = self.table(c, [(f"col{i + 1}", t[k]) for i, k in enumerate(kinds)])
            cur = c.cursor()
            for i in range(len(kinds)):
                column = f"col{i + 1}"
                cur.execute(f"select {column} from {name}")
                self.assertEqual([d[0].lower() for d in cur.description], [column], kinds[i])
                cur.execute(f"select {column}, k from {name}")
                self.assertEqual([d[0].lower() for d in cur.description], [column, "k"], kinds[i])
                cur.execute(f"select k, {column} from {name}")
                self.assertEqual([d[0].lower() for d in cur.description], ["k", column], kinds[i])
            cur.execute(f"drop table {name}")
        self.run_case("column_names", body)

    FIXED_TEXT = {"oracle": "CHAR", "sybase": "char", "ingres": "char", "sqlbase": "CHAR", "progress": "character"}

    def test_character_sizes_count_characters(self):
        """A character column's size (SQLColumns' COLUMN_SIZE, SQLDescribeCol) counts its characters; its octet
        lengths (CHAR_OCTET_LENGTH, BUFFER_LENGTH) the bytes they may take, four a character; a value of
        characters of four, two and three bytes filling the column comes back whole."""
        def body(road, c, t):
            varying = t["text"].split("(")[0]
            name = self.table(c, [("v", f"{varying}(3)"), ("f", f"{self.FIXED_TEXT[road.dialect]}(8)")])
            cur = c.cursor()
            rows = {r.column_name.lower(): r for r in cur.columns(table=self.stored_name(cur, name))}
            for column, size in (("v", 3), ("f", 8)):
                r = rows[column]
                self.assertEqual(r.column_size, size, column)
                for octets in (r.char_octet_length, r.buffer_length):  # NULL where the driver has no answer
                    self.assertTrue(octets is None or octets >= 4 * size, (column, octets))
            value = "\U0001f600\u00e9\u6771"
            cur.execute(f"insert into {name} values (?, ?, ?)", 1, value, value)
            cur.execute(f"select v, f from {name}")
            self.assertEqual([d[3] for d in cur.description], [3, 8])  # SQLDescribeCol's column size
            v, f = cur.fetchone()
            self.assertEqual((v, f.rstrip()), (value, value))
            cur.execute(f"drop table {name}")
        self.run_case("character_sizes", body)

    def test_keywords_are_listed(self):
        """SQLGetInfo(SQL_KEYWORDS) lists the data source's own words, comma-separated, none of them blank."""
        def body(road, c, t):
            words = c.getinfo(pyodbc.SQL_KEYWORDS).split(",")
            self.assertTrue(words and all(w.strip() == w and w for w in words), words[:10])
        self.run_case("keywords", body)

    def test_catalog_result_sets_have_odbc3_columns(self):
        expected = {
            "tables": ["table_cat", "table_schem", "table_name", "table_type", "remarks"],
            "columns": ["table_cat", "table_schem", "table_name", "column_name", "data_type", "type_name",
                        "column_size", "buffer_length", "decimal_digits", "num_prec_radix", "nullable", "remarks",
                        "column_def", "sql_data_type", "sql_datetime_sub", "char_octet_length", "ordinal_position",
                        "is_nullable"],
            "statistics": ["table_cat", "table_schem", "table_name", "non_unique", "index_qualifier", "index_name",
                           "type", "ordinal_position", "column_name", "asc_or_desc", "cardinality", "pages",
                           "filter_condition"],
            "getTypeInfo": ["type_name", "data_type", "column_size", "literal_prefix", "literal_suffix",
                            "create_params", "nullable", "case_sensitive", "searchable", "unsigned_attribute",
                            "fixed_prec_scale", "auto_unique_value", "local_type_name", "minimum_scale",
                            "maximum_scale", "sql_data_type", "sql_datetime_sub", "num_prec_radix",
                            "interval_precision"],
        }

        def body(road, c, t):
            cur = c.cursor()
            for call, names in expected.items():
                if call == "getTypeInfo":
                    cur.getTypeInfo()
                else:
                    getattr(cur, call)(table="nosuch")
                got = [d[0].lower() for d in cur.description]
                limit = CATALOG_COLUMN_LIMITS.get((road.key, call))
                if limit:
                    names, why = limit
                    self.assertEqual(got, names, f"{call} (limit: {why})")
                else:
                    self.assertEqual(got, names, call)
                cur.fetchall()
        self.run_case("catalog_columns", body)


if __name__ == "__main__":
    unittest.main(verbosity=2)
