"""One text executed again on every road: a statement prepared once and executed again after its table changed is
described as its result is now, whatever road its execution takes through the driver.

Each case runs one scenario: the same columns again, the table dropped and made again with another type in a
column, the same type at another length, ALTER TABLE ... ADD, and the same columns once more. After each execution
the names, types and sizes of the result and its values must be those a fresh statement of the same text gives, and
the values are read by that description (a new integer column is no string; an added column is returned). The cases
(CASES) are the roads an execution takes:

- pyodbc with a parameter (it prepares once, then calls SQLExecute and describes the result after each execution);
  every case keeps two statements of its text, the second run after the first has met the change;
- a statement without parameters prepared once through the Driver Manager and executed again, forward only, and
  with a keyset or a static cursor (a road without the kind gets the one its driver puts in its place, with the
  same result);
- on OpenIngres, the data-source options that run a query as a select loop (EnableSelectLoop) or as a repeated
  query (RepeatedSelects with a repeated cache, with and without ValueReplacement); other roads skip those.

Usage: rerun_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import ctypes
import ctypes.util
import decimal
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-rerun-")
TYPES = roads.TYPES[ROAD.dialect]
SHORT_TEXT = TYPES["text"].replace("200", "30")

import pyodbc  # noqa: E402  (after the road's environment is set: pyodbc reads it at import)

pyodbc.pooling = False

SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC = 0, 1, 3


class PyodbcClient:
    """pyodbc on its own connection: two cursors each prepare the text with its marker once and execute it
    again."""

    def __init__(self, keywords):
        self.con = pyodbc.connect(ROAD.connect_text + keywords, autocommit=True)
        self.kept = [self.con.cursor(), self.con.cursor()]

    def close(self):
        self.con.close()

    def ddl(self, sql):
        self.con.cursor().execute(sql)

    def insert(self, row):
        self.con.cursor().execute("INSERT INTO remade VALUES (?, ?)", *row)

    @staticmethod
    def result(cursor):
        """Name, Python type and column size of each result column; the rows."""
        return ([(d[0].lower(), d[1], d[3]) for d in cursor.description], [tuple(r) for r in cursor.fetchall()])

    def run(self, key, twin):
        cursor = self.kept[twin]
        cursor.execute("SELECT * FROM remade WHERE id = ?", key)
        return self.result(cursor)

    def fresh(self, key):
        c = self.con.cursor()
        c.execute("SELECT * FROM remade WHERE id = ?", key)
        return self.result(c)


class Odbc:
    """unixODBC called directly, for what pyodbc never does: SQLPrepare of a text without parameters once, then
    SQLExecute again and again, with the cursor type a case asks for."""
    SQL_NTS, SQL_C_CHAR, SQL_ATTR_CURSOR_TYPE = -3, 1, 6
    SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA = 0, 1, 100
    # The Python type of each SQL type a road describes
    PYTHON_TYPE = {1: str, 12: str, -1: str, -8: str, -9: str, -10: str, 4: int, 5: int, -5: int, -6: int,
                   2: decimal.Decimal, 3: decimal.Decimal, 6: float, 7: float, 8: float}

    def __init__(self, connect_text):
        lib = ctypes.CDLL(ctypes.util.find_library("odbc") or "libodbc.so.2")
        self.lib = lib
        p, short, ushort = ctypes.c_void_p, ctypes.c_short, ctypes.c_ushort
        lib.SQLAllocHandle.argtypes = [short, p, ctypes.POINTER(p)]
        lib.SQLSetEnvAttr.argtypes = [p, ctypes.c_int, p, ctypes.c_int]
        lib.SQLSetStmtAttr.argtypes = [p, ctypes.c_int, p, ctypes.c_int]
        lib.SQLGetStmtAttr.argtypes = [p, ctypes.c_int, p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        lib.SQLDriverConnect.argtypes = [p, p, ctypes.c_char_p, short, p, short, p, ushort]
        lib.SQLExecDirect.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
        lib.SQLPrepare.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
        lib.SQLExecute.argtypes = [p]
        lib.SQLNumResultCols.argtypes = [p, ctypes.POINTER(short)]
        lib.SQLDescribeCol.argtypes = [p, ushort, ctypes.c_char_p, short, ctypes.POINTER(short),
                                       ctypes.POINTER(short), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(short),
                                       ctypes.POINTER(short)]
        lib.SQLGetData.argtypes = [p, ushort, short, p, ctypes.c_long, ctypes.POINTER(ctypes.c_long)]
        lib.SQLFetch.argtypes = [p]
        lib.SQLFreeStmt.argtypes = [p, ushort]
        lib.SQLGetDiagRec.argtypes = [short, p, short, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                      ctypes.c_char_p, short, ctypes.POINTER(short)]
        lib.SQLDisconnect.argtypes = [p]
        lib.SQLFreeHandle.argtypes = [short, p]
        self.env, self.dbc = p(), p()
        self.check(lib.SQLAllocHandle(1, None, ctypes.byref(self.env)), "env")
        self.check(lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0), "version")
        self.check(lib.SQLAllocHandle(2, self.env, ctypes.byref(self.dbc)), "dbc")
        self.check(lib.SQLDriverConnect(self.dbc, None, connect_text.encode(), self.SQL_NTS, None, 0, None, 0),
                   "connect", 2, self.dbc)

    def close(self):
        self.lib.SQLDisconnect(self.dbc)
        self.lib.SQLFreeHandle(2, self.dbc)
        self.lib.SQLFreeHandle(1, self.env)

    def diagnostic(self, kind, handle):
        state, text, native, length = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512), \
            ctypes.c_int(0), ctypes.c_short(0)
        if self.lib.SQLGetDiagRec(kind, handle, 1, state, ctypes.byref(native), text, len(text),
                                  ctypes.byref(length)) not in (self.SQL_SUCCESS, self.SQL_SUCCESS_WITH_INFO):
            return ""
        return f"[{state.value.decode()}] {text.value.decode(errors='replace')}"

    def check(self, rc, what, kind=3, handle=None):
        if rc not in (self.SQL_SUCCESS, self.SQL_SUCCESS_WITH_INFO):
            raise AssertionError(f"{what}: return code {rc} {self.diagnostic(kind, handle) if handle else ''}")

    def statement(self, cursor_type=SQL_CURSOR_FORWARD_ONLY):
        stmt = ctypes.c_void_p()
        self.check(self.lib.SQLAllocHandle(3, self.dbc, ctypes.byref(stmt)), "statement", 2, self.dbc)
        if cursor_type != SQL_CURSOR_FORWARD_ONLY:
            given = ctypes.c_ulong(0)
            if self.lib.SQLSetStmtAttr(stmt, self.SQL_ATTR_CURSOR_TYPE, ctypes.c_void_p(cursor_type), 0) not in \
                    (self.SQL_SUCCESS, self.SQL_SUCCESS_WITH_INFO) or \
                    self.lib.SQLGetStmtAttr(stmt, self.SQL_ATTR_CURSOR_TYPE, ctypes.byref(given), 0, None) != 0 or \
                    given.value != cursor_type:
                self.lib.SQLFreeHandle(3, stmt)
                raise unittest.SkipTest(f"{ROAD.key}: the road has no cursor of type {cursor_type}")
        return stmt

    def direct(self, sql):
        stmt = self.statement()
        try:
            self.check(self.lib.SQLExecDirect(stmt, sql.encode(), self.SQL_NTS), sql, 3, stmt)
        finally:
            self.lib.SQLFreeHandle(3, stmt)

    def result(self, stmt):
        """Name, Python type and column size of each result column, as SQLDescribeCol gives them; the rows, each
        value read as text and made the Python value of its described type."""
        count = ctypes.c_short(0)
        self.check(self.lib.SQLNumResultCols(stmt, ctypes.byref(count)), "columns", 3, stmt)
        described = []
        for col in range(1, count.value + 1):
            name, name_length = ctypes.create_string_buffer(128), ctypes.c_short(0)
            sql_type, digits, nullable, size = ctypes.c_short(0), ctypes.c_short(0), ctypes.c_short(0), \
                ctypes.c_ulong(0)
            self.check(self.lib.SQLDescribeCol(stmt, col, name, len(name), ctypes.byref(name_length),
                                               ctypes.byref(sql_type), ctypes.byref(size), ctypes.byref(digits),
                                               ctypes.byref(nullable)), "describe", 3, stmt)
            python_type = self.PYTHON_TYPE.get(sql_type.value)
            assert python_type, f"column {col} is described with SQL type {sql_type.value}"
            described.append((name.value.decode().lower(), python_type, size.value))
        rows = []
        while True:
            rc = self.lib.SQLFetch(stmt)
            if rc == self.SQL_NO_DATA:
                break
            self.check(rc, "fetch", 3, stmt)
            row = []
            for col, (_, python_type, _) in enumerate(described, 1):
                buf, ind = ctypes.create_string_buffer(512), ctypes.c_long(0)
                self.check(self.lib.SQLGetData(stmt, col, self.SQL_C_CHAR, buf, len(buf), ctypes.byref(ind)),
                           f"value of column {col}", 3, stmt)
                text = buf.value.decode()
                # a decimal column holding a whole number is read as the number it is
                row.append(None if ind.value == -1 else python_type(decimal.Decimal(text)) if python_type is int
                           else python_type(text))
            rows.append(tuple(row))
        self.lib.SQLFreeStmt(stmt, 0)  # SQL_CLOSE: the statement stays prepared
        return described, rows


class PreparedClient:
    """A text without parameters (the key written into it) prepared once through the Driver Manager for each key
    on two statements of the case's cursor type, and executed again."""

    def __init__(self, keywords, cursor_type):
        self.odbc = Odbc(ROAD.connect_text + keywords)
        self.cursor_type = cursor_type
        self.kept = {}

    def close(self):
        for stmt in self.kept.values():
            self.odbc.lib.SQLFreeHandle(3, stmt)
        self.odbc.close()

    def ddl(self, sql):
        self.odbc.direct(sql)

    def insert(self, row):
        values = ", ".join("NULL" if v is None else str(v) if isinstance(v, int) else "'" + v.replace("'", "''") + "'"
                           for v in row)
        self.odbc.direct(f"INSERT INTO remade VALUES ({values})")

    def run(self, key, twin):
        stmt = self.kept.get((key, twin))
        if stmt is None:
            stmt = self.kept[key, twin] = self.odbc.statement(self.cursor_type)
            sql = f"SELECT * FROM remade WHERE id = {key}"
            self.odbc.check(self.odbc.lib.SQLPrepare(stmt, sql.encode(), Odbc.SQL_NTS), sql, 3, stmt)
        self.odbc.check(self.odbc.lib.SQLExecute(stmt), "execute", 3, stmt)
        return self.odbc.result(stmt)

    def fresh(self, key):
        stmt = self.odbc.statement(self.cursor_type)
        try:
            sql = f"SELECT * FROM remade WHERE id = {key}"
            self.odbc.check(self.odbc.lib.SQLExecDirect(stmt, sql.encode(), Odbc.SQL_NTS), sql, 3, stmt)
            return self.odbc.result(stmt)
        finally:
            self.odbc.lib.SQLFreeHandle(3, stmt)


