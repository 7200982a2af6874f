#!/usr/bin/env bash
# scripts/setup on a machine where packages are missing, with the package tools
# replaced by stubs that talk a lot: the terminal gets one line per step, the tools'
# output goes to the log, and a failed step names the log.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
i=0
while [ $i -lt 300 ]; do echo "Unpacking package-$i ..."; i=$((i + 1)); done
[ "$1" = install ] && [ -n "${FAIL_INSTALL:-}" ] && { echo "E: Unable to fetch some archives" >&2; exit 100; }
exit 0
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/npm"
chmod +x "$work/bin/"*

fail() { echo "FAIL: $*"; echo "--- output"; cat "$work/out"; exit 1; }

# A successful install: a line per step, nothing of the tools' chatter.
PATH="$work/bin:$PATH" LQ_SETUP_LOG="$work/ok.log" "$root/scripts/setup" >"$work/out" 2>&1 || fail "setup failed"
grep -q '^setup: updating the package lists \.\.\. done$' "$work/out" || fail "no line for the update"
grep -q '^setup: installing [0-9]* Debian packages .* \.\.\. done$' "$work/out" || fail "no line for the install"
grep -q 'Unpacking' "$work/out" && fail "the package tools' output reached the terminal"
grep -q 'Unpacking package-299' "$work/ok.log" || fail "the log lacks the tools' output"

# A failed install: the step says so and names the log, which holds the whole output.
PATH="$work/bin:$PATH" LQ_SETUP_LOG="$work/bad.log" FAIL_INSTALL=1 "$root/scripts/setup" >"$work/out" 2>&1 &&
  fail "a failed install was reported as success"
grep -q "failed; the whole output is in $work/bad.log" "$work/out" || fail "the failure does not name the log"
grep -q 'E: Unable to fetch some archives' "$work/out" || fail "the failure does not show the tools' last words"
[ "$(wc -l <"$work/out")" -le 30 ] || fail "the failure printed the whole log"
echo "ok"
