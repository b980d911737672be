#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#   scripts/test.sh            normal build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

mode=${1:-normal}
case "$mode" in
  normal)   dir=build;      flags=(-DZR7V_WERROR=ON) ;;
  sanitize) dir=build-asan; flags=(-DZR7V_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
            export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
            export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  *) echo "usage: $0 [normal|sanitize]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "${flags[@]}"
cmake --build "$dir" -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
