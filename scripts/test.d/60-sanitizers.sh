# The C++ tests again under the sanitizers, each build in a folder of its own:
#  - build-asan: every library and test with AddressSanitizer (leaks included) and
#    UndefinedBehaviorSanitizer; the display tests, the shell and the whole
#    application run under it as well;
#  - build-tsan: the store, the capture engine, the commands, the OCR engine and the
#    Linux backend (with what they build on) with ThreadSanitizer.
# -O1 and line tables only keep the builds light; ccache keeps repeated runs short. Any
# sanitizer report fails its test, and with it this step.
set -euo pipefail
root="$LQ_ROOT"
jobs=${LQ_JOBS:-$(nproc)}
light=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DLQ_WERROR=ON -DLQ_BUILD_BENCH=OFF)
status=0

# Leaks inside system libraries (fontconfig, JavaScriptCore, D-Bus) that live until the
# process ends are suppressed; see the file.
export LSAN_OPTIONS="suppressions=$root/scripts/test.d/60-sanitizers.lsan:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1"
# Checks of type information that system libraries built without it cannot pass; see the file.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/test.d/60-sanitizers.ubsan"
# Races that ThreadSanitizer sees inside system libraries it cannot look into; see the file.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/test.d/60-sanitizers.tsan"

echo "--- address and undefined-behaviour sanitizers"
asan="$root/build-asan"
start=$SECONDS
cmake -S "$root" -B "$asan" -G Ninja "${light[@]}" -DLQ_SANITIZE=address,undefined >/dev/null
cmake --build "$asan" -j "$jobs"
echo "build-asan built in $((SECONDS - start)) s"
ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 600 || status=1

echo "--- thread sanitizer"
tsan="$root/build-tsan"
start=$SECONDS
cmake -S "$root" -B "$tsan" -G Ninja "${light[@]}" -DLQ_SANITIZE=thread \
  -DLQ_COMPONENTS="storage;commands;ocr;native/linux" >/dev/null
cmake --build "$tsan" -j "$jobs"
echo "build-tsan built in $((SECONDS - start)) s"
ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 600 || status=1

exit "$status"
