#!/usr/bin/env bash
# The test command: installs what is missing, builds from scratch, and runs every test
# (unit, integration against aiosmtpd, interop against Postfix, Exim, OpenSMTPD and Haraka), then
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# dialogue fuzzer for a minute.
#
# Every stage runs, whatever an earlier one did (a stage whose build failed is reported as
# not run); each writes its whole output to build/test-logs/STAGE.log, and a failing stage
# shows the end of it. A table of the stages ends the run, with the tests each ctest stage
# passed, failed and skipped (a Python suite's unittest tests counted one by one), then every
# skipped test's reason; the exit status is 1 when any stage did not pass.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=$(nproc)

# Qt wants a private runtime folder; without one it warns in every Qt test.
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/smtp-tests-xdg.XXXXXX")
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

names=() results=() seconds=() counts=()
logs=$PWD/build/test-logs

# stage NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log, records the result
# (and the test counts of $logs/NAME.xml, a ctest stage's JUnit file).
stage() {
  local name=$1 started=$SECONDS status
  shift
  printf '==> %-15s ' "$name"
  "$@" >"$logs/$name.log" 2>&1
  status=$?
  names+=("$name") seconds+=($((SECONDS - started)))
  if [ -f "$logs/$name.xml" ]; then
    counts+=("$(/usr/bin/python3 scripts/test_summary.py counts "$logs/$name.xml" || echo '? ? ?')")
  else
    counts+=("- - -")
  fi
  if [ $status -eq 0 ]; then
    results+=(passed)
    echo "passed"
  else
    results+=(failed)
    echo "FAILED (exit $status), the end of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" | sed 's/^/    /'
  fi
  return $status
}

# not_run NAME WHY: a stage that cannot run because the one it needs failed.
not_run() {
  names+=("$1") results+=("not run") seconds+=(0) counts+=("- - -")
  printf '==> %-15s not run (%s)\n' "$1" "$2"
}

setup() { scripts/setup.sh; }
# ctest_in DIR STAGE: every test of DIR, the results in $logs/STAGE.xml with each test's
# whole output (a Python suite's closing lines give its counts).
ctest_in() {
  (cd "$1" && ctest --output-on-failure -j"$jobs" --output-junit "$logs/$2.xml" \
    --test-output-size-passed 10000000 --test-output-size-failed 10000000)
}
ctest_build() { ctest_in build ctest; }
ctest_sanitize() { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest_in build-sanitize sanitize-ctest; }
fuzz_build() {
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DSMTP_FUZZ=ON -DSMTP_BUILD_TESTS=OFF -DSMTP_BUILD_BENCH=OFF
}
fuzz_run() {
  mkdir -p build-fuzz/corpus &&
    build-fuzz/fuzz/dialogue_fuzzer -max_total_time=60 -max_len=8192 -artifact_prefix=build-fuzz/ \
      build-fuzz/corpus fuzz/corpus
}

rm -rf build build-sanitize build-fuzz
mkdir -p "$logs"
stage setup setup
if stage build scripts/build.sh build; then
  stage ctest ctest_build
else
  not_run ctest "build failed"
fi
if stage sanitize-build scripts/build.sh build-sanitize -DSMTP_SANITIZE=ON -DSMTP_BUILD_BENCH=OFF; then
  stage sanitize-ctest ctest_sanitize
else
  not_run sanitize-ctest "sanitize-build failed"
fi
if stage fuzz-build fuzz_build; then
  stage fuzz-run fuzz_run
else
  not_run fuzz-run "fuzz-build failed"
fi

echo
row() { printf '%-16s %-8s %7s %7s %8s %8s\n' "$@"; }
row stage result passed failed skipped seconds
failed=0
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086 # the counts are three words
  row "${names[$i]}" "${results[$i]}" ${counts[$i]} "${seconds[$i]}"
  [ "${results[$i]}" = passed ] || failed=1
done
row total "$([ $failed -eq 0 ] && echo passed || echo failed)" "" "" "" "$SECONDS"
skipped=$(for name in "${names[@]}"; do
  [ -f "$logs/$name.xml" ] && /usr/bin/python3 scripts/test_summary.py skips "$name" "$logs/$name.xml"
done)
if [ -n "$skipped" ]; then
  echo
  echo "Skipped:"
  printf '%s\n' "$skipped" | sed 's/^/  /'
fi
echo "Logs: $logs/<stage>.log"
exit $failed
