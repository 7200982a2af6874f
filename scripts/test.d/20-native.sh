# The C++ libraries and their tests (ctest), on a virtual display for the display tests.
set -euo pipefail
source "$LQ_ROOT/scripts/lib/display.sh"
build="$LQ_ROOT/build"
cmake -S "$LQ_ROOT" -B "$build" -G Ninja -DLQ_WERROR=ON >/dev/null
cmake --build "$build" -j "$LQ_JOBS"
with_display ctest --test-dir "$build" --output-on-failure -j "$LQ_JOBS" --timeout 300
