# The C++ libraries and their tests (ctest). Tests that need a display wrap themselves
# in scripts/lib/with-display, so each gets a private X server.
set -euo pipefail
build="$LQ_ROOT/build"
cmake -S "$LQ_ROOT" -B "$build" -G Ninja -DLQ_WERROR=ON >/dev/null
cmake --build "$build" -j "$LQ_JOBS"
ctest --test-dir "$build" --output-on-failure -j "$LQ_JOBS" --timeout 300
