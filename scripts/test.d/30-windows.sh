# The Windows backend: cross-built with mingw-w64 (static) and its tests run under wine
# on a private virtual display with a throwaway wine prefix in the build folder. Its
# portable helpers are also built for this machine and tested natively.
set -euo pipefail
build="$LQ_ROOT/build-windows"
cmake -S "$LQ_ROOT" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$LQ_ROOT/cmake/mingw-w64.cmake" \
  -DLQ_WERROR=ON -DLQ_BUILD_BENCH=OFF -DLQ_COMPONENTS="base;native;native/windows" >/dev/null
cmake --build "$build" -j "$LQ_JOBS"

host="$build/host"
cmake -S "$LQ_ROOT/tests/native/windows/host" -B "$host" -G Ninja >/dev/null
cmake --build "$host" -j "$LQ_JOBS"
"$host/windows_portable_tests" --gtest_brief=1

export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LQ_NO_WM=1
# Runs on the private display: sets up the prefix (a few seconds the first time), runs
# each test executable and stops this prefix's wine server.
inner='
  rc=0
  timeout 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
  for t in "$@"; do
    echo "--- wine ${t##*/}"
    timeout 120 wine "$t" --gtest_brief=1 || rc=1
  done
  wineserver -k >/dev/null 2>&1 || true
  exit $rc
'
"$LQ_ROOT/scripts/lib/with-display" bash -c "$inner" wine-tests \
  "$build/tests/base/base_tests.exe" \
  "$build/tests/native/native_tests.exe" \
  "$build/tests/native/windows/windows_portable_tests.exe" \
  "$build/tests/native/windows/windows_backend_tests.exe"
