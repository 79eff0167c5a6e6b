"""Exact numbers at the edges of their range come back as they were stored, through each driver.

- On the roads whose dialect has NUMBER (both Oracle roads): a NUMBER declared without a precision keeps every value
  its type holds, from 1e-130 to below 1e126, with its significant digits. A value of more digits than NUMBER keeps
  (twenty base-100 digits: 39 or 40 decimal digits, by where the point falls) is rounded half away from zero to
  them, as the server rounds; 1e126 and more is refused with ORA-01426 and nothing is stored. Sent as a text
  parameter, as a literal and (within the 38 digits a parameter may declare) as a decimal parameter; read back as
  TO_CHAR's text and as the exact result of arithmetic (a decimal), and as the double the drivers describe such a
  column as; compared, ordered and summed by value; and the arithmetic of the dialect rounds to NUMBER's digits.
- On every other road: the widest decimal of the dialect at its widest scale keeps the same values as before.

Usage: number_range_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import decimal
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-number-range-")

import pyodbc  # noqa: E402  (after the environment is set)

D = decimal.Decimal
decimal.getcontext().prec = 200  # the checks' own arithmetic never rounds
TYPES = roads.TYPES[ROAD.dialect]
HAS_NUMBER = ROAD.dialect == "oracle"

# Values a NUMBER of no precision holds exactly, as (what is stored, what reads back).
NUMBER_VALUES = [
    ("1e-130", "1e-130"),                  # the smallest magnitude
    ("-1e-130", "-1e-130"),
    ("1.5e-128", "1.5e-128"),
    ("1e-100", "1e-100"),
    ("1.5e-50", "1.5e-50"),                # one place past fifty
    ("1.25e-49", "1.25e-49"),
    ("-1.234567890123456789012345678901234567e-60", "-1.234567890123456789012345678901234567e-60"),
    ("9" * 38 + "e88", "9" * 38 + "e88"),  # 9.99...9e125, the largest with 38 digits
    ("-" + "9" * 38 + "e88", "-" + "9" * 38 + "e88"),
    ("12345678901234567890123456789012345678", "12345678901234567890123456789012345678"),  # 38 digits
    ("123456789012345678901234567890123456789", "123456789012345678901234567890123456789"),  # 39
    ("1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"),  # 40, even
    # 41 digits: the point falls past an odd digit, so 39 are kept
    ("12345678901234567890123456789012345678901", "12345678901234567890123456789012345678900"),
    # 42 digits: 40 kept, rounded half away from zero
    ("123456789012345678901234567890123456789012", "123456789012345678901234567890123456789000"),
    ("-123456789012345678901234567890123456789062", "-123456789012345678901234567890123456789100"),
    ("0.12345678901234567890123456789012345678901234", "0.1234567890123456789012345678901234567890"),
    ("99999999999999.9999", "99999999999999.9999"),  # a value that fits fifty places and digits
    ("-0.00000000000000000000000000000000000000000000000001", "-1e-50"),
    ("0", "0"),
]




def described_exactly(value):
    """Whether a result of this value is described as NUMBER(38, s): at most 38 digits and 50 places."""
    sign, digits, exponent = D(value).normalize().as_tuple()
    return len(digits) + max(exponent, 0) <= 38 and -exponent <= 50


def declarable(value):
    """Whether a decimal parameter of this value declares at most 38 digits, as the Oracle drivers take one."""
    sign, digits, exponent = D(value).as_tuple()
    precision = len(digits) + exponent if exponent >= 0 else max(len(digits), -exponent)
    return precision <= 38


@unittest.skipUnless(HAS_NUMBER, "the dialect has no NUMBER")
class NumberOfNoPrecision(roads.connected_case(ROAD)):
    def setUp(self):
        self.cur = self.con.cursor()
        self.cur.execute("CREATE TABLE nums (id NUMBER(10), n NUMBER)")

    def tearDown(self):
        self.cur.execute("DROP TABLE nums")

    def read(self, ident):
        """The stored value as TO_CHAR writes it, as the exact result of n + 0, and as the column reads."""
        return self.cur.execute("SELECT TO_CHAR(n), n + 0, n FROM nums WHERE id = ?", ident).fetchone()

    def check_stored(self, store, values=NUMBER_VALUES):
        for ident, (sent, back) in enumerate(values, 1):
            with self.subTest(sent=sent):
                store(ident, sent)
                text, exact, value = self.read(ident)
                self.assertEqual(D(text), D(back), text)
                self.assertEqual(float(value), float(D(back)))
                # a result is described as NUMBER(38, its scale) where that holds it, as a NUMBER of no precision
                # (a double to the drivers) otherwise
                if described_exactly(back) and D(back) != 0:
                    self.assertIsInstance(exact, D)
                    self.assertEqual(exact, D(back))
                else:
                    self.assertEqual(float(exact), float(D(back)))

    def test_a_decimal_parameter_comes_back(self):
        values = [(sent, back) for sent, back in NUMBER_VALUES if declarable(sent)]
        self.assertGreaterEqual(len(values), 3)
        self.check_stored(lambda i, v: self.cur.execute("INSERT INTO nums VALUES (?, ?)", i, D(v)), values)

    def test_a_text_parameter_comes_back(self):
        self.check_stored(lambda i, v: self.cur.execute("INSERT INTO nums VALUES (?, ?)", i, v))

    def test_a_literal_comes_back(self):
        self.check_stored(lambda i, v: self.cur.execute(f"INSERT INTO nums VALUES ({i}, {v})"))

    def test_an_update_comes_back(self):
        self.cur.execute("INSERT INTO nums VALUES (1, 0)")
        for sent, back in NUMBER_VALUES:
            with self.subTest(sent=sent):
                self.cur.execute("UPDATE nums SET n = ? WHERE id = 1", sent)
                self.assertEqual(D(self.read(1)[0]), D(back))

    def test_one_e_126_and_more_is_refused_and_nothing_is_stored(self):
        for ident, sent in enumerate(["1e126", "-1e126", "9" * 41 + "e86", "1e200"], 1):
            with self.subTest(sent=sent, way="text"):
                with self.assertRaises(pyodbc.Error) as caught:
                    self.cur.execute("INSERT INTO nums VALUES (?, ?)", ident, sent)
                self.assertIn("1426", str(caught.exception))
            with self.subTest(sent=sent, way="literal"):
                with self.assertRaises(pyodbc.Error) as caught:
                    self.cur.execute(f"INSERT INTO nums VALUES ({ident}, {sent})")
                self.assertIn("1426", str(caught.exception))
        self.assertEqual(self.cur.execute("SELECT COUNT(*) FROM nums").fetchone()[0], 0)

    def test_values_compare_order_and_sum_by_value(self):
        values = ["1e-130", "1.5e-50", "-1e-100", "1e125", "-9.5e124", "0.1", "12345678901234567890123456789012345678"]
        for ident, v in enumerate(values, 1):
            self.cur.execute("INSERT INTO nums VALUES (?, ?)", ident, v)
        got = [r[0] for r in self.cur.execute("SELECT id FROM nums ORDER BY n").fetchall()]
        want = [i for i, _ in sorted(enumerate(values, 1), key=lambda p: D(p[1]))]
        self.assertEqual([int(i) for i in got], want)
        for probe in ("1.5e-50", "1e-130", "1e125"):
            with self.subTest(probe=probe):
                ids = [int(r[0]) for r in self.cur.execute("SELECT id FROM nums WHERE n = ?", probe).fetchall()]
                self.assertEqual(ids, [values.index(probe) + 1])
        self.assertEqual(int(self.cur.execute("SELECT COUNT(*) FROM nums WHERE n > 0 AND n < 1e-49").fetchone()[0]),
                         2)
        # the tiny values vanish beside 1e125 - 9.5e124 (5e123), past the digits NUMBER keeps
        text, total = self.cur.execute("SELECT 'v' || TO_CHAR(SUM(n)), SUM(n) FROM nums").fetchone()
        self.assertEqual(D(text[1:]), D("5e123"), text)
        self.assertEqual(total, 5e123)  # past NUMBER(38, s): described as a NUMBER, which the drivers read as a double

    def test_arithmetic_keeps_the_range_and_rounds_to_the_digits(self):
        cases = [
            ("n * 10", "1.5e-50", "1.5e-49"),
            ("n + n", "1e-130", "2e-130"),
            ("n * n", "1e-60", "1e-120"),
            ("n * 2", "5e125", None),                             # 1e126: overflow
            ("n + 1", "1" + "0" * 39, "1" + "0" * 38 + "1"),      # 40 digits: the 1 is kept
            ("n + 1", "1" + "0" * 40, "1" + "0" * 40),            # 41: past the digits, rounded off
            ("n - 1e-50", "1", "1"),                               # rounded to NUMBER's digits
            ("ROUND(n, 50)", "1.25e-49", "1.3e-49"),
            ("TRUNC(n, 50)", "1.25e-49", "1.2e-49"),
            ("TRUNC(n, 130)", "1.5e-128", "1.5e-128"),
            ("ROUND(n, -120)", "1.5e125", "1.5e125"),
        ]
        for expression, value, want in cases:
            with self.subTest(expression=expression, value=value):
                self.cur.execute("DELETE FROM nums")
                self.cur.execute("INSERT INTO nums VALUES (1, ?)", value)
                if want is None:
                    with self.assertRaises(pyodbc.Error) as caught:
                        self.cur.execute(f"SELECT {expression} FROM nums").fetchall()
                    self.assertIn("1426", str(caught.exception))
                    continue
                # TO_CHAR's text behind a letter, so that the item is text rather than a result of arithmetic
                text, got = self.cur.execute(f"SELECT 'v' || TO_CHAR({expression}), {expression} FROM nums").fetchone()
                self.assertEqual(D(text[1:]), D(want), text)
                self.assertEqual(D(str(got)), D(want) if described_exactly(want) else D(str(float(want))))


@unittest.skipIf(HAS_NUMBER, "the roads with NUMBER have the cases above")
class WidestDecimal(roads.connected_case(ROAD)):
    """The widest decimal of the dialect at a wide scale keeps its values as before: all nines, the smallest place,
    digits on both sides of the point."""

    def test_the_widest_decimal_keeps_every_digit(self):
        digits = TYPES["digits"]
        scale = digits // 2
        whole = digits - scale
        kind = TYPES["dec18"].split("(")[0]
        cur = self.con.cursor()
        cur.execute(f"CREATE TABLE wide (id {TYPES['int']}, d {kind}({digits},{scale}))")
        try:
            values = ["9" * whole + "." + "9" * scale, "-" + "9" * whole + "." + "9" * scale,
                      "0." + "0" * (scale - 1) + "1", ("1234567890" * 5)[:whole] + "." + ("0987654321" * 5)[:scale], "0"]
            for ident, v in enumerate(values, 1):
                for way, store in (("decimal", lambda: cur.execute("INSERT INTO wide VALUES (?, ?)", ident, D(v))),
                                   ("literal", lambda: cur.execute(f"INSERT INTO wide VALUES ({ident}, {v})"))):
                    with self.subTest(value=v, way=way):
                        cur.execute("DELETE FROM wide")
                        store()
                        got = cur.execute("SELECT d FROM wide").fetchone()[0]
                        self.assertEqual(D(got), D(v))
        finally:
            cur.execute("DROP TABLE wide")


if __name__ == "__main__":
    unittest.main()
