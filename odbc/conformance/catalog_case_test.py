"""One rule for the name arguments of every catalog function a driver has (SQLTables, SQLColumns, SQLPrimaryKeys,
SQLStatistics, SQLSpecialColumns, SQLForeignKeys from either side), through pyodbc.

With SQL_ATTR_METADATA_ID off a name is a search pattern where ODBC makes it one (the table of SQLTables and
SQLColumns) and an exact value elsewhere; either way its case counts, and quotes are part of the name. A driver
whose database folds the case of catalog arguments itself (OpenIngres, to the database's identifier case) finds
a name in any case, in every function alike. With SQL_ATTR_METADATA_ID on a name is an identifier: trailing
blanks dropped, quoted it is exact, unquoted it is folded as the database folds unquoted names
(SQL_IDENTIFIER_CASE), and it is never a pattern. An empty name matches no table.

Usage: catalog_case_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-catalog-case-")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False
SQL_ATTR_METADATA_ID = 10014
SQL_IC_UPPER, SQL_IC_LOWER = 1, 2

# A parent table with a primary key, and a child table whose foreign key names it, both written
# unquoted in mixed case.
KEY_COLUMN = {"oracle": "NUMBER(10)", "sybase": "int", "ingres": "integer", "sqlbase": "INTEGER",
              "progress": "integer"}
NULLABLE = {"sybase": " null"}


def schema(dialect):
    k, n = KEY_COLUMN[dialect], NULLABLE.get(dialect, "")
    text = roads.TYPES[dialect]["text"].replace("200", "10")
    return [f"create table CaseProbe (Id {k} not null, Note {text}{n}, primary key (Id))",
            f"create table CaseKid (Kid {k} not null, Pid {k}{n}, primary key (Kid), "
            f"foreign key (Pid) references CaseProbe (Id))",
            # two names a "_" of a pattern matches alike; the pattern's escape tells them apart
            f"create table Esc_Probe (Id {k} not null, primary key (Id))",
            f"create table EscXProbe (Id {k} not null)"]


# The databases that fold catalog arguments to their identifier case whatever the attribute says.
FOLDS_ALWAYS = {"ingres"}


class CatalogCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        cur = cls.conn.cursor()
        for ddl in schema(ROAD.dialect):
            cur.execute(ddl)
        cls.folding = cls.conn.getinfo(pyodbc.SQL_IDENTIFIER_CASE)
        names = [r.table_name for r in cur.tables(table="%") if r.table_name.lower() == "caseprobe"]
        assert len(names) == 1, names
        cls.parent = names[0]
        cls.child = [r.table_name for r in cur.tables(table="%") if r.table_name.lower() == "casekid"][0]
        cls.missing = set()  # the catalog functions the driver does not have (IM001)
        # A driver whose best row identifier is none for this table (SQLBase: the ROWID is a row version)
        # answers SQLSpecialColumns with no row for any name; the call is left out of the comparisons.
        cls.conn.set_attr(SQL_ATTR_METADATA_ID, 0)
        try:
            if not cls.conn.cursor().rowIdColumns(cls.parent).fetchall():
                cls.missing.add("SQLSpecialColumns")
        except pyodbc.Error as e:
            if e.args[0] != "IM001":
                raise
            cls.missing.add("SQLSpecialColumns")

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()

    def child_name(self, name):
        """The child table's name written the way `name` writes the parent's."""
        for parent, child in (("CaseProbe", "CaseKid"), ("CASEPROBE", "CASEKID"), ("caseprobe", "casekid")):
            name = name.replace(parent, child)
        return name

    def calls(self, name):
        """Each catalog function asked about `name`: function -> the parent table's name in its rows."""
        out = {}
        child = self.child_name(name)
        asks = {
            "SQLTables": lambda c: [r.table_name for r in c.tables(table=name)],
            "SQLColumns": lambda c: [r.table_name for r in c.columns(table=name)],
            "SQLPrimaryKeys": lambda c: [r.table_name for r in c.primaryKeys(name)],
            "SQLStatistics": lambda c: [r.table_name for r in c.statistics(name)],
            "SQLSpecialColumns": lambda c: [self.parent] * len(c.rowIdColumns(name).fetchall()),
            "SQLForeignKeys(PK table)": lambda c: [r.pktable_name for r in c.foreignKeys(table=name)],
            "SQLForeignKeys(FK table)": lambda c: [r.pktable_name for r in c.foreignKeys(foreignTable=child)],
        }
        for function, ask in asks.items():
            if function in self.missing:
                continue
            try:
                out[function] = ask(self.conn.cursor())
            except pyodbc.Error as e:
                if e.args[0] != "IM001":
                    raise
                self.missing.add(function)
        return out

    def expect(self, name, found, functions=None):
        """Every function (or those named) finds the parent table for `name` when `found`, no table otherwise."""
        asked = self.calls(name)
        self.assertTrue(asked)
        for function, tables in asked.items():
            if functions is not None and function not in functions:
                continue
            with self.subTest(name=name, function=function):
                if found:
                    self.assertIn(self.parent, tables)
                else:
                    self.assertEqual(tables, [])

    def set_metadata_id(self, on):
        self.conn.set_attr(SQL_ATTR_METADATA_ID, 1 if on else 0)

    def case_variants(self):
        return sorted({self.parent, self.parent.upper(), self.parent.lower(), "CaseProbe"})

    def test_ordinary_arguments_keep_their_case(self):
        self.set_metadata_id(False)
        for name in self.case_variants():
            self.expect(name, name == self.parent or ROAD.dialect in FOLDS_ALWAYS)

    def test_quotes_are_part_of_an_ordinary_argument(self):
        self.set_metadata_id(False)
        self.expect(f'"{self.parent}"', False)

    def test_a_pattern_is_one_only_where_the_argument_is_a_pattern(self):
        self.set_metadata_id(False)
        pattern = self.parent[:4] + "%"
        self.expect(pattern, True, {"SQLTables", "SQLColumns"})
        self.expect(pattern, False, {"SQLPrimaryKeys", "SQLStatistics", "SQLSpecialColumns",
                                     "SQLForeignKeys(PK table)"})
        single = self.parent[:-1] + "_"
        self.expect(single, True, {"SQLTables", "SQLColumns"})

    def test_an_empty_name_matches_no_table(self):
        for on in (False, True):
            self.set_metadata_id(on)
            self.expect("", False, {"SQLTables", "SQLColumns", "SQLPrimaryKeys", "SQLStatistics",
                                    "SQLSpecialColumns", "SQLForeignKeys(PK table)"})

    def test_a_null_table_name_asks_for_every_table(self):
        cur = self.conn.cursor()
        self.assertIn(self.parent, [r.table_name for r in cur.tables()])
        self.assertIn(self.parent, [r.table_name for r in cur.columns()])
        with self.assertRaises(pyodbc.Error) as refused:
            cur.foreignKeys()
        self.assertEqual(refused.exception.args[0], "HY009")

    def test_identifier_arguments_are_folded_or_quoted(self):
        self.set_metadata_id(True)
        try:
            for name in self.case_variants():
                folded = {SQL_IC_UPPER: name.upper(), SQL_IC_LOWER: name.lower()}.get(self.folding, name)
                self.expect(name, folded == self.parent or ROAD.dialect in FOLDS_ALWAYS)
                self.expect(name + "  ", folded == self.parent or ROAD.dialect in FOLDS_ALWAYS)
            self.expect(f'"{self.parent}"', True)
            other = self.parent.swapcase()
            if ROAD.dialect not in FOLDS_ALWAYS:
                self.expect(f'"{other}"', False)
        finally:
            self.set_metadata_id(False)

    def test_an_identifier_argument_is_no_pattern(self):
        plain, other = self.escape_tables()
        self.set_metadata_id(True)
        try:
            self.expect(f'"{self.parent[:4]}%"', False)
            self.expect(f'"{self.parent[:-1]}_"', False)
            # an identifier that holds "_" finds its own table, and only that
            for function, ask in (("SQLTables", lambda c: [r.table_name for r in c.tables(table=f'"{plain}"')]),
                                  ("SQLColumns", lambda c: [r.table_name for r in c.columns(table=f'"{plain}"')])):
                with self.subTest(function=function):
                    self.assertEqual(sorted(set(ask(self.conn.cursor()))), [plain])
        finally:
            self.set_metadata_id(False)

    def escape_tables(self):
        """The names the database gave Esc_Probe and EscXProbe (found with SQL_ATTR_METADATA_ID off)."""
        self.set_metadata_id(False)
        names = {r.table_name.lower(): r.table_name for r in self.conn.cursor().tables(table="%")}
        return names["esc_probe"], names["escxprobe"]

    def test_the_search_pattern_escape_makes_a_pattern_character_plain(self):
        """SQL_SEARCH_PATTERN_ESCAPE before "_" or "%" of a pattern argument matches that character alone; the
        same pattern without it matches both tables. Arguments that are no pattern take the escape as a character."""
        self.set_metadata_id(False)
        escape = self.conn.getinfo(pyodbc.SQL_SEARCH_PATTERN_ESCAPE)
        self.assertTrue(escape, "the driver names its search pattern escape")
        plain, other = self.escape_tables()
        at = plain.index("_")
        escaped = plain[:at] + escape + plain[at:]
        asks = {
            "SQLTables": lambda c, t: {r.table_name for r in c.tables(table=t)},
            "SQLColumns": lambda c, t: {r.table_name for r in c.columns(table=t)},
        }
        for function, ask in asks.items():
            with self.subTest(function=function):
                self.assertEqual(ask(self.conn.cursor(), plain), {plain, other})
                self.assertEqual(ask(self.conn.cursor(), escaped), {plain})
                self.assertEqual(ask(self.conn.cursor(), escaped[:at + 2] + "%"), {plain})
                self.assertEqual(ask(self.conn.cursor(), plain[:at] + escape + "%" + "%"), set())
        with self.subTest(function="SQLPrimaryKeys"):
            try:
                keys = [r.table_name for r in self.conn.cursor().primaryKeys(plain)]
            except pyodbc.Error as e:
                if e.args[0] != "IM001":
                    raise
                return  # the driver has no SQLPrimaryKeys
            self.assertEqual(keys, [plain])
            self.assertEqual(list(self.conn.cursor().primaryKeys(escaped)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
