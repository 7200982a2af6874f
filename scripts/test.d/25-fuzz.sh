# Fuzzes the JSON readers for a bounded time with libFuzzer (clang, address and
# undefined-behaviour sanitizers). A crash, a sanitizer report or a failed check
# fails the step.
set -euo pipefail
root="$LQ_ROOT"
jobs=${LQ_JOBS:-$(nproc)}
seconds=${LQ_FUZZ_SECONDS:-15}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
compiler=(clang++)
command -v ccache >/dev/null 2>&1 && compiler=(ccache clang++)
build="$root/build-fuzz"
mkdir -p "$build/obj"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -I "$root/src")
sources=(
  "$root/tests/json/fuzz/readers_fuzz.cpp"
  "$root/src/json/readers.cpp"
  "$root/src/json/text_reader.cpp"
  "$root/src/json/writers.cpp"
  "$root/src/base/json_format.cpp"
  "$root/src/base/utf8.cpp"
)
objects=()
pids=()
for src in "${sources[@]}"; do
  obj="$build/obj/$(basename "$src" .cpp).o"
  objects+=("$obj")
  "${compiler[@]}" "${flags[@]}" -c "$src" -o "$obj" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
clang++ "${flags[@]}" "${objects[@]}" -o "$build/readers_fuzz"

# Work on a copy of the seeds so the run never writes into the source tree.
corpus="$build/corpus"
rm -rf "$corpus" "$build/artifacts"
mkdir -p "$corpus" "$build/artifacts"
cp "$root/tests/json/fuzz/corpus/"* "$corpus/"
workers=$(( jobs < 4 ? jobs : 4 ))
cd "$build"
rm -f fuzz-*.log
# Independent workers sharing one corpus; any worker's crash makes the run fail.
if ! "$build/readers_fuzz" "$corpus" \
    -dict="$root/tests/json/fuzz/readers.dict" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/" -jobs="$workers" -workers="$workers" \
    >"$build/fuzz.log" 2>&1 || compgen -G "$build/artifacts/*" >/dev/null; then
  for log in fuzz-*.log; do
    grep -q -E 'ERROR|SUMMARY|fuzz check failed' "$log" && tail -n 40 "$log"
  done
  echo "fuzz: the readers failed; reproducer in $build/artifacts"
  exit 1
fi
grep -h -E '^#[0-9]+' fuzz-*.log | tail -n 1 | cut -c1-120 || true
echo "fuzz: no crash in ${seconds} s"
