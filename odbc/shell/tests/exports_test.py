"""What each of the eight driver libraries exports, and what its SQLGetFunctions answers through the Driver Manager.

For every driver: `nm -D` of the built library lists exactly the names of its export list (the .exports file
beside its CMakeLists.txt), that list is the driver's set of ODBC entry points below plus ConfigDSN, and a
connection made through unixODBC answers SQLGetFunctions (SQL_API_ODBC3_ALL_FUNCTIONS, and each function on its
own) with exactly the entry points the library exports.

Usage: exports_test.py <source-dir> <build-lib-dir> <zvdbadmin> [unittest arguments]
"""
import atexit
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
LIB_DIR = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, os.path.join(SOURCE_DIR, "odbc", "conformance"))
import roads  # noqa: E402

# The ODBC entry points of the driver shell with their SQL_API_ numbers.
ENTRY_POINTS = {
    "SQLAllocHandle": 1001, "SQLFreeHandle": 1006, "SQLDriverConnect": 41, "SQLEndTran": 1005, "SQLError": 10,
    "SQLGetDiagField": 1010, "SQLGetDiagRec": 1011, "SQLBindCol": 4, "SQLBindParameter": 72,
    "SQLBulkOperations": 24, "SQLCancel": 5, "SQLCloseCursor": 1003, "SQLColAttribute": 6,
    "SQLColumnPrivileges": 56, "SQLColumns": 40, "SQLDescribeCol": 8, "SQLDescribeParam": 58,
    "SQLExecDirect": 11, "SQLExecute": 12, "SQLExtendedFetch": 59, "SQLFetch": 13, "SQLFetchScroll": 1021,
    "SQLForeignKeys": 60, "SQLFreeStmt": 16, "SQLGetCursorName": 17, "SQLGetData": 43, "SQLGetStmtAttr": 1014,
    "SQLGetTypeInfo": 47, "SQLMoreResults": 61, "SQLNumParams": 63, "SQLNumResultCols": 18, "SQLParamData": 48,
    "SQLPrepare": 19, "SQLPrimaryKeys": 65, "SQLProcedureColumns": 66, "SQLProcedures": 67, "SQLPutData": 49,
    "SQLRowCount": 20, "SQLSetCursorName": 21, "SQLSetPos": 68, "SQLSetScrollOptions": 69,
    "SQLSetStmtAttr": 1020, "SQLSpecialColumns": 52, "SQLStatistics": 53, "SQLTablePrivileges": 70,
    "SQLTables": 54, "SQLBrowseConnect": 55, "SQLConnect": 7, "SQLDisconnect": 9, "SQLGetConnectAttr": 1007,
    "SQLGetFunctions": 44, "SQLGetInfo": 45, "SQLNativeSql": 62, "SQLSetConnectAttr": 1016,
    "SQLGetEnvAttr": 1012, "SQLSetEnvAttr": 1019, "SQLGetDescField": 1008, "SQLGetDescRec": 1009,
    "SQLSetDescField": 1017, "SQLSetDescRec": 1018, "SQLCopyDesc": 1004,
}

# Each driver's library, the folder of its export list, the entry points it leaves out and the functions of its
# own that its client library calls back.
DRIVERS = {
    "drvamber": ("oracle", (), ("formatParameter", "formatCursorParameter")),
    "drvbasalt": ("oracle", (), ("or7Sleep", "formatParameter", "formatCursorParameter")),
    "drvcoral": ("sybase", ("SQLDescribeParam", "SQLGetFunctions"), ()),
    "drvdune": ("sqlserver", ("SQLDescribeParam", "SQLGetFunctions"), ()),
    "drvember": ("ingres", ("SQLColumnPrivileges", "SQLDescribeParam", "SQLForeignKeys", "SQLPrimaryKeys",
                            "SQLTablePrivileges"), ("sqlca", "Oinggetdatafunc", "Oingputdatafunc")),
    "drvflint": ("ingres", ("SQLColumnPrivileges", "SQLDescribeParam", "SQLForeignKeys", "SQLPrimaryKeys",
                            "SQLTablePrivileges"), ("Oinggetdatafunc", "Oingputdatafunc")),
    "drvgarnet": ("sqlbase", ("SQLDescribeParam", "SQLProcedureColumns"), ()),
    # The PROGRESS driver answers no SQLPrimaryKeys or SQLSpecialColumns (its catalog functions are SQLTables,
    # SQLStatistics, SQLColumns and SQLGetTypeInfo) and reports them unsupported: it does not export them either.
    "drvhazel": ("progress", ("SQLBrowseConnect", "SQLBulkOperations", "SQLColumnPrivileges", "SQLDescribeParam",
                              "SQLForeignKeys", "SQLProcedureColumns", "SQLProcedures", "SQLTablePrivileges",
                              "SQLPrimaryKeys", "SQLSpecialColumns"), ()),
}
COUNTS = {"drvamber": 61, "drvbasalt": 61, "drvcoral": 59, "drvdune": 59, "drvember": 56, "drvflint": 56,
          "drvgarnet": 59, "drvhazel": 51}


