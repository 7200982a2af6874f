# End-to-end tests: the built application driven through WebKitWebDriver on a private
# virtual display with a window manager. Most files run with a compositor (transparent
# overlays); the files named *.no-compositor.test.mjs run on a display of their own with
# the window manager alone, as many desktops are.
set -euo pipefail
cd "$LQ_ROOT/tests/e2e"
shopt -s nullglob
tests=(*.test.mjs)
if ((${#tests[@]} == 0)); then
  echo "e2e: no tests yet"
  exit 0
fi
if [[ ! -x "$LQ_ROOT/build/src/app/lanternquill" ]]; then
  echo "e2e: build/src/app/lanternquill is missing (the native step builds it)" >&2
  exit 1
fi
composited=()
bare=()
for t in "${tests[@]}"; do
  if [[ $t == *.no-compositor.test.mjs ]]; then bare+=("$t"); else composited+=("$t"); fi
done
mkdir -p artifacts
rm -f artifacts/results*.tap

# suite NAME COMPOSITOR FILES...: the files on one display; TAP into artifacts/results-NAME.tap.
suite() {
  local name=$1 compositor=$2
  shift 2
  (($# > 0)) || return 0
  "$LQ_ROOT/scripts/lib/with-display" bash -c '
    comp=""
    if [[ $1 == yes ]]; then xcompmgr >/dev/null 2>&1 & comp=$!; fi
    shift
    rc=0
    node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
      --test-reporter=tap --test-reporter-destination="$TAP" "$@" || rc=$?
    [[ -n $comp ]] && kill $comp 2>/dev/null
    exit $rc' suite "$compositor" "$@"
}

rc=0
TAP=artifacts/results-composited.tap suite composited yes "${composited[@]}" || rc=$?
TAP=artifacts/results-no-compositor.tap suite no-compositor no "${bare[@]}" || rc=$?
passed=$(cat artifacts/results-*.tap 2>/dev/null | grep -c "^ok " || true)
failed=$(cat artifacts/results-*.tap 2>/dev/null | grep -c "^not ok " || true)
echo "e2e: $passed passed, $failed failed"
exit $rc
