"""scripts/test_summary.py on a ctest JUnit file: every kind of test counted, and each skip's
reason, a Python suite's unittest tests one by one."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "test_summary.py")

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5">
  <testcase name="A.Passes" classname="A.Passes" status="run"><system-out>[  PASSED  ] 1 test.
</system-out></testcase>
  <testcase name="A.Skips" classname="A.Skips" status="notrun"><skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] A.Skips
a.cpp:85: Skipped
root reads files whatever their mode
</system-out></testcase>
  <testcase name="A.Fails" classname="A.Fails" status="fail"><system-out>a.cpp:9: Failure
</system-out></testcase>
  <testcase name="interop" classname="interop" status="fail"><system-out>test_a (test_x.EximTest.test_a) ... skipped "Exim runs in a private mount namespace, which can't be made here"
test_b (test_x.EximTest.test_b) ... skipped "Exim runs in a private mount namespace, which can't be made here"
test_c (test_x.PostfixTest.test_c) ... a line the test printed
ok
test_d (test_x.PostfixTest.test_d) ... FAIL
test_e (test_x.PostfixTest.test_e) ... ERROR

----------------------------------------------------------------------
Ran 5 tests in 1.000s

FAILED (failures=1, errors=1, skipped=2)
</system-out></testcase>
  <testcase name="tls" classname="tls" status="fail"><system-out>test_a (test_t.T.test_a) ... ok

----------------------------------------------------------------------
Ran 1 test in 0.1s

OK
</system-out></testcase>
</testsuite>
"""


class Summary(unittest.TestCase):
    def test_counts_and_skips(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write(JUNIT)
        self.addCleanup(os.remove, f.name)

        def summary(*args):
            return subprocess.run([sys.executable, SCRIPT, *args, f.name], capture_output=True, text=True,
                                  check=True, timeout=60).stdout

        # tls: its tests passed, but ctest failed it (a timeout after them): one failure.
        self.assertEqual(summary("counts"), "3 4 3\n")
        self.assertEqual(summary("skips", "ctest").splitlines(), [
            "ctest: A.Skips (1 test): root reads files whatever their mode",
            "ctest: interop test_x.EximTest (2 tests): Exim runs in a private mount namespace, which can't be made here",
        ])


if __name__ == "__main__":
    unittest.main()
