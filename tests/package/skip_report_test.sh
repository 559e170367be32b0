#!/usr/bin/env bash
# What scripts/test ends with: each suite's counts, each skipped test with the reason its
# output gives, and whether the run was whole; with --no-skip a skip fails it.
#   skip_report_test.sh SKIP_REPORT_PY
set -euo pipefail
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)"' ERR
report=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# As ctest writes them: a script's skip (77), GoogleTest's, a pass and a failure.
cat >"$work/partial.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="4" failures="1" disabled="0" skipped="2">
  <testcase name="package_install" classname="package_install" time="0.1" status="notrun">
    <skipped message="Skipped"/>
    <system-out>SKIPPED: this test needs root: sudo asks dev for a password
</system-out>
  </testcase>
  <testcase name="LinkHandoffServer.TakesLinksOnlyFromItsOwnUser" classname="x" time="0" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] LinkHandoffServer.TakesLinksOnlyFromItsOwnUser
/src/tests/platform/instance/link_handoff_server_test.cpp:49: Skipped
needs root to act as two users

[  SKIPPED ] LinkHandoffServer.TakesLinksOnlyFromItsOwnUser (0 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
  </testcase>
  <testcase name="Connection.Parses" classname="x" time="0" status="run"><system-out>ok</system-out></testcase>
  <testcase name="Broken" classname="x" time="0" status="fail"><failure message="Failed"/></testcase>
</testsuite>
XML
cat >"$work/whole.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="1">
  <testcase name="Connection.Parses" classname="x" time="0" status="run"><system-out/></testcase>
</testsuite>
XML

run() {
  status=0
  got=$(python3 "$report" "$@") || status=$?
}

run "plain=$work/partial.xml" "asan=$work/whole.xml"
[ "$status" -eq 0 ] || fail "a partial run without --no-skip: status $status"
want="plain: 4 tests, 1 passed, 2 skipped, 1 failed
asan: 1 tests, 1 passed, 0 skipped
Skipped:
  plain: package_install: this test needs root: sudo asks dev for a password
  plain: LinkHandoffServer.TakesLinksOnlyFromItsOwnUser: needs root to act as two users"
[ "$(head -n 5 <<<"$got")" = "$want" ] || fail "the report:
$got"
grep -q '^Partial run: 2 tests were skipped' <<<"$(tail -n 1 <<<"$got")" ||
  fail "the last line does not say the run was partial: $got"

run --no-skip "plain=$work/partial.xml"
[ "$status" -eq 1 ] || fail "--no-skip with skips: status $status"

run --no-skip "plain=$work/whole.xml"
[ "$status" -eq 0 ] && [ "$(tail -n 1 <<<"$got")" = "All tests passed, and none was skipped." ] ||
  fail "a whole run: status $status, $got"

# A suite that left no results is no whole run.
run "plain=$work/whole.xml" "trixie=$work/missing.xml"
[ "$status" -eq 1 ] && grep -q '^trixie: no results' <<<"$got" || fail "a missing file: status $status, $got"

[ "$failures" -eq 0 ] || exit 1
echo "skip report: partial, whole, --no-skip and a suite without results"
