"""The tests of one of ctest's JUnit files, as scripts/test and scripts/flake-hunt read them."""

import xml.etree.ElementTree as ElementTree


def outcomes(path):
    """(name, outcome, output) of each test; outcome is passed, failed or skipped. Raises
    OSError or ElementTree.ParseError when the file is missing or unreadable."""
    found = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("failure") is not None or case.get("status") == "fail":
            outcome = "failed"
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            outcome = "skipped"
        else:
            outcome = "passed"
        found.append((case.get("name"), outcome, case.findtext("system-out") or ""))
    return found
