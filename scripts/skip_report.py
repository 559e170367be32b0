#!/usr/bin/python3
"""What scripts/test prints at its end from ctest's JUnit files, one for each suite it ran:

  skip_report.py [--no-skip] TITLE=FILE...

For each suite a line of its counts (run, passed, skipped); then each test that was skipped,
with the reason its output gives; then a last line that says whether the run was whole or
partial. The exit status is 1 when a file is missing or unreadable, or with --no-skip when a
test was skipped; else 0."""

import re
import sys
import xml.etree.ElementTree as ElementTree

from junit_cases import outcomes


def reason(output):
    """The line a skip gives: a script's "SKIPPED: why", or GoogleTest's message, which
    follows its "Skipped" line."""
    lines = output.splitlines()
    for line in lines:
        found = re.match(r"\s*skipped:?\s*(.+)", line, re.IGNORECASE)
        if found and not line.lstrip().startswith("[  SKIPPED"):
            return found.group(1).strip()
    for index, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line) and index + 1 < len(lines) and lines[index + 1].strip():
            return lines[index + 1].strip()
    return "no reason given"


def main(arguments):
    no_skip = arguments[:1] == ["--no-skip"]
    if no_skip:
        arguments = arguments[1:]
    skipped = []
    status = 0
    for argument in arguments:
        title, _, path = argument.partition("=")
        try:
            found = outcomes(path)
        except (OSError, ElementTree.ParseError) as error:
            print(f"{title}: no results ({error})")
            status = 1
            continue
        counts = {outcome: sum(o == outcome for _, o, _ in found)
                  for outcome in ("passed", "failed", "skipped")}
        line = f"{title}: {len(found)} tests, {counts['passed']} passed, {counts['skipped']} skipped"
        if counts["failed"]:
            line += f", {counts['failed']} failed"
        print(line)
        skipped += [(title, name, reason(output)) for name, o, output in found if o == "skipped"]
    if skipped:
        print("Skipped:")
        for title, name, why in skipped:
            print(f"  {title}: {name}: {why}")
        print(f"Partial run: {len(skipped)} tests were skipped, so what they check was not checked;"
              " every test that ran passed.")
        if no_skip:
            status = 1
    elif status == 0:
        print("All tests passed, and none was skipped.")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
