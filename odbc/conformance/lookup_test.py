"""A server that cannot be looked up, through each driver as a client meets it: the services file unset, missing,
or without the data source's name. Every driver answers in its database's own words (its "unknown server" error)
followed by the cause, the path it concerns and what to do about it.

Usage: lookup_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-lookup-")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False

# Each driver's own words for a server it cannot find, before the cause.
OWN_WORDS = {
    "oracle8": "ORA-12154", "oracle7": "ORA-12154",
    "sybase": "Requested server name not found", "sqlserver": "Requested server name not found",
    "ingres": "does not exist or cannot be reached", "ingres2": "does not exist or cannot be reached",
    "sqlbase": "Database not found", "progress": "Unable to reach an OID/OIB server",
}


class Lookup(unittest.TestCase):
    def setUp(self):
        self.services = os.environ["ZV_DBSERVER_SERVICES"]
        self.addCleanup(os.environ.__setitem__, "ZV_DBSERVER_SERVICES", self.services)

    def refusal(self):
        with self.assertRaises(pyodbc.Error) as raised:
            pyodbc.connect(ROAD.connect_text).close()
        text = " ".join(str(a) for a in raised.exception.args)
        self.assertIn(OWN_WORDS[ROAD.key], text)
        return text

    def test_each_cause_is_named_with_its_remedy(self):
        service = ROAD.service
        elsewhere = os.path.join(os.path.dirname(self.services), "other-services")
        with open(elsewhere, "w") as f:
            f.write("# no entry for the data source's server\nNOTHING=/nowhere\n")
        missing = os.path.join(os.path.dirname(self.services), "no-such-services")
        cases = [
            ("", f"ZV_DBSERVER_SERVICES is not set; set it to a file of lines {service}=/data/folder"),
            (missing, f"the services file {missing} does not exist; make it with a line {service}=/data/folder"),
            (elsewhere, f"{service} is not in the services file {elsewhere}; add a line {service}=/data/folder to it"),
        ]
        for value, cause in cases:
            with self.subTest(services=value):
                os.environ["ZV_DBSERVER_SERVICES"] = value
                self.assertIn(cause, self.refusal())

    def test_the_right_file_connects(self):
        pyodbc.connect(ROAD.connect_text).close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
