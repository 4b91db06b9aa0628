#!/usr/bin/env bash
# Runs every test: installs what is needed, builds with warnings as errors, runs the whole
# suite (unit, functional, browser and desktop tests) with ctest, then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
jobs=$(nproc)

cmake -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVANE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

cmake -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSIVANE_WERROR=ON -DTESSIVANE_SANITIZE=ON \
  -DTESSIVANE_BUILD_GTK=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 600 -L unit)
