"""A failed statement through each driver, as a standard client (pyodbc) sees it: for each kind of failure (a
syntax error, a duplicate key, NULL into a NOT NULL column, a CHECK, a foreign key, no such table or column, a
name in use, too many values) the SQLSTATE, the database's own native number and its own words, naming the
user's table or column; never the embedded engine's sentence or its tables' names.

Usage: errors_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-errors-")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False
TYPES = roads.TYPES[ROAD.dialect]

# Each kind's statement, run against the tables setUp makes.
STATEMENTS = {
    "syntax": "SELEKT * FROM isq",
    "primary key": "insert into isq values (1, 'two', 2, 2)",
    "unique": "insert into isq values (2, 'two', 2, 1)",
    "not null": "insert into isq (id, name, n) values (3, NULL, 1)",
    "check": "insert into isq values (4, 'four', -1, 4)",
    "foreign key": "insert into kid values (1, 99)",
    "no table": "select * from nosuch",
    "no column": "select nosuch from isq",
    "no column named": "insert into isq (id, nosuch) values (5, 1)",
    "table exists": "create table isq (a integer)",
    "index exists": "create index isq_n on isq (u)",
    "too many values": "insert into isq values (6, 'six', 6, 6, 6)",
}

# Per dialect, each kind's (SQLSTATE, native number, words of the message).
EXPECTED = {
    "oracle": {
        "syntax": ("42000", 900, "ORA-00900: invalid SQL statement"),
        "primary key": ("23000", 1, "ORA-00001: unique constraint (ISQ.ID) violated"),
        "unique": ("23000", 1, "ORA-00001: unique constraint (ISQ.U) violated"),
        "not null": ("23000", 1400, 'ORA-01400: cannot insert NULL into ("ISQ"."NAME")'),
        "check": ("HY000", 2290, "ORA-02290: check constraint"),
        "foreign key": ("23000", 2291, "ORA-02291: integrity constraint violated - parent key not found"),
        "no table": ("42S02", 942, "ORA-00942: table or view does not exist"),
        "no column": ("42S22", 904, "ORA-00904: invalid column name"),
        "no column named": ("42S22", 904, "ORA-00904: invalid column name"),
        "table exists": ("42S01", 955, "ORA-00955: name is already used by an existing object"),
        "index exists": ("42S01", 955, "ORA-00955: name is already used by an existing object"),
        "too many values": ("21S01", 913, "ORA-00913: too many values"),
    },
    "sybase": {
        "syntax": ("42000", 102, "Incorrect syntax near 'SELEKT'."),
        "primary key": ("23000", 2601, "Attempt to insert duplicate key row in object 'isq' with unique index."),
        "unique": ("23000", 2601, "Attempt to insert duplicate key row in object 'isq' with unique index."),
        "not null": ("23000", 515, "Attempt to insert NULL value into column 'name', table 'isq'; column does not "
                                   "allow nulls."),
        "check": ("23000", 548, "Check constraint violation occurred"),
        "foreign key": ("23000", 546, "Foreign key constraint violation occurred."),
        "no table": ("42S02", 208, "nosuch not found."),
        "no column": ("42S22", 207, "Invalid column name 'nosuch'."),
        "no column named": ("42S22", 207, "Invalid column name 'nosuch'."),
        "table exists": ("42S01", 2714, "There is already an object named 'isq' in the database."),
        "index exists": ("42S11", 1913, "There is already an index named 'isq_n'."),
        "too many values": ("21S01", 213, "Insert error: column name or number of supplied values does not match"),
    },
    "ingres": {
        "syntax": ("42000", -40100, "Syntax error on 'SELEKT'."),
        "primary key": ("23000", -40300, "Duplicate key on INSERT or UPDATE into table 'isq' (id)."),
        "unique": ("23000", -40300, "Duplicate key on INSERT or UPDATE into table 'isq' (u)."),
        "not null": ("23000", -40300, "Column 'name' of table 'isq' cannot hold a NULL value."),
        "check": ("23000", -40300, "CHECK integrity constraint"),
        "foreign key": ("23000", -40300, "Referential integrity constraint is violated."),
        "no table": ("42S02", -30100, "Table 'nosuch' does not exist or is not owned by you."),
        "no column": ("42S22", -30110, "Column 'nosuch' not found in any table in the query."),
        "no column named": ("42S22", -30110, "Column 'nosuch' not found"),
        "table exists": ("42S01", -30200, "Table 'isq' already exists."),
        "index exists": ("42S01", -30200, "Index 'isq_n' already exists."),
        "too many values": ("21S01", -32000, "The number of values does not match the number of columns of table "
                                             "'isq'."),
    },
    "sqlbase": {
        "syntax": ("42000", 901, "Syntax error: SELEKT"),
        "primary key": ("23000", 805, "Duplicate value in a unique index: ISQ.ID"),
        "unique": ("23000", 805, "Duplicate value in a unique index: ISQ.U"),
        "not null": ("23000", 341, "Column cannot be NULL: ISQ.NAME"),
        "check": ("23000", 6803, "Row does not satisfy the check condition"),
        "foreign key": ("23000", 6407, "Foreign key value has no parent row"),
        "no table": ("42S02", 601, "Table or view not found: NOSUCH"),
        "no column": ("42S22", 330, "Column not found: NOSUCH"),
        "no column named": ("42S22", 330, "Column not found: NOSUCH"),
        "table exists": ("42S01", 338, "Object already exists: ISQ"),
        "index exists": ("42S01", 338, "Object already exists: ISQ_N"),
        "too many values": ("21S02", 364, "More values than columns"),
    },
    "progress": {
        "syntax": ("42000", 247, "** Unable to understand the statement near: SELEKT (247)"),
        "primary key": ("23000", 110, "** isq already exists with the same unique key. (110)"),
        "unique": ("23000", 110, "** isq already exists with the same unique key. (110)"),
        "not null": ("23000", 275, "** name is mandatory, but has a value of ? (275)"),
        "check": ("23000", 275, "** The row fails the validation"),
        # the database has no foreign keys (docs/progress-driver.md)
        "no table": ("42S02", 962, "** Table nosuch is not in the database. (962)"),
        "no column": ("42S22", 138, "** Column nosuch is not in the table. (138)"),
        "no column named": ("42S22", 138, "** Column nosuch is not in the table. (138)"),
        "table exists": ("42S01", 132, "** isq already exists. (132)"),
        "index exists": ("42S11", 1217, "** Index isq_n already exists. (1217)"),
        "too many values": ("21S01", 963, "** The number of values does not match the number of columns. (963)"),
    },
}

# Where a road's driver gives a number of its dialect another SQLSTATE than the dialect's other road.
ROAD_STATES = {
    "sqlserver": {"check": "HY000", "foreign key": "HY000"},
}

# The embedded engine's words: in no message of any driver.
ENGINE_WORDS = ("sqlite", "constraint failed", "syntax error", "no such", 'near "', "values were supplied",
                "has no column named", "incomplete input", "unrecognized token", "zv_")


class Errors(unittest.TestCase):
    def setUp(self):
        self.conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        self.cur = self.conn.cursor()
        t = TYPES
        self.cur.execute(f"create table isq (id {t['int']} not null primary key, name {t['text']} not null, "
                         f"n {t['int']} check (n > 0), u {t['int']} unique)")
        self.tables = ["isq"]
        if "foreign key" in EXPECTED[ROAD.dialect]:
            self.cur.execute(f"create table kid (id {t['int']}, pid {t['int']} references isq(id))")
            self.tables.insert(0, "kid")
        self.cur.execute("insert into isq values (1, 'one', 1, 1)")
        self.cur.execute("create index isq_n on isq (n)")

    def tearDown(self):
        for table in self.tables:
            self.cur.execute(f"drop table {table}")
        self.conn.close()

    def test_each_kind_in_the_databases_own_words(self):
        for kind, (state, native, words) in EXPECTED[ROAD.dialect].items():
            state = ROAD_STATES.get(ROAD.key, {}).get(kind, state)
            with self.subTest(kind=kind):
                with self.assertRaises(pyodbc.Error) as caught:
                    self.cur.execute(STATEMENTS[kind])
                got_state, message = caught.exception.args[0], caught.exception.args[1]
                self.assertEqual(got_state, state, message)
                # pyodbc writes the native number in parentheses after the text
                self.assertIn(native, [int(n) for n in re.findall(r"\((-?\d+)\)", message)], message)
                self.assertIn(words, message)
                for w in ENGINE_WORDS:
                    self.assertNotIn(w, message)

    def test_nothing_of_a_refused_statement_is_kept(self):
        for kind in ("primary key", "unique", "not null", "check", "too many values"):
            if kind in EXPECTED[ROAD.dialect]:
                with self.subTest(kind=kind), self.assertRaises(pyodbc.Error):
                    self.cur.execute(STATEMENTS[kind])
        self.assertEqual([tuple(r) for r in self.cur.execute("select id, name from isq").fetchall()], [(1, "one")])


if __name__ == "__main__":
    unittest.main()