# Each case: the client that runs the text, and the connection string's extra keywords on each dialect; a case
# with keywords for some dialects only runs on those (the others have no such option).
SCROLLABLE = {dialect: "" for dialect in roads.TYPES} | {"oracle": ";EnableScrollableCursors=1"}
CASES = {
    "parameter": (PyodbcClient, {dialect: "" for dialect in roads.TYPES}),
    "no_parameter": (lambda k: PreparedClient(k, SQL_CURSOR_FORWARD_ONLY), {dialect: "" for dialect in roads.TYPES}),
    "keyset_cursor": (lambda k: PreparedClient(k, SQL_CURSOR_KEYSET_DRIVEN), SCROLLABLE),
    "static_cursor": (lambda k: PreparedClient(k, SQL_CURSOR_STATIC), SCROLLABLE),
    "select_loop": (lambda k: PreparedClient(k, SQL_CURSOR_FORWARD_ONLY), {"ingres": ";EnableSelectLoop=1"}),
    "repeated_select": (PyodbcClient, {"ingres": ";RepeatedCacheSize=10;RepeatedSelects=2"}),
    "repeated_select_of_literals": (lambda k: PreparedClient(k, SQL_CURSOR_FORWARD_ONLY),
                                    {"ingres": ";RepeatedCacheSize=10;RepeatedSelects=2;ValueReplacement=1"}),
}


