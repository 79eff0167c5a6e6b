"""A running statement stopped through pyodbc on every road: the connection's time-out (Connection.timeout, the
statement's SQL_ATTR_QUERY_TIMEOUT) ends a query that would count for hours with HYT00, Cursor.cancel() from
another thread ends one with HY008, and the connection goes on. The deadline is the server's; the cancelling
thread calls cancel until the running one has ended (an event), never on a measured wait.

Usage: cancel_pyodbc_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
"""
import atexit
import os
import shutil
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

LIB_DIR = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
ROAD_KEY = sys.argv.pop(1)
ROAD = next(r for r in roads.ROADS if r.key == ROAD_KEY)
SCRATCH = tempfile.mkdtemp(prefix="zv-cancel-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH, [ROAD]))

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False

INT = roads.TYPES[ROAD.dialect]["int"]
# a cross join of ten rows twelve times over: 10^12 rows to count, so only a stop ends it
ENDLESS = "SELECT count(*) FROM " + ", ".join(f"cancel_ten t{i}" for i in range(1, 13))
SHORT = "SELECT count(*) FROM cancel_ten"


def state_of(error):
    return error.args[0] if error.args else ""


class Stopping(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with pyodbc.connect(ROAD.connect_text, autocommit=True) as c:
            c.execute(f"CREATE TABLE cancel_ten (n {INT})")
            for i in range(10):
                c.execute(f"INSERT INTO cancel_ten VALUES ({i})")

    def test_the_connections_time_out_ends_a_query_with_hyt00(self):
        conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        try:
            conn.timeout = 1
            self.assertEqual(conn.timeout, 1)
            cur = conn.cursor()
            with self.assertRaises(pyodbc.Error) as caught:
                cur.execute(ENDLESS).fetchall()
            self.assertEqual(state_of(caught.exception), "HYT00", caught.exception)
            self.assertEqual(cur.execute(SHORT).fetchone()[0], 10)
            conn.timeout = 0  # none
            self.assertEqual(conn.cursor().execute(SHORT).fetchone()[0], 10)
        finally:
            conn.close()

    def test_cancel_from_another_thread_ends_a_query_with_hy008(self):
        conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        try:
            cur = conn.cursor()
            outcome = {}
            ended = threading.Event()
            # cancel calls started and finished: the Driver Manager clears a statement's diagnostics at a cancel
            # that finds nothing running, so one under way when the query's call ended may take them
            counts = {"started": 0, "finished": 0}
            lock = threading.Lock()

            def run():
                try:
                    cur.execute(ENDLESS).fetchall()
                    outcome["error"] = None
                except pyodbc.Error as e:
                    with lock:
                        outcome["overlapped"] = counts["started"] > counts["finished"]
                    outcome["error"] = e
                finally:
                    ended.set()

            t = threading.Thread(target=run)
            t.start()
            while not ended.is_set():
                with lock:
                    counts["started"] += 1
                cur.cancel()
                with lock:
                    counts["finished"] += 1
                ended.wait(0.02)  # a pause between calls; the end is the event waited for
            t.join()
            self.assertIsNotNone(outcome["error"], "the query ran to its end")
            if not (outcome["overlapped"] and "did not supply an error" in str(outcome["error"])):
                self.assertEqual(state_of(outcome["error"]), "HY008", outcome["error"])
            self.assertEqual(conn.cursor().execute(SHORT).fetchone()[0], 10)
        finally:
            conn.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
