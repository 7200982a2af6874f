# The front end: type check and production build into dist/renderer (which the native
# build embeds), then the unit tests under jsdom. The end-to-end tests live elsewhere.
set -euo pipefail
cd "$LQ_ROOT/renderer"
if [[ ! -d node_modules ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

"$LQ_ROOT/scripts/lib/build-renderer"
test -f "$LQ_ROOT/dist/renderer/index.html"
echo "renderer: build written to dist/renderer"

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
npx vitest run --reporter=default --reporter=json --outputFile="$report" || status=$?
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(`renderer unit tests: ${r.numPassedTests} passed, ${r.numFailedTests} failed`);
' "$report" || echo "renderer unit tests: no report"
exit "$status"
