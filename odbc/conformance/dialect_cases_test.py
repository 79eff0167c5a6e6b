"""What each data source's database did with its own SQL, through every driver: text that fills its column comes
back whole (read with SQLGetData, in pieces, and into a bound column sized by the describe), a NUL inside a text
parameter is kept or refused (never cut), the widest decimal the driver's SQLGetTypeInfo names holds every digit,
concatenation as the database wrote it, and Transact-SQL batches of several statements.

Usage: dialect_cases_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import atexit
import ctypes
import ctypes.util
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
SCRATCH = tempfile.mkdtemp(prefix="zv-dialect-cases-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH, [ROAD]))

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False
D = decimal.Decimal
decimal.getcontext().prec = 80

# The declared character types of each dialect: (varying, fixed), each taking a length.
TEXT_TYPES = {
    "oracle": ("varchar2({})", "char({})"),
    "sybase": ("varchar({})", "char({})"),
    "ingres": ("varchar({})", "char({})"),
    "sqlbase": ("varchar({})", "char({})"),
    "progress": ("character({})", None),
}
# The longest varying column each case fills (SQLBase's VARCHAR holds 254 characters, Transact-SQL's 255).
LONGEST_TEXT = {"oracle": 2000, "sybase": 255, "ingres": 2000, "sqlbase": 254, "progress": 2000}
# Values that fill their column: one, two, three and four bytes a character.
FILLERS = ["tësting", "\u20ac" * 7, "\u6771\u4eac" * 3 + "x", "\U0001d11e" * 7]


class Odbc:
    """unixODBC called directly, for what pyodbc never does: columns bound into buffers of the described octet
    length, and SQLGetData into a small buffer piece by piece."""
    SQL_NTS, SQL_C_CHAR, SQL_DESC_OCTET_LENGTH = -3, 1, 1013
    SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA = 0, 1, 100

    def __init__(self, connect_text):
        lib = ctypes.CDLL(ctypes.util.find_library("odbc") or "libodbc.so.2")
        self.lib = lib
        p = ctypes.c_void_p
        lib.SQLAllocHandle.argtypes = [ctypes.c_short, p, ctypes.POINTER(p)]
        lib.SQLSetEnvAttr.argtypes = [p, ctypes.c_int, p, ctypes.c_int]
        lib.SQLDriverConnect.argtypes = [p, p, ctypes.c_char_p, ctypes.c_short, p, ctypes.c_short, p,
                                         ctypes.c_ushort]
        lib.SQLExecDirect.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
        lib.SQLColAttribute.argtypes = [p, ctypes.c_ushort, ctypes.c_ushort, p, ctypes.c_short, p,
                                        ctypes.POINTER(ctypes.c_long)]
        lib.SQLBindCol.argtypes = [p, ctypes.c_ushort, ctypes.c_short, p, ctypes.c_long,
                                   ctypes.POINTER(ctypes.c_long)]
        lib.SQLGetData.argtypes = lib.SQLBindCol.argtypes
        lib.SQLFetch.argtypes = [p]
        lib.SQLFreeStmt.argtypes = [p, ctypes.c_ushort]
        lib.SQLDisconnect.argtypes = [p]
        lib.SQLFreeHandle.argtypes = [ctypes.c_short, p]
        self.env, self.dbc = p(), p()
        self.check(lib.SQLAllocHandle(1, None, ctypes.byref(self.env)), "env")
        self.check(lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0), "version")
        self.check(lib.SQLAllocHandle(2, self.env, ctypes.byref(self.dbc)), "dbc")
        self.check(lib.SQLDriverConnect(self.dbc, None, connect_text.encode(), self.SQL_NTS, None, 0, None, 0),
                   "connect")

    def check(self, rc, what):
        if rc not in (self.SQL_SUCCESS, self.SQL_SUCCESS_WITH_INFO):
            raise AssertionError(f"{what}: return code {rc}")

    def query(self, sql):
        stmt = ctypes.c_void_p()
        self.check(self.lib.SQLAllocHandle(3, self.dbc, ctypes.byref(stmt)), "stmt")
        self.check(self.lib.SQLExecDirect(stmt, sql.encode(), self.SQL_NTS), sql)
        return stmt

    def free(self, stmt):
        self.lib.SQLFreeHandle(3, stmt)

    def bound(self, sql):
        """The first column of every row, bound into a buffer of its described octet length and a terminator."""
        stmt = self.query(sql)
        octets = ctypes.c_long(0)
        self.check(self.lib.SQLColAttribute(stmt, 1, self.SQL_DESC_OCTET_LENGTH, None, 0, None,
                                            ctypes.byref(octets)), "octet length")
        buf = ctypes.create_string_buffer(octets.value + 1)
        ind = ctypes.c_long(0)
        self.check(self.lib.SQLBindCol(stmt, 1, self.SQL_C_CHAR, buf, len(buf), ctypes.byref(ind)), "bind")
        rows = []
        while True:
            rc = self.lib.SQLFetch(stmt)
            if rc == self.SQL_NO_DATA:
                break
            if rc != self.SQL_SUCCESS:  # a cut value warns (01004): the buffer did not hold it
                raise AssertionError(f"fetch: return code {rc} with a buffer of {len(buf)} bytes")
            rows.append(None if ind.value == -1 else buf.raw[:ind.value])
        self.free(stmt)
        return octets.value, rows

    def in_pieces(self, sql, piece=5):
        """The first column of the first row, read with SQLGetData into a buffer of `piece` bytes at a time."""
        stmt = self.query(sql)
        self.check(self.lib.SQLFetch(stmt), "fetch")
        buf = ctypes.create_string_buffer(piece)
        ind = ctypes.c_long(0)
        got = b""
        while True:
            rc = self.lib.SQLGetData(stmt, 1, self.SQL_C_CHAR, buf, piece, ctypes.byref(ind))
            if rc == self.SQL_NO_DATA:
                break
            self.check(rc, "getdata")
            got += buf.value
            if rc == self.SQL_SUCCESS:
                break
        self.free(stmt)
        return got

    def close(self):
        self.lib.SQLDisconnect(self.dbc)
        self.lib.SQLFreeHandle(2, self.dbc)
        self.lib.SQLFreeHandle(1, self.env)


# (road, case) -> the open fault that still fails it. A known fault that passes fails the case, so that it leaves
# this table when it is mended.
KNOWN = {
}


def known_fault(test):
    """Runs a case that a known fault still fails: skipped while it fails, a failure once it passes."""
    def run(self):
        why = KNOWN.get((ROAD.key, test.__name__))
        if not why:
            return test(self)
        try:
            test(self)
        except Exception as e:  # noqa: BLE001 (whatever the fault raises)
            self.skipTest(f"known fault ({why}): {str(e)[:200]}")
        self.fail(f"known fault '{why}' passes now: take it out of KNOWN")
    run.__name__ = test.__name__
    return run


class DialectCases(unittest.TestCase):
    serial = 0

    def setUp(self):
        self.c = pyodbc.connect(ROAD.connect_text, autocommit=True)

    def tearDown(self):
        self.c.close()

    def table(self, columns):
        DialectCases.serial += 1
        name = f"d{DialectCases.serial}"
        self.c.execute(f"create table {name} (k integer, " + ", ".join(f"{n} {t}" for n, t in columns) + ")")
        return name

    def dialect_only(self, *dialects):
        if ROAD.dialect not in dialects:
            self.skipTest(f"{ROAD.key}: its database had no such SQL")

    # ------------------------------------------------------------------------------------------ text

    def test_text_filling_its_column_comes_back_whole(self):
        varying, fixed = TEXT_TYPES[ROAD.dialect]
        longest = LONGEST_TEXT[ROAD.dialect]
        cases = [(varying.format(7), v) for v in FILLERS] + [(varying.format(longest), "\u20ac" * longest)]
        if fixed:
            cases += [(fixed.format(7), v) for v in FILLERS]
        odbc = Odbc(ROAD.connect_text)
        try:
            for column_type, value in cases:
                with self.subTest(type=column_type, value=value[:8]):
                    name = self.table([("v", column_type)])
                    self.c.execute(f"insert into {name} values (?, ?)", 1, value)
                    sql = f"select v from {name}"
                    self.assertEqual(self.c.execute(sql).fetchval(), value)  # SQLGetData, as pyodbc reads
                    octets, rows = odbc.bound(sql)
                    self.assertGreaterEqual(octets, len(value.encode()))
                    self.assertEqual(rows, [value.encode()])
                    self.assertEqual(odbc.in_pieces(sql).decode(), value)
                    # the catalog's octet length holds it too
                    column = [r for r in self.c.cursor().columns(table=name) if r.column_name.lower() == "v"] or \
                        [r for r in self.c.cursor().columns(table=name.upper()) if r.column_name.lower() == "v"]
                    self.assertEqual(len(column), 1)
                    octet_length = next(x for x in (column[0].char_octet_length, column[0].buffer_length,
                                                    column[0].column_size) if x is not None)
                    self.assertGreaterEqual(octet_length, len(value.encode()))
                    self.c.execute(f"drop table {name}")
        finally:
            odbc.close()

    def test_text_longer_than_its_column_is_refused(self):
        varying, _ = TEXT_TYPES[ROAD.dialect]
        name = self.table([("v", varying.format(7))])
        with self.assertRaises(pyodbc.Error):
            self.c.execute(f"insert into {name} values (?, ?)", 1, "t\u00ebstings")
        self.assertEqual(self.c.execute(f"select count(*) from {name}").fetchval(), 0)

    def test_nul_inside_a_text_parameter_is_kept_or_refused(self):
        varying, _ = TEXT_TYPES[ROAD.dialect]
        name = self.table([("v", varying.format(20))])
        for k, value in enumerate(["a\0b", "\0tail", "x\0\0y"]):
            with self.subTest(value=value):
                try:
                    self.c.execute(f"insert into {name} values (?, ?)", k, value)
                except pyodbc.Error:
                    stored = self.c.execute(f"select count(*) from {name} where k = ?", k).fetchval()
                    self.assertEqual(stored, 0, "refused, yet a row was stored")
                    continue
                self.assertEqual(self.c.execute(f"select v from {name} where k = ?", k).fetchval(), value)

    def test_long_text_type_keeps_every_character(self):
        # PROGRESS has one character type: a LONG VARCHAR is its longest CHARACTER, never one cut at 255
        self.dialect_only("progress")
        name = self.table([("v", "long varchar")])
        value = "\u00e9" * 300 + "end"
        self.c.execute(f"insert into {name} values (?, ?)", 1, value)
        self.assertEqual(self.c.execute(f"select v from {name}").fetchval(), value)
        column = list(self.c.cursor().columns(table=name))
        self.assertEqual(column[-1].column_size, 32767)
        with self.assertRaises(pyodbc.Error):
            self.c.execute(f"insert into {name} values (?, ?)", 2, "x" * 32768)

    # ------------------------------------------------------------------------------------------ numbers

    def test_widest_decimal_of_the_type_information(self):
        info = [r for r in self.c.cursor().getTypeInfo(pyodbc.SQL_DECIMAL)] or \
            [r for r in self.c.cursor().getTypeInfo(pyodbc.SQL_NUMERIC)]
        self.assertTrue(info)
        widest = max(r.column_size for r in info)
        type_name = next(r.type_name for r in info if r.column_size == widest)
        full = min(widest, max(r.maximum_scale or 0 for r in info))
        digits = ("1234567890" * 6)[:widest]
        cur = self.c.cursor()
        # zero scale, a scale between, and the widest scale the type information allows
        for scale in sorted({0, min(10, full), full}):
            with self.subTest(scale=scale):
                name = self.table([("v", f"{type_name}({widest},{scale})")])

                def at(d):
                    whole = d[:widest - scale] or "0"
                    return whole + ("." + d[widest - scale:] if scale else "")
                values = [D(at("9" * widest)), D("-" + at("9" * widest)), D(at(digits)), D("-" + at(digits)),
                          D(at("0" * (widest - 1) + "1")), D(0)]
                for k, v in enumerate(values):
                    cur.execute(f"insert into {name} values (?, ?)", k, v)
                got = [r[0] for r in cur.execute(f"select v from {name} order by k")]
                self.assertEqual(got, values)
                self.assertEqual([r[0] for r in cur.execute(f"select k from {name} order by v")], [1, 3, 5, 4, 2, 0])
                # one digit more than the type holds is refused
                if scale < widest:
                    with self.assertRaises(pyodbc.Error):
                        cur.execute(f"insert into {name} values (?, ?)", 9, D("9" * (widest - scale + 1)))
                    self.assertEqual(cur.execute(f"select count(*) from {name} where k = 9").fetchval(), 0)

    # ------------------------------------------------------------------------------------------ concatenation

    def test_concatenation(self):
        varying, _ = TEXT_TYPES[ROAD.dialect]
        name = self.table([("a", varying.format(10)), ("b", varying.format(10))])
        self.c.execute(f"insert into {name} values (?, ?, ?)", 1, "1", "300")
        cur = self.c.cursor()
        if ROAD.dialect != "progress":  # the PROGRESS driver has no CONCAT escape
            self.assertEqual(cur.execute(f"select {{fn CONCAT(a, b)}} from {name}").fetchval(), "1300")
        if ROAD.dialect in ("sybase", "ingres", "progress"):
            # these databases joined character values with "+"
            self.assertEqual(cur.execute(f"select a + b from {name}").fetchval(), "1300")
            self.assertEqual(cur.execute(f"select '1' + '300' from {name}").fetchval(), "1300")
            self.assertEqual(cur.execute(f"select a + 'x' + b from {name}").fetchval(), "1x300")
        if ROAD.dialect != "sybase":
            self.assertEqual(cur.execute(f"select a || b from {name}").fetchval(), "1300")
        if ROAD.dialect == "oracle":
            # Oracle's || takes a NULL as empty text
            self.assertEqual(cur.execute(f"select a || NULL from {name}").fetchval(), "1")
            self.assertEqual(cur.execute(f"select {{fn CONCAT(a, NULL)}} from {name}").fetchval(), "1")

    # ------------------------------------------------------------------------------------------ Oracle's SQL

    def test_oracle_comments_are_remarks_and_national_literals_are_text(self):
        self.dialect_only("oracle")
        name = self.table([("v", "varchar2(10)")])
        self.c.execute(f"comment on table {name} is 'A table'")
        self.c.execute(f"comment on column {name}.v is 'A column'")
        with pyodbc.connect(ROAD.connect_text + ";CatalogOptions=1", autocommit=True) as c:
            self.assertEqual([r.remarks for r in c.cursor().tables(table=name.upper())], ["A table"])
            remarks = {r.column_name: r.remarks for r in c.cursor().columns(table=name.upper())}
            self.assertEqual(remarks, {"K": None, "V": "A column"})
        self.c.execute(f"insert into {name} values (?, N'n\u00e4')", 1)
        self.assertEqual(self.c.execute(f"select v || NULL from {name} where v = N'n\u00e4'").fetchval(), "n\u00e4")

    def test_oracle_hierarchical_query(self):
        self.dialect_only("oracle")
        name = self.table([("boss", "number(5)"), ("who", "varchar2(10)")])
        cur = self.c.cursor()
        cur.executemany(f"insert into {name} values (?, ?, ?)",
                        [(1, None, "king"), (2, 1, "jones"), (3, 2, "scott"), (4, 1, "blake"), (5, 3, "adams"),
                         (6, 4, "allen"), (7, None, "other")])
        # each row before its children, LEVEL counting from the root; WHERE filters the hierarchy's rows
        rows = cur.execute(f"select level, who from {name} start with who = ? "
                           f"connect by prior k = boss", "king").fetchall()
        self.assertEqual([(int(level), who) for level, who in rows],
                         [(1, "king"), (2, "jones"), (3, "scott"), (4, "adams"), (2, "blake"), (3, "allen")])
        rows = cur.execute(f"select lpad(' ', 2 * (level - 1)) || who from {name} where who <> 'scott' "
                           f"connect by boss = prior k and level <= 2 start with boss is null order by 1").fetchall()
        self.assertEqual([r[0] for r in rows], ["  blake", "  jones", "king", "other"])
        rows = cur.execute(f"select * from {name} start with k = ? connect by prior k = boss", 4).fetchall()
        self.assertEqual([tuple(r) for r in rows], [(4, 1, "blake"), (6, 4, "allen")])
        # a loop in the data is the database's error, never an endless query
        cur.execute(f"update {name} set boss = 5 where k = 2")
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute(f"select who from {name} start with k = 2 connect by prior k = boss").fetchall()
        self.assertIn("ORA-01436", str(e.exception))
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute(f"select who from {name} a, {name} b connect by prior a.k = a.boss")
        self.assertIn("ORA-01437", str(e.exception))

    def test_oracle_alter_table_modify(self):
        self.dialect_only("oracle")
        name = self.table([("who", "varchar2(10) not null"), ("pay", "number(7,2)"), ("note", "varchar2(5)")])
        cur = self.c.cursor()
        cur.execute(f"create index {name}_who on {name} (who)")
        cur.execute(f"insert into {name} values (?, ?, ?, ?)", 1, "king", D("50000.25"), None)
        cur.execute(f"insert into {name} values (?, ?, ?, ?)", 2, "sc\u00f6tt", D("-3000.5"), "abc")
        # wider columns keep every row, value and index; the column reads as declared now
        cur.execute(f"alter table {name} modify (who varchar2(40), pay number(12,4))")
        cur.execute(f"alter table {name} modify note varchar2(3) default 'n/a'")
        self.assertEqual([tuple(r) for r in cur.execute(f"select k, who, pay, note from {name} order by k")],
                         [(1, "king", D("50000.25"), None),
                          (2, "sc\u00f6tt", D("-3000.5"), "abc")])
        # the catalog describes the columns as a table created with those types
        same = self.table([("who", "varchar2(40) not null"), ("pay", "number(12,4)"), ("note", "varchar2(3)")])

        def described(table):
            return [(r.column_name, r.type_name, r.column_size, r.decimal_digits, r.nullable)
                    for r in self.c.cursor().columns(table=table.upper())]
        self.assertEqual(described(name), described(same))
        self.assertEqual([r.index_name for r in cur.statistics(table=name.upper()) if r.index_name],
                         [f"{name}_WHO".upper()])
        cur.execute(f"insert into {name} (k, who, pay) values (?, ?, ?)", 3, "x" * 40, D("12345678.1234"))
        self.assertEqual(cur.execute(f"select note from {name} where k = 3").fetchval(), "n/a")
        # a change that would cut a stored value is refused, and nothing changes
        for change, error in [("who varchar2(5)", "ORA-01441"), ("pay number(5,2)", "ORA-01440"),
                              ("who number", "ORA-01439"), ("note not null", "ORA-02296"), ("nothing number", "ORA-00904")]:
            with self.subTest(change=change):
                with self.assertRaises(pyodbc.Error) as e:
                    cur.execute(f"alter table {name} modify ({change})")
                self.assertIn(error, str(e.exception))
        self.assertEqual(cur.execute(f"select count(*), max(who) from {name}").fetchone()[0], 3)
        with self.assertRaises(pyodbc.Error):
            cur.execute(f"insert into {name} (k, who) values (?, ?)", 4, "y" * 41)

    def test_oracle_alter_table_modify_keeps_the_tables_triggers(self):
        """A table with triggers of its own is rebuilt with them: the rebuild fires none, and they fire after."""
        self.dialect_only("oracle")
        name = self.table([("v", "varchar2(5)")])
        log = self.table([("what", "varchar2(20)")])
        cur = self.c.cursor()
        cur.execute(f"create trigger {name}_ins after insert on {name} "
                    f"begin insert into {log} values (new.k, 'ins ' || new.v); end")
        cur.execute(f"create trigger {name}_del before delete on {name} "
                    f"begin insert into {log} values (old.k, 'del'); delete from {log} where what = 'gone'; end")
        cur.execute(f"insert into {name} values (1, 'a')")
        cur.execute(f"insert into {log} values (0, 'gone')")
        cur.execute(f"alter table {name} modify (v varchar2(12) default 'dflt')")
        self.assertEqual([tuple(r) for r in cur.execute(f"select k, what from {log} order by k, what")],
                         [(0, "gone"), (1, "ins a")])  # the rebuild fired nothing
        cur.execute(f"insert into {name} (k) values (2)")
        cur.execute(f"insert into {name} values (3, 'twelve chars')")
        cur.execute(f"delete from {name} where k = 1")
        self.assertEqual([tuple(r) for r in cur.execute(f"select k, what from {log} order by k, what")],
                         [(1, "del"), (1, "ins a"), (2, "ins dflt"), (3, "ins twelve chars")])
        # a refused change keeps the triggers too
        with self.assertRaises(pyodbc.Error):
            cur.execute(f"alter table {name} modify (v varchar2(2))")
        cur.execute(f"insert into {name} values (4, 'x')")
        self.assertEqual(cur.execute(f"select what from {log} where k = 4").fetchval(), "ins x")

    # ------------------------------------------------------------------------------------------ batches

    def test_transact_sql_batch_runs_each_statement(self):
        self.dialect_only("sybase")
        name = self.table([("v", "varchar(10)")])
        for batch in [f"select 1 select 2", "select 1; select 2", "select 1\nselect 2",
                      f"insert into {name} values (1, 'a')\nselect v from {name}\nselect 2"]:
            with self.subTest(batch=batch):
                cur = self.c.cursor()
                cur.execute(batch)
                results = []
                while True:
                    if cur.description:
                        results.append([tuple(r) for r in cur.fetchall()])
                    if not cur.nextset():
                        break
                expected = [[(1,)], [(2,)]] if "insert" not in batch else [[("a",)], [(2,)]]
                self.assertEqual(results, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