def read_export_list(path):
    names = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


def library_exports(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # Version nodes of the script (type A) are not functions.
        if len(parts) == 3 and parts[1] != "A":
            names.add(parts[2].split("@", 1)[0])
    return names


class ExportLists(unittest.TestCase):
    def test_each_library_exports_exactly_its_list(self):
        for name, (folder, left_out, own) in DRIVERS.items():
            with self.subTest(driver=name):
                listed = read_export_list(os.path.join(SOURCE_DIR, "odbc", folder, name + ".exports"))
                self.assertEqual(len(listed), len(set(listed)), "a name is listed twice")
                expected = {f for f in ENTRY_POINTS if f not in left_out} | {"ConfigDSN"} | set(own)
                self.assertEqual(set(listed), expected)
                self.assertEqual(len([f for f in listed if f in ENTRY_POINTS]), COUNTS[name])
                self.assertEqual(library_exports(os.path.join(LIB_DIR, f"lib{name}.so")), set(listed))


SQL_HANDLE_ENV, SQL_HANDLE_DBC = 1, 2
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_API_ODBC3_ALL_FUNCTIONS, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE = 999, 250


class DriverManagerAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="zv-exports-")
        atexit.register(shutil.rmtree, cls.scratch, ignore_errors=True)
        os.environ.update(roads.build(LIB_DIR, ADMIN, cls.scratch))
        cls.odbc = ctypes.CDLL("libodbc.so.2")

    # Functions a data source's setting switches on: (the setting, the functions). Connected without it, the
    # driver reports exactly these unsupported although it exports them.
    SWITCHED = {"oracle8": ("EDP=1", {"SQLDescribeParam"}), "oracle7": ("EDP=1", {"SQLDescribeParam"})}

    def connect(self, road, extra=""):
        odbc = self.odbc
        env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
        self.assertIn(odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env)), (0, 1))
        self.addCleanup(odbc.SQLFreeHandle, SQL_HANDLE_ENV, env)
        odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, ctypes.c_void_p(SQL_OV_ODBC3), 0)
        self.assertIn(odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc)), (0, 1))
        self.addCleanup(odbc.SQLFreeHandle, SQL_HANDLE_DBC, dbc)
        text = (road.connect_text + (";" + extra if extra else "")).encode()
        rc = odbc.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0)
        self.assertIn(rc, (0, 1), f"{road.key}: cannot connect")
        self.addCleanup(odbc.SQLDisconnect, dbc)
        return dbc

    def test_sql_get_functions_answers_what_the_library_exports(self):
        for road in roads.ROADS:
            setting, switched = self.SWITCHED.get(road.key, ("", set()))
            for extra in ([setting, ""] if setting else [""]):
                with self.subTest(road=road.key, setting=extra):
                    wrong = self.mismatches(road, extra)
                    if setting and not extra:
                        self.assertEqual(wrong, [f"{f} exported but reported unsupported" for f in sorted(switched)])
                    else:
                        self.assertFalse(wrong, f"{road.key}: {wrong}")

    def mismatches(self, road, extra):
        """What SQLGetFunctions through the Driver Manager answers otherwise than the library exports."""
        exported = library_exports(os.path.join(LIB_DIR, road.library))
        dbc = self.connect(road, extra)
        bitmap = (ctypes.c_ushort * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE)()
        self.assertEqual(self.odbc.SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), 0)
        wrong = []
        for function, api in ENTRY_POINTS.items():
            one = ctypes.c_ushort(7)
            self.assertEqual(self.odbc.SQLGetFunctions(dbc, api, ctypes.byref(one)), 0)
            reported = bool(bitmap[api >> 4] & (1 << (api & 15)))
            self.assertEqual(one.value, int(reported), function)
            # The Driver Manager answers SQLGetFunctions itself for a driver that has none.
            expected = function in exported or function == "SQLGetFunctions"
            if reported != expected:
                wrong.append(f"{function} {'' if expected else 'not '}exported but reported "
                             f"{'' if reported else 'un'}supported")
        return wrong


if __name__ == "__main__":
    unittest.main()
