#!/usr/bin/env bash
# The test command: installs what is missing, builds from scratch, and runs every test
# (unit, integration against aiosmtpd, interop against Postfix, Exim, OpenSMTPD and Haraka), then
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# dialogue fuzzer for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
rm -rf build build-sanitize build-fuzz
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
scripts/build.sh build-sanitize -DSMTP_SANITIZE=ON -DSMTP_BUILD_BENCH=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)")
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DSMTP_FUZZ=ON -DSMTP_BUILD_TESTS=OFF -DSMTP_BUILD_BENCH=OFF
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/dialogue_fuzzer -max_total_time=60 -max_len=8192 -artifact_prefix=build-fuzz/ \
  build-fuzz/corpus fuzz/corpus
