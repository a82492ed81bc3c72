#!/usr/bin/env bash
# Builds the project with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer into ${MZPY_SANITIZE_BUILD_DIR:-build-asan} and
# runs the whole test suite there, offscreen. Any sanitizer report fails the
# test that caused it. Slower than scripts/test.sh; CI runs both.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
bash scripts/install-deps.sh

BUILD_DIR="${MZPY_SANITIZE_BUILD_DIR:-build-asan}"
GEN=()
command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
# Let ccache share objects between build folders and clones.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMZPY_SANITIZE=ON -DMZPY_BUILD_BENCH=OFF "$@"
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
# detect_leaks: a form or query never freed fails its test like a crash.
# Leak suppressions name system libraries' own functions only, never our
# code (scripts/lsan.supp: glibc's per-thread dlerror() buffer). Qt's
# offscreen platform and fontconfig leave nothing unreachable on Debian 12.
# Child processes (the shell, the second station) inherit these settings, so
# their reports fail the tests that started them.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:color=never"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:color=never"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 900
