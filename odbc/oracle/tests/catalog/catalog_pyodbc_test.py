"""The Oracle 8 driver's catalog functions through unixODBC and pyodbc against a scratch data folder: tables and
their types, columns with their ODBC types and sizes, statistics, primary and foreign keys, special columns,
procedures and their columns, privileges, database links as qualifiers, identifiers under
SQL_ATTR_METADATA_ID, and arguments that try to change the dictionary query.

Usage: catalog_pyodbc_test.py <libdrvamber.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-oracle-catalog-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DRIVER_NAME = "Oracle 8 (drvamber)"
FOLDER = os.path.join(SCRATCH, "data")


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


def run_sql(user, password, text):
    script = os.path.join(SCRATCH, user + ".sql")
    with open(script, "w") as f:
        f.write(text)
    admin("sql", FOLDER, user, script, stdin=password + "\n")


admin("init", FOLDER)
admin("adduser", FOLDER, "SCOTT", stdin="tiger\n")
admin("adduser", FOLDER, "ADAMS", stdin="wolf\n")
admin("adduser", FOLDER, "SYSTEM", "--dba", stdin="manager\n")
run_sql("SCOTT", "tiger", """\
CREATE TABLE dept(deptno NUMBER(2) PRIMARY KEY, dname VARCHAR2(14), loc VARCHAR2(13));
CREATE TABLE emp(empno NUMBER(4) PRIMARY KEY, ename VARCHAR2(10) NOT NULL, job CHAR(9), sal NUMBER(7,2), comm NUMBER, hiredate DATE, deptno NUMBER(2) REFERENCES dept(deptno) ON DELETE CASCADE, notes LONG, photo BLOB, code RAW(16), rate FLOAT);
CREATE UNIQUE INDEX emp_ename ON emp(ename);
CREATE INDEX emp_job_sal ON emp(job, sal);
CREATE TABLE bonus(empno NUMBER(4) REFERENCES emp(empno), amount NUMBER(9,2));
CREATE TABLE project(pno NUMBER(4), pdept NUMBER(2), lead NUMBER(4), PRIMARY KEY(pno, pdept));
CREATE TABLE assignment(pno NUMBER(4), pdept NUMBER(2), empno NUMBER(4), FOREIGN KEY(pno, pdept) REFERENCES project(pno, pdept) ON DELETE SET NULL);
CREATE TABLE emp_x(n NUMBER);
CREATE TABLE empax(n NUMBER);
CREATE VIEW emp_v AS SELECT empno, ename FROM emp;
CREATE PROCEDURE raise_sal(p_empno IN NUMBER, p_pct IN NUMBER, p_new OUT NUMBER, p_note IN OUT VARCHAR2) AS BEGIN p_new := p_pct * 2; p_note := p_note; END;
CREATE PROCEDURE ping AS BEGIN NULL; END;
""")
run_sql("ADAMS", "wolf", "CREATE TABLE salgrade(grade NUMBER, losal NUMBER);\nCREATE TABLE stamps(t TIMESTAMP);\n")
run_sql("SYSTEM", "manager", "CREATE TABLE help(topic VARCHAR2(50));\n")
admin("dict", FOLDER, "tab_comments", "SCOTT", "EMP", "Employees")
admin("dict", FOLDER, "col_comments", "SCOTT", "EMP", "ENAME", "Employee name")
admin("dict", FOLDER, "synonyms", "PUBLIC", "EMPLOYEES", "SCOTT", "EMP", "NULL")
admin("dict", FOLDER, "db_links", "PUBLIC", "LOOP", "loopback")
admin("dict", FOLDER, "privileges", "SCOTT", "ADAMS", "SCOTT", "EMP", "NULL", "SELECT", "NO")
admin("dict", FOLDER, "privileges", "SCOTT", "ADAMS", "SCOTT", "EMP", "SAL", "UPDATE", "YES")
admin("dict", FOLDER, "privileges", "SCOTT", "ADAMS", "SCOTT", "DEPT", "NULL", "INSERT", "NO")

with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"MAIN={FOLDER}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write(f"[ora]\nDriver={DRIVER_NAME}\nServerName=MAIN\nLogonID=scott\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)


def connect(extra="", user="SCOTT", password="tiger"):
    return pyodbc.connect(f"DSN=ora;UID={user};PWD={password};{extra}", autocommit=True)


def connect_dba(extra=""):
    """SYSTEM, a DBA, sees every owner's objects in the catalog; SCOTT sees only what he may reach, which
    odbc/conformance/catalog_reach_test.py checks."""
    return connect(extra, user="SYSTEM", password="manager")



SQL_ATTR_METADATA_ID = 10014


def rows_of(cursor):
    return [tuple(r) for r in cursor.fetchall()]


def names(cursor):
    return [d[0] for d in cursor.description]


class RawOdbc:
    """The ODBC calls pyodbc does not offer (privileges) and an ODBC 2 environment, through unixODBC directly."""
    SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
    SQL_NTS = -3

    def __init__(self, odbc_version=3, extra="", user="SCOTT", password="tiger"):
        self.lib = ctypes.CDLL("libodbc.so.2")
        self.env, self.dbc, self.stmt = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
        self.lib.SQLAllocHandle(self.SQL_HANDLE_ENV, None, ctypes.byref(self.env))
        self.lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(odbc_version), 0)
        self.lib.SQLAllocHandle(self.SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc))
        text = f"DSN=ora;UID={user};PWD={password};{extra}".encode()
        rc = self.lib.SQLDriverConnect(self.dbc, None, text, self.SQL_NTS, None, 0, None, 0)
        assert rc in (0, 1), self.diagnostic(self.SQL_HANDLE_DBC, self.dbc)
        self.lib.SQLAllocHandle(self.SQL_HANDLE_STMT, self.dbc, ctypes.byref(self.stmt))

    def close(self):
        self.lib.SQLFreeHandle(self.SQL_HANDLE_STMT, self.stmt)
        self.lib.SQLDisconnect(self.dbc)
        self.lib.SQLFreeHandle(self.SQL_HANDLE_DBC, self.dbc)
        self.lib.SQLFreeHandle(self.SQL_HANDLE_ENV, self.env)

    def diagnostic(self, kind=SQL_HANDLE_STMT, handle=None):
        state, text = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512)
        native, n = ctypes.c_int(), ctypes.c_short()
        self.lib.SQLGetDiagRec(kind, handle if handle is not None else self.stmt, 1, state, ctypes.byref(native),
                               text, 512, ctypes.byref(n))
        return state.value.decode(), text.value.decode()

    @staticmethod
    def arg(s):
        return (None, 0) if s is None else (s.encode(), len(s.encode()))

    def call(self, function, *texts):
        self.lib.SQLFreeStmt(self.stmt, 0)  # SQL_CLOSE
        args = [self.stmt]
        for t in texts:
            args.extend(self.arg(t))
        rc = getattr(self.lib, function)(*args)
        if rc not in (0, 1):
            raise RuntimeError(self.diagnostic())
        count = ctypes.c_short()
        self.lib.SQLNumResultCols(self.stmt, ctypes.byref(count))
        rows = []
        while self.lib.SQLFetch(self.stmt) in (0, 1):
            row = []
            for c in range(1, count.value + 1):
                buf, ind = ctypes.create_string_buffer(256), ctypes.c_long()
                self.lib.SQLGetData(self.stmt, c, 1, buf, 256, ctypes.byref(ind))
                row.append(None if ind.value == -1 else buf.value.decode())
            rows.append(tuple(row))
        return rows


class Tables(unittest.TestCase):
    def test_every_type_with_system_tables_and_the_odbc_order(self):
        with connect_dba() as c:
            cur = c.cursor().tables()
            self.assertEqual(names(cur), ["table_cat", "table_schem", "table_name", "table_type", "remarks"])
            got = [(r[1], r[2], r[3]) for r in rows_of(cur)]
        self.assertEqual(got, [
            ("PUBLIC", "EMPLOYEES", "SYNONYM"), ("SYSTEM", "HELP", "SYSTEM TABLE"), ("ADAMS", "SALGRADE", "TABLE"),
            ("ADAMS", "STAMPS", "TABLE"), ("SCOTT", "ASSIGNMENT", "TABLE"), ("SCOTT", "BONUS", "TABLE"),
            ("SCOTT", "DEPT", "TABLE"), ("SCOTT", "EMP", "TABLE"), ("SCOTT", "EMPAX", "TABLE"),
            ("SCOTT", "EMP_X", "TABLE"), ("SCOTT", "PROJECT", "TABLE"), ("SCOTT", "EMP_V", "VIEW")])

    def test_type_lists_owners_and_patterns(self):
        cases = [
            # (table types, schema, table) -> names
            (dict(tableType="'TABLE'", table="DEPT"), [("SCOTT", "DEPT", "TABLE")]),
            (dict(tableType="TABLE"), None),  # checked below: no SYS or SYSTEM owner
            (dict(tableType="'SYSTEM TABLE'"), [("SYSTEM", "HELP", "SYSTEM TABLE")]),
            (dict(tableType="'VIEW','SYNONYM'"), [("PUBLIC", "EMPLOYEES", "SYNONYM"), ("SCOTT", "EMP_V", "VIEW")]),
            (dict(schema=""), [("PUBLIC", "EMPLOYEES", "SYNONYM")]),  # no owner: PUBLIC
            (dict(schema="ADAMS"), [("ADAMS", "SALGRADE", "TABLE"), ("ADAMS", "STAMPS", "TABLE")]),
            (dict(schema="AD%", table="SAL_RADE"), [("ADAMS", "SALGRADE", "TABLE")]),
            (dict(table="EMP_X"), [("SCOTT", "EMPAX", "TABLE"), ("SCOTT", "EMP_X", "TABLE")]),
            (dict(table="EMP\\_X"), [("SCOTT", "EMP_X", "TABLE")]),  # the search-pattern escape
            (dict(table="emp"), []),  # dictionary names are upper case; patterns keep their case
            (dict(tableType="'ALIAS'"), []),
        ]
        with connect_dba() as c:
            cur = c.cursor()
            for args, want in cases:
                got = [(r[1], r[2], r[3]) for r in rows_of(cur.tables(**args))]
                if want is None:
                    self.assertTrue(got, args)
                    self.assertFalse([g for g in got if g[0] in ("SYS", "SYSTEM")], args)
                    self.assertEqual({g[2] for g in got}, {"TABLE"}, args)
                else:
                    self.assertEqual(got, want, args)

    def test_special_lists_of_catalogs_schemas_and_types(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual([r[0] for r in rows_of(cur.tables(catalog="%", schema="", table=""))], ["LOOP"])
            schemas = [r[1] for r in rows_of(cur.tables(catalog="", schema="%", table=""))]
            self.assertEqual(schemas, ["ADAMS", "SCOTT", "SYSTEM"])
            types = [r[3] for r in rows_of(cur.tables(catalog="", schema="", table="", tableType="%"))]
            self.assertEqual(types, ["SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"])

    def test_catalog_option_brings_remarks_and_synonyms_from_their_own_view(self):
        with connect_dba("CatalogOptions=1") as c:
            cur = c.cursor()
            self.assertEqual(rows_of(cur.tables(table="EMP")), [("", "SCOTT", "EMP", "TABLE", "Employees")])
            self.assertEqual([r[2:4] for r in rows_of(cur.tables(tableType="'SYNONYM'"))], [("EMPLOYEES", "SYNONYM")])
            self.assertEqual([r[2:4] for r in rows_of(cur.tables(table="EMP%"))],
                             [("EMPLOYEES", "SYNONYM"), ("EMP", "TABLE"), ("EMPAX", "TABLE"), ("EMP_X", "TABLE"),
                              ("EMP_V", "VIEW")])
            owners = [r[1] for r in rows_of(cur.tables(catalog="", schema="%", table=""))]
            self.assertEqual(owners, ["ADAMS", "PUBLIC", "SCOTT", "SYSTEM"])  # owners of catalog entries


class Columns(unittest.TestCase):
    def test_types_sizes_and_nullability_of_each_oracle_type(self):
        with connect() as c:
            cur = c.cursor().columns(table="EMP")
            self.assertEqual(len(cur.description), 18)
            got = [(r.column_name, r.data_type, r.type_name, r.column_size, r.buffer_length, r.decimal_digits,
                    r.num_prec_radix, r.nullable, r.sql_data_type, r.sql_datetime_sub, r.char_octet_length,
                    r.ordinal_position, r.is_nullable) for r in cur.fetchall()]
        # a character column's size counts its characters; its octet lengths are the bytes they may take (4 a
        # character)
        self.assertEqual(got, [
            ("EMPNO", 3, "NUMBER", 4, 6, 0, 10, 0, 3, None, None, 1, "NO"),
            ("ENAME", 12, "VARCHAR2", 10, 40, None, None, 0, 12, None, 40, 2, "NO"),
            ("JOB", 1, "CHAR", 9, 36, None, None, 1, 1, None, 36, 3, "YES"),
            ("SAL", 3, "NUMBER", 7, 9, 2, 10, 1, 3, None, None, 4, "YES"),
            ("COMM", 8, "NUMBER", 38, 8, None, 10, 1, 8, None, None, 5, "YES"),  # no precision nor scale
            ("HIREDATE", 93, "DATE", 19, 16, None, None, 1, 9, 3, None, 6, "YES"),
            ("DEPTNO", 3, "NUMBER", 2, 4, 0, 10, 1, 3, None, None, 7, "YES"),
            ("NOTES", -1, "LONG", 2147483647, 2147483647, None, None, 1, -1, None, 2147483647, 8, "YES"),
            ("PHOTO", -4, "BLOB", 2147483647, 2147483647, None, None, 1, -4, None, 2147483647, 9, "YES"),
            ("CODE", -3, "RAW", 16, 16, None, None, 1, -3, None, 16, 10, "YES"),
            ("RATE", 8, "NUMBER", 126, 8, None, 10, 1, 8, None, None, 11, "YES"),
        ])

    def test_a_described_column_has_the_size_the_catalog_gives(self):
        with connect() as c:
            listed = {r.column_name: r.column_size for r in c.cursor().columns(table="EMP")}
            cur = c.cursor().execute("SELECT empno, sal, comm, rate, code FROM emp")
            described = {d[0].upper(): d[3] for d in cur.description}  # SQLDescribeCol's column size
        self.assertEqual(described, {n: listed[n] for n in ("EMPNO", "SAL", "COMM", "RATE", "CODE")})
        self.assertEqual((described["RATE"], described["COMM"]), (126, 38))  # FLOAT; NUMBER without precision

    def test_patterns_order_and_remarks_with_the_catalog_option(self):
        with connect() as c:
            cur = c.cursor()
            got = [(r.table_name, r.column_name) for r in cur.columns(table="EMP%", column="%NO")]
            self.assertEqual(got, [("EMP", "EMPNO"), ("EMP", "DEPTNO"), ("EMP_V", "EMPNO")])
            self.assertEqual([r.column_name for r in cur.columns(table="EMP", column="E_NAME")], [])
        with connect("CO=1") as c:
            r = c.cursor().columns(table="EMP", column="ENAME").fetchone()
            self.assertEqual((r.remarks, r.column_name), ("Employee name", "ENAME"))

    def test_a_type_the_driver_does_not_know_fails_the_call_with_a_diagnostic(self):
        with connect_dba() as c:
            with self.assertRaises(pyodbc.Error) as e:
                c.cursor().columns(schema="ADAMS", table="STAMPS").fetchall()
            self.assertEqual(e.exception.args[0], "HY000")
            self.assertIn("Unexpected results returned from data dictionary", e.exception.args[1])

    def test_identifiers_with_metadata_id(self):
        with connect() as c:
            c.set_attr(SQL_ATTR_METADATA_ID, 1)
            cur = c.cursor()
            self.assertEqual(len(rows_of(cur.columns(table="emp"))), 11)  # unquoted: upper case
            self.assertEqual(rows_of(cur.columns(table='"emp"')), [])     # quoted: as written
            self.assertEqual([r[2] for r in rows_of(cur.tables(table="EMP_X"))], ["EMP_X"])  # "_" is no wild card


class Keys(unittest.TestCase):
    def test_statistics_unique_quick_and_order(self):
        with connect() as c:
            cur = c.cursor()
            got = [(r.non_unique, r.index_name, r.type, r.ordinal_position, r.column_name, r.asc_or_desc)
                   for r in cur.statistics("EMP", quick=False)]
            self.assertEqual(got, [
                (0, "EMP_ENAME", 3, 1, "ENAME", "A"), (0, "SQLITE_AUTOINDEX_EMP_1", 3, 1, "EMPNO", "A"),
                (1, "EMP_JOB_SAL", 3, 1, "JOB", "A"), (1, "EMP_JOB_SAL", 3, 2, "SAL", "A")])
            got = [(r.non_unique, r.index_name, r.type) for r in cur.statistics("EMP", unique=True, quick=True)]
            self.assertEqual(got, [(None, None, 0), (0, "EMP_ENAME", 3), (0, "SQLITE_AUTOINDEX_EMP_1", 3)])
            self.assertEqual(rows_of(cur.statistics("EMP", schema="ADAMS")), [])

    def test_primary_keys_in_key_order(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual(names(cur.primaryKeys("PROJECT")),
                             ["table_cat", "table_schem", "table_name", "column_name", "key_seq", "pk_name"])
            self.assertEqual(rows_of(cur.primaryKeys("PROJECT")),
                             [("", "SCOTT", "PROJECT", "PNO", 1, "PK_PROJECT"),
                              ("", "SCOTT", "PROJECT", "PDEPT", 2, "PK_PROJECT")])
            self.assertEqual(rows_of(cur.primaryKeys("PROJECT", schema="ADAMS")), [])
            self.assertEqual(rows_of(cur.primaryKeys("NO_SUCH_TABLE")), [])

    def test_foreign_keys_both_ways_and_their_delete_rules(self):
        with connect() as c:
            cur = c.cursor()
            got = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq, r.update_rule,
                    r.delete_rule, r.fk_name, r.pk_name, r.deferrability) for r in cur.foreignKeys(table="EMP")]
            self.assertEqual(got, [("EMP", "EMPNO", "BONUS", "EMPNO", 1, 3, 3, "FK_BONUS_0", "PK_EMP", 7)])
            got = [(r.pktable_name, r.pkcolumn_name, r.key_seq, r.delete_rule)
                   for r in cur.foreignKeys(foreignTable="ASSIGNMENT")]
            self.assertEqual(got, [("PROJECT", "PNO", 1, 2), ("PROJECT", "PDEPT", 2, 2)])  # SET NULL
            got = [(r.pktable_name, r.delete_rule) for r in cur.foreignKeys(foreignTable="EMP")]
            self.assertEqual(got, [("DEPT", 0)])  # CASCADE
            self.assertEqual(rows_of(cur.foreignKeys(table="DEPT", foreignTable="BONUS")), [])

    def test_foreign_keys_over_two_different_links_are_refused(self):
        with connect() as c:
            with self.assertRaises(pyodbc.Error) as e:
                c.cursor().foreignKeys(table="EMP", catalog="LOOP", foreignCatalog="OTHER").fetchall()
            self.assertEqual(e.exception.args[0], "HYC00")
            self.assertEqual(len(rows_of(c.cursor().foreignKeys(table="EMP", catalog="LOOP", foreignCatalog="loop"))), 1)

    def test_the_rowid_is_the_best_row_identifier(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual(rows_of(cur.rowIdColumns("EMP")), [(1, "ROWID", 12, "ROWID", 18, 18, None, 2)])
            self.assertEqual(rows_of(cur.rowIdColumns("EMP", schema="SCOTT")), [(1, "ROWID", 12, "ROWID", 18, 18, None, 2)])
            self.assertEqual(rows_of(cur.rowIdColumns("NO_SUCH_TABLE")), [])
            self.assertEqual(rows_of(cur.rowVerColumns("EMP")), [])


class Procedures(unittest.TestCase):
    def test_procedures_and_their_arguments(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual([(r.procedure_schem, r.procedure_name, r.procedure_type) for r in cur.procedures()],
                             [("SCOTT", "PING", 1), ("SCOTT", "RAISE_SAL", 1)])
            self.assertEqual([r.procedure_name for r in cur.procedures(procedure="R%")], ["RAISE_SAL"])
            got = [(r.procedure_name, r.column_name, r.column_type, r.data_type, r.type_name, r.column_size,
                    r.ordinal_position) for r in cur.procedureColumns()]
            self.assertEqual(got, [
                ("RAISE_SAL", "P_EMPNO", 1, 8, "NUMBER", 38, 1), ("RAISE_SAL", "P_PCT", 1, 8, "NUMBER", 38, 2),
                ("RAISE_SAL", "P_NEW", 4, 8, "NUMBER", 38, 3), ("RAISE_SAL", "P_NOTE", 2, 12, "VARCHAR2", 4000, 4)])
        for extra, size in (("", "4000"), ("SPCV=1", "999")):
            raw = RawOdbc(extra=extra)
            try:
                rows = raw.call("SQLProcedureColumns", None, None, "RAISE_SAL", "P_N%")
                self.assertEqual([(r[3], r[7]) for r in rows], [("P_NEW", "38"), ("P_NOTE", size)], extra)
            finally:
                raw.close()


class Privileges(unittest.TestCase):
    def test_table_and_column_privileges(self):
        raw = RawOdbc()
        try:
            self.assertEqual(raw.call("SQLTablePrivileges", None, None, "%"), [
                ("", "SCOTT", "DEPT", "SCOTT", "ADAMS", "INSERT", "NO"),
                ("", "SCOTT", "EMP", "SCOTT", "ADAMS", "SELECT", "NO")])
            self.assertEqual(raw.call("SQLColumnPrivileges", None, None, "EMP", "%"),
                             [("", "SCOTT", "EMP", "SAL", "SCOTT", "ADAMS", "UPDATE", "YES")])
            self.assertEqual(raw.call("SQLColumnPrivileges", None, "ADAMS", "EMP", "%"), [])
        finally:
            raw.close()

    def test_a_dba_session_ignoring_dba_privileges_reads_the_same_privileges(self):
        raw = RawOdbc(user="SYSTEM", password="manager", extra="IgnoreDBAPrivileges=1")
        try:
            self.assertEqual(raw.call("SQLTablePrivileges", None, "SCOTT", "EMP"),
                             [("", "SCOTT", "EMP", "SCOTT", "ADAMS", "SELECT", "NO")])
            self.assertEqual(raw.call("SQLColumnPrivileges", None, "SCOTT", "EMP", "%"),
                             [("", "SCOTT", "EMP", "SAL", "SCOTT", "ADAMS", "UPDATE", "YES")])
        finally:
            raw.close()

    def test_a_dba_session_reads_the_rights_of_owners_and_of_the_dba_role(self):
        # Every owner holds ALL on its own objects, every holder of the DBA role (SYSTEM) ALL on everyone's but
        # SYS's and SYSTEM's, with the right to grant it; the server keeps no other system privileges.
        raw = RawOdbc(user="SYSTEM", password="manager")
        try:
            self.assertEqual(sorted(raw.call("SQLTablePrivileges", None, "SCOTT", "EMP")), [
                ("", "SCOTT", "EMP", "SYS", "SCOTT", "ALL", "YES"),
                ("", "SCOTT", "EMP", "SYS", "SYSTEM", "ALL", "YES")])
            self.assertEqual(sorted(raw.call("SQLTablePrivileges", None, "ADAMS", "%")), [
                ("", "ADAMS", table, "SYS", grantee, "ALL", "YES")
                for table in ("SALGRADE", "STAMPS") for grantee in ("ADAMS", "SYSTEM")])
            self.assertEqual(raw.call("SQLTablePrivileges", None, "SYSTEM", "%"), [])
            self.assertEqual(sorted(raw.call("SQLColumnPrivileges", None, "SCOTT", "DEPT", "%")), [
                ("", "SCOTT", "DEPT", column, "SYS", grantee, "ALL", "YES")
                for column in ("DEPTNO", "DNAME", "LOC") for grantee in ("SCOTT", "SYSTEM")])
            self.assertEqual(sorted(raw.call("SQLColumnPrivileges", None, "SCOTT", "DEPT", "D%")), [
                ("", "SCOTT", "DEPT", column, "SYS", grantee, "ALL", "YES")
                for column in ("DEPTNO", "DNAME") for grantee in ("SCOTT", "SYSTEM")])
        finally:
            raw.close()


class Odbc2Applications(unittest.TestCase):
    def test_no_action_is_restrict_and_dates_are_timestamps(self):
        for version, rule, date in ((2, "1", "11"), (3, "3", "93")):
            raw = RawOdbc(odbc_version=version)
            try:
                rows = raw.call("SQLForeignKeys", None, None, "EMP", None, None, None)
                self.assertEqual([r[10] for r in rows], [rule], version)
                rows = raw.call("SQLColumns", None, None, "EMP", "HIREDATE")
                self.assertEqual([(r[4], r[13]) for r in rows], [(date, date if version == 2 else "9")], version)
            finally:
                raw.close()


class DbaViewsAndLinks(unittest.TestCase):
    def test_a_dba_session_reads_the_dba_views_alike(self):
        with connect(user="SYSTEM", password="manager") as c:
            cur = c.cursor()
            self.assertEqual([r[2] for r in rows_of(cur.tables(schema="SCOTT", tableType="'TABLE'", table="E%"))],
                             ["EMP", "EMPAX", "EMP_X"])
            self.assertEqual(len(rows_of(cur.columns(schema="SCOTT", table="EMP"))), 11)
            self.assertEqual([r[3] for r in rows_of(cur.primaryKeys("PROJECT", schema="SCOTT"))], ["PNO", "PDEPT"])

    def test_a_database_link_is_the_qualifier(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual(rows_of(cur.tables(catalog="LOOP", table="DEPT")), [("LOOP", "SCOTT", "DEPT", "TABLE", None)])
            self.assertEqual([r[0] for r in rows_of(cur.primaryKeys("DEPT", catalog="LOOP"))], ["LOOP"])
            with self.assertRaises(pyodbc.Error) as e:
                cur.tables(catalog="NOWHERE").fetchall()
            self.assertIn("ORA-02019", e.exception.args[1])


class EscapesOnTheServer(unittest.TestCase):
    """The Oracle text of escape clauses runs on the server and computes what ODBC says."""

    def test_expanded_escapes_compute_the_odbc_results(self):
        cases = [
            ("{fn CONCAT('ab','cd')}", "abcd"),
            ("{fn INSERT('abcdef', 2, 3, 'XY')}", "aXYef"),
            ("{fn LEFT('abcdef', 2)}", "ab"),
            ("{fn RIGHT('abcdef', 2)}", "ef"),
            ("{fn LOCATE('c', 'abcabc')}", 3),
            ("{fn LOCATE('c', 'abcabc', 4)}", 6),
            ("{fn REPEAT('ab', 3)}", "ababab"),
            ("{fn UCASE({fn LTRIM('  x')})}", "X"),
            ("{fn LOG10(1000)}", 3),
            ("{fn MOD(7, 3)}", 1),
            ("{fn IFNULL(NULL, 5)}", 5),
            ("{fn USER()}", "SCOTT"),
            ("{fn CONVERT(12, SQL_CHAR)}", "12"),
            ("{fn CONVERT('7.5', SQL_DOUBLE)}", 7.5),
            ("{fn YEAR({d '1998-06-26'})}", 1998),
            ("{fn MONTH({ts '1998-06-26 13:45:07'})}", 6),
            ("{fn HOUR({ts '1998-06-26 13:45:07.5'})}", 13),
            ("{fn DAYOFMONTH({fn TIMESTAMPADD(SQL_TSI_DAY, 5, {d '1998-06-26'})})}", 1),
            ("{fn MONTH({fn TIMESTAMPADD(SQL_TSI_MONTH, 2, {d '1998-06-26'})})}", 8),
            ("{fn TIMESTAMPDIFF(SQL_TSI_DAY, {d '1998-06-26'}, {d '1998-07-06'})}", 10),
            ("{fn TIMESTAMPDIFF(SQL_TSI_MONTH, {d '1998-01-15'}, {d '1998-06-15'})}", 5),
        ]
        with connect() as c:
            cur = c.cursor()
            for escape, want in cases:
                got = cur.execute(f"SELECT {escape} FROM dual").fetchval()
                if isinstance(want, (int, float)):
                    self.assertAlmostEqual(float(got), want, msg=escape)
                else:
                    self.assertEqual(got, want, escape)

    def test_an_unsupported_escape_is_refused_before_the_server_sees_it(self):
        with connect() as c:
            with self.assertRaises(pyodbc.Error) as e:
                c.cursor().execute("SELECT {fn PI()} FROM dual")
            self.assertEqual(e.exception.args[0], "42000")
            self.assertIn("PI", e.exception.args[1])


class HostileArguments(unittest.TestCase):
    def test_arguments_never_change_the_query(self):
        with connect() as c:
            cur = c.cursor()
            self.assertEqual(rows_of(cur.tables(schema="O'BRIEN")), [])
            self.assertEqual(rows_of(cur.tables(table="X' or '1'='1")), [])
            self.assertEqual(rows_of(cur.columns(table="EMP' or 'a'='a")), [])
            self.assertEqual(rows_of(cur.primaryKeys("DEPT' or 'a'='a")), [])
            self.assertEqual(rows_of(cur.statistics("EMP", schema="SCOTT' or 'a'='a")), [])
            self.assertEqual(rows_of(cur.procedures(procedure="%' or 'a'='a")), [])
            self.assertEqual(rows_of(cur.rowIdColumns('EMP"; DROP TABLE DEPT; --')), [])
            self.assertEqual(rows_of(cur.rowIdColumns("EMP", schema='SCOTT".EMP --')), [])
            self.assertEqual(cur.execute("SELECT COUNT(*) FROM dept").fetchval(), 0)  # the table is still there
            long_pattern = "A" * 30000
            self.assertEqual(rows_of(cur.tables(table=long_pattern)), [])

    def test_a_qualifier_that_is_not_a_plain_link_name_is_refused(self):
        with connect() as c:
            for qualifier in ("LOOP x, y", "LOOP' --", "@LOOP", "LOOP;DROP"):
                with self.assertRaises(pyodbc.Error, msg=qualifier) as e:
                    c.cursor().tables(catalog=qualifier).fetchall()
                self.assertEqual(e.exception.args[0], "3D000", qualifier)


if __name__ == "__main__":
    unittest.main(verbosity=2)
