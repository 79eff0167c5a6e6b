"""PRINT and RAISERROR messages through a Transact-SQL driver, shared by the Sybase and SQL Server drivers' pyodbc
tests: a message reaches the application with the result it comes before (one that follows a result's last row
with the next SQLMoreResults, one after the last result as a result of its own without columns); informational
ones are diagnostics of a call that succeeds, an error fails its statement (a procedure's at the call's end).
"""
import unittest


def message_tests(pyodbc, connect, driver, info_state):
    """A TestCase class for the driver named `driver` ("drvcoral"): `connect()` opens a connection in auto-commit;
    `info_state` is the SQLSTATE the driver gives a RAISERROR of severity 10."""

    def msg(state, native, text):
        return (f"[{state}] ({native})", f"[zv][{driver}]{text}")

    class MessageTest(unittest.TestCase):
        def setUp(self):
            self.c = connect()
            self.c.execute("create procedure talk as\nprint 'hello %1!', 'you'\nselect 1 as one\nprint 'bye'\n"
                           "return 0")
            self.c.execute("create procedure shout as\nprint 'before'\nselect 1 as one\n"
                           "raiserror 17001 'between'\nselect 2 as two\nreturn 5")

        def tearDown(self):
            self.c.execute("drop procedure talk, shout")
            self.c.close()

        def test_messages_come_with_the_result_they_precede(self):
            for call in ("{call talk}", "exec talk"):
                with self.subTest(call=call):
                    cur = self.c.execute(call)
                    self.assertEqual(cur.messages, [msg("01000", 0, "hello you")])
                    self.assertEqual([tuple(r) for r in cur.fetchall()], [(1,)])
                    # the PRINT after the last result set is one more result, without columns
                    self.assertTrue(cur.nextset())
                    self.assertIsNone(cur.description)
                    self.assertEqual(cur.messages, [msg("01000", 0, "bye")])
                    self.assertFalse(cur.nextset())
                    self.assertEqual(self.c.execute("select 2").fetchval(), 2)

        def test_a_raised_error_fails_the_call_at_its_end(self):
            for call in ("{call shout}", "exec shout"):
                with self.subTest(call=call):
                    cur = self.c.execute(call)
                    self.assertEqual(cur.messages, [msg("01000", 0, "before")])
                    self.assertEqual(cur.fetchall()[0][0], 1)
                    self.assertTrue(cur.nextset())
                    self.assertEqual(cur.messages, [msg("HY000", 17001, "between")])
                    self.assertEqual(cur.fetchall()[0][0], 2)
                    with self.assertRaises(pyodbc.Error) as e:
                        cur.nextset()
                    self.assertIn("failed", str(e.exception))
                    self.assertEqual(self.c.execute("select 3").fetchval(), 3)

        def test_statements_without_a_count_keep_the_batch_going(self):
            cur = self.c.execute("print 'p1'; select 1; raiserror ('info %d', 10, 1, 7); select 2; "
                                 "raiserror ('bad', 16, 1); select 3")
            self.assertEqual(cur.messages, [msg("01000", 0, "p1")])
            self.assertIsNone(cur.description)
            self.assertTrue(cur.nextset())
            self.assertEqual(cur.fetchall()[0][0], 1)
            self.assertTrue(cur.nextset())
            self.assertEqual(cur.messages, [msg(info_state, 50000, "info 7")])
            self.assertTrue(cur.nextset())
            self.assertEqual(cur.fetchall()[0][0], 2)
            with self.assertRaises(pyodbc.Error) as e:
                cur.nextset()
            self.assertIn("bad", str(e.exception))

    return MessageTest
