#!/usr/bin/env bash
# The test command: installs what is missing, builds from scratch, and runs every test
# (unit tests and the integration tests against aiosmtpd), then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
rm -rf build build-sanitize
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
scripts/build.sh build-sanitize -DSMTP_SANITIZE=ON -DSMTP_BUILD_BENCH=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)")