def drop_table():
    """Drops the case's table, if it is there, on a connection of its own (the case's client is closed by then)."""
    con = pyodbc.connect(ROAD.connect_text, autocommit=True)
    try:
        con.cursor().execute("DROP TABLE remade")
    except pyodbc.Error:
        pass  # not made, or dropped by the case
    finally:
        con.close()


class StatementRunAgain(unittest.TestCase):
    def make(self, client, note_type, rows):
        if self.made:
            client.ddl("DROP TABLE remade")
        client.ddl(f"CREATE TABLE remade (id {TYPES['int']}, note {note_type})")
        self.made = True
        for row in rows:
            client.insert(row)

    def scenario(self, case):
        make_client, keywords = CASES[case]
        if ROAD.dialect not in keywords:
            self.skipTest(f"{ROAD.key}: the road has no such data-source option")
        self.addCleanup(drop_table)
        client = make_client(keywords[ROAD.dialect])
        self.addCleanup(client.close)
        self.run_again(client)

    def run_again(self, client):
        self.made = False

        def run(key):
            # two statements of one text, both prepared before the change: the second runs after the first has
            # met the change
            got = client.run(key, 0)
            self.assertEqual(got, client.fresh(key))
            self.assertEqual(client.run(key, 1), got, "the second statement of the text")
            return got

        self.make(client, TYPES["text"], [(1, "kept"), (2, None)])
        first = run(1)
        self.assertEqual([c[:2] for c in first[0]][1], ("note", str))
        self.assertEqual(first[0][1][2], 200)
        for _ in range(3):
            self.assertEqual(run(1), (first[0], [(1, "kept")]))
            self.assertEqual(run(2), (first[0], [(2, None)]))

        # another type in the same column
        self.make(client, TYPES["int"], [(1, 5)])
        now = run(1)
        self.assertEqual([c[0] for c in now[0]], ["id", "note"])
        self.assertIsNot(now[0][1][1], str, "the integer column is described as text")
        self.assertEqual([tuple(int(v) for v in r) for r in now[1]], [(1, 5)])

        # the same type at another length
        self.make(client, SHORT_TEXT, [(1, "longer")])
        now = run(1)
        self.assertEqual(now[0][1][:2], ("note", str))
        self.assertEqual(now[0][1][2], 30)
        self.assertEqual([(int(r[0]), r[1].rstrip()) for r in now[1]], [(1, "longer")])

        # one more column
        client.ddl(f"ALTER TABLE remade ADD more {TYPES['int']}")
        now = run(1)
        self.assertEqual([c[0] for c in now[0]], ["id", "note", "more"])
        self.assertEqual([(int(r[0]), r[1].rstrip(), r[2]) for r in now[1]], [(1, "longer", None)])

        # and the same columns again keep their description
        self.assertEqual(run(1), now)


for _case in CASES:
    setattr(StatementRunAgain, f"test_{_case}_run_again_is_described_as_its_result_is_now",
            lambda self, case=_case: self.scenario(case))


if __name__ == "__main__":
    unittest.main()
