# End-to-end tests: the built application driven through WebKitWebDriver on a private
# virtual display with a window manager and a compositor (transparent overlays).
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
mkdir -p artifacts
"$LQ_ROOT/scripts/lib/with-display" bash -c '
  xcompmgr >/dev/null 2>&1 &
  comp=$!
  rc=0
  node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination=artifacts/results.tap '"${tests[*]}"' || rc=$?
  kill $comp 2>/dev/null
  passed=$(grep -c "^ok " artifacts/results.tap || true)
  failed=$(grep -c "^not ok " artifacts/results.tap || true)
  echo "e2e: $passed passed, $failed failed"
  exit $rc'
