"""A stored procedure through a Transact-SQL driver, shared by the Sybase and SQL Server drivers' pyodbc tests:
created, called with its two result sets, listed by the catalog with its parameters, dropped.
"""
import unittest


def procedure_tests(pyodbc, connect, listed_name):
    """A TestCase class: `connect()` opens a connection in auto-commit; `listed_name` is the name SQLProcedures
    gives the procedure authors_from (with or without its group number)."""

    class StoredProcedureTest(unittest.TestCase):
        """A stored procedure of the server: created, called with its result sets, listed by the catalog, dropped."""

        def setUp(self):
            self.c = connect()
            self.c.execute("create procedure authors_from @low int, @count int = 0 output as\n"
                           "select name from authors where id >= @low order by id\n"
                           "select @count = count(*) from authors where id >= @low\n"
                           "select @count as found, @low as low\n"
                           "return 3")

        def tearDown(self):
            self.c.execute("drop procedure authors_from")
            self.c.close()

        def test_two_result_sets(self):
            for call, args in (("{call authors_from(?)}", (1,)), ("exec authors_from @low = ?", (2,)),
                               ("exec authors_from 1", ())):
                with self.subTest(call=call):
                    cur = self.c.execute(call, *args)
                    low = args[0] if args else 1
                    self.assertEqual([r[0] for r in cur.fetchall()], ["Ada", "Grace"][low - 1:])
                    self.assertTrue(cur.nextset())
                    self.assertEqual(tuple(cur.fetchone()), (3 - low, low))
                    self.assertFalse(cur.nextset())

        def test_errors_of_a_call(self):
            with self.assertRaises(pyodbc.Error) as e:
                self.c.execute("exec authors_from")
            self.assertIn("201", str(e.exception))
            with self.assertRaises(pyodbc.Error) as e:
                self.c.execute("create procedure authors_from as select 1")
            self.assertIn("2714", str(e.exception))

        def test_catalog_lists_it(self):
            cur = self.c.cursor()
            procs = [(r.procedure_cat, r.procedure_schem, r.procedure_name)
                     for r in cur.procedures(procedure="authors%")]
            self.assertEqual(procs, [("pubs", "dbo", listed_name)])
            cols = [(r.column_name, r.column_type, r.data_type, r.type_name, r.ordinal_position, r.is_nullable)
                    for r in cur.procedureColumns(procedure="authors_from")]
            self.assertEqual(cols, [("@RETURN_VALUE", pyodbc.SQL_RETURN_VALUE, 4, "int", 0, "YES"),
                                    ("@low", pyodbc.SQL_PARAM_INPUT, 4, "int", 1, "YES"),
                                    ("@count", pyodbc.SQL_PARAM_INPUT_OUTPUT, 4, "int", 2, "YES")])
            self.assertEqual(list(cur.procedures(procedure="x' or '1'='1")), [])

    return StoredProcedureTest
