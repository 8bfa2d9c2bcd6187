#!/usr/bin/env bash
# run.sh [WORK_DIR] — the folder-walk benchmark.
#
# Makes a tree of 200,000 files in 20,000 folders (sizes 0..8191 bytes, deterministic) under
# WORK_DIR (default: a new folder under /tmp), builds the project's benchmarks natively and with
# MinGW, and reports in one run:
#   1. the native walker against `du -s --apparent-size -B1` (Google Benchmark, wall time), as
#      a ratio walker/du, with both byte totals. du also counts the folders' own sizes, which no
#      Windows walk has; the script subtracts them (summed with find) before comparing totals.
#   2. the Win32 walker (walk_timer.exe under Wine, tests/win/wine-run.sh) against the native
#      walker (walk_timer) on the same tree, as a ratio Wine/native.
# The tree and the builds are deleted at the end.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
work=${1:-$(mktemp -d /tmp/tidewick-walk-bench.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
tree=$work/tree

echo "== making the tree in $tree"
python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(4)
blob = b"x" * 8192
for d in range(20000):
    # 200 top folders of 100 folders each: depth 2, like an install tree's lib/ or assets/.
    folder = os.path.join(root, f"d{d // 100:03d}", f"s{d % 100:02d}")
    os.makedirs(folder)
    for f in range(10):
        with open(os.path.join(folder, f"f{f}.bin"), "wb") as out:
            out.write(blob[: rng.randrange(8192)])
PY
# 20,000 folders hold the files; their 200 parents and the root hold none.
echo "   $(find "$tree" -type f | wc -l) files, $(find "$tree" -mindepth 2 -maxdepth 2 -type d | wc -l) folders with files"

echo "== building (Release, 2 jobs)"
cmake -S "$repo" -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTIDEWICK_BENCHMARKS=ON >/dev/null
cmake --build "$work/native" -j 2 --target size_walk_bench walk_timer >/dev/null
cmake -S "$repo" -B "$work/win" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWICK_BENCHMARKS=ON \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$work/win" -j 2 --target walk_timer >/dev/null

echo "== native walker against du"
du -s --apparent-size -B1 "$tree" >/dev/null   # warm the caches for both
TIDEWICK_BENCH_TREE=$tree "$work/native/bin/size_walk_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/bench.json" \
    --benchmark_out_format=json
folder_bytes=$(find "$tree" -type d -printf '%s\n' | awk '{s += $1} END {print s}')
python3 - "$work/bench.json" "$folder_bytes" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
folder_bytes = int(sys.argv[2])
med = {b["run_name"].split("/")[0]: b for b in doc["benchmarks"] if b.get("aggregate_name") == "median"}
du, walker = med["BM_Du"], med["BM_Walker"]
du_files = int(du["bytes"]) - folder_bytes
print(f"median wall time: du {du['real_time']:.1f} ms, walker {walker['real_time']:.1f} ms")
print(f"ratio walker/du = {walker['real_time'] / du['real_time']:.3f}")
print(f"bytes: du {int(du['bytes'])} - folders {folder_bytes} = {du_files}; "
      f"walker {int(walker['bytes'])}; equal: {du_files == int(walker['bytes'])}")
PY

echo "== Win32 walker under Wine against the native walker"
native=$("$work/native/bin/walk_timer" "$tree" 7)
wine=$("$repo/tests/win/wine-run.sh" "$work/win/bin/walk_timer.exe" "Z:${tree//\//\\}" 7 | tr -d '\r')
python3 - "$native" "$wine" <<'PY'
import json, sys
native, wine = json.loads(sys.argv[1]), json.loads(sys.argv[2])
print(f"native walker: median {native['median_s'] * 1000:.1f} ms, bytes {native['bytes']}")
print(f"Win32 walker under Wine: median {wine['median_s'] * 1000:.1f} ms, bytes {wine['bytes']}")
print(f"ratio Wine/native = {wine['median_s'] / native['median_s']:.2f}; "
      f"equal bytes: {native['bytes'] == wine['bytes']}")
PY
