#!/usr/bin/env python3
"""What one ctest run (its --output-junit file) passed, failed and skipped, counted per test:
a Python suite, which is one ctest test, counts its unittest tests, read from its output.

  test_summary.py counts FILE.xml        "PASSED FAILED SKIPPED"
  test_summary.py skips STAGE FILE.xml   one line per group of skipped tests and its reason
"""
import collections
import re
import sys
import xml.etree.ElementTree as ElementTree

UNITTEST_RAN = re.compile(r"^Ran (\d+) tests? in ", re.M)
UNITTEST_END = re.compile(r"^(OK|FAILED)(?: \((.*)\))?$", re.M)
UNITTEST_TEST = re.compile(r"^(\w+) \(([\w.]+)\)")
UNITTEST_SKIP = re.compile(r"skipped (['\"])(.*)\1$")


def unittest_counts(output):
    """(passed, failed, skipped) from the closing lines of `python3 -m unittest`, or None."""
    ran, end = UNITTEST_RAN.search(output), None
    if ran:
        end = UNITTEST_END.search(output, ran.end())
    if not end:
        return None
    kinds = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", end.group(2) or "")}
    failed = kinds.get("failures", 0) + kinds.get("errors", 0) + kinds.get("unexpected successes", 0)
    skipped = kinds.get("skipped", 0)
    return int(ran.group(1)) - failed - skipped, failed, skipped


def unittest_skips(output):
    """(test class, reason) of each test `python3 -m unittest -v` reported skipped."""
    found, current = [], "?"
    for line in output.splitlines():
        test = UNITTEST_TEST.match(line)
        if test:
            # 3.11 names Module.Class.test, earlier versions Module.Class.
            name = test.group(2)
            current = name[: -len(test.group(1)) - 1] if name.endswith("." + test.group(1)) else name
        skip = UNITTEST_SKIP.search(line)
        if skip:
            found.append((current, skip.group(2)))
    return found


def gtest_skip_reason(output, fallback):
    """The message of GTEST_SKIP(): the line after "FILE:LINE: Skipped"."""
    lines = output.splitlines()
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped") and lines[i + 1].strip():
            return lines[i + 1].strip()
    return fallback


def cases(path):
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        output = case.findtext("system-out") or ""
        yield case.get("name"), case.get("status"), output, case.find("skipped")


def counts(path):
    passed = failed = skipped = 0
    for _, status, output, _ in cases(path):
        inner = unittest_counts(output)
        if inner:
            # A suite whose process failed after its tests (or whose tests all passed but
            # which ctest failed, a timeout) counts one failure at least.
            p, f, s = inner
            f = max(f, 1) if status == "fail" else f
            passed, failed, skipped = passed + p, failed + f, skipped + s
        elif status == "run":
            passed += 1
        elif status in ("notrun", "disabled"):
            skipped += 1
        else:
            failed += 1
    return passed, failed, skipped


def skips(stage, path):
    groups = collections.Counter()
    for name, status, output, skipped in cases(path):
        if unittest_counts(output):
            for test_class, reason in unittest_skips(output):
                groups[("%s %s" % (name, test_class), reason)] += 1
        elif status in ("notrun", "disabled"):
            message = skipped.get("message", status) if skipped is not None else status
            groups[(name, gtest_skip_reason(output, message))] += 1
    return ["%s: %s (%d test%s): %s" % (stage, where, n, "" if n == 1 else "s", reason)
            for (where, reason), n in sorted(groups.items())]


def main(argv):
    if len(argv) == 3 and argv[1] == "counts":
        print("%d %d %d" % counts(argv[2]))
    elif len(argv) == 4 and argv[1] == "skips":
        for line in skips(argv[2], argv[3]):
            print(line)
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
