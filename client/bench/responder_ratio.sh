#!/usr/bin/env bash
# Event-loop time of the main web view's resource handler per request.
#
#   client/bench/responder_ratio.sh [-n RUNS] [-b BUILD_DIR] [-d WORK_DIR]
#
# Runs wrenholm_responder_bench RUNS times (default 3), each with a fresh overlay under WORK_DIR
# (default: a new folder under $TMPDIR or /tmp; its file system decides what the overlay's file
# queries cost), and prints the median of each figure: the time per request for an overlay hit
# (1 KB), an embedded hit (1 KB and 2 MB) next to the embedded table's own lookup and decode of the
# same file, a removed path, a request the filter refuses, a pass-through, an online deferral
# (embedded manifest, and an overlay copy of it), and p50 / p99 over a replayed page load of 300
# requests.
#
# The goal figure is ratio_1k: an embedded hit of 1 KB against the embedded table's own lookup and
# decode of the same file, the two timed in turns batch by batch (median of the per-batch ratios).
# It depends on: how fast Brotli decodes 1 KB on this machine (the baseline), set against the fixed
# cost per request (reading the URL's path as a view of it, one lookup of the path hashed once in
# the overlay's in-memory listing of "current" and its deleted set under one lock and one in the
# release set, the embedded key and content type, building the answer, whose header texts are
# fixed or short, and the reply object, one allocation); the allocator; where the code lands in
# the caches (two identical lookups timed this way differ by up to about 1.5 %); and the load of
# the machine, which other processes share (the load average is printed before and after). No file is queried for an embedded hit, so the file system
# under WORK_DIR matters only for overlay hits and for copies of the manifest in the overlay.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=3
. "$top/client/bench/bench_common.sh"
bench_options "$@"
bench="$build/client/wrenholm_responder_bench"
bench_require "$bench"
bench_work_dir responder-bench
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
all="$work/all.txt"
: >"$all"
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/run"; mkdir "$work/run"
  "$bench" "$work/run" >>"$all"
done

echo "file system: $(df -T "$work" | awk 'NR == 2 { print $2 }') ($work), median of $runs runs"
echo "load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after ($(nproc) processors)"
awk '{ v[$1] = v[$1] " " $2; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
     END {
       for (i = 1; i <= n; i++) {
         k = order[i]; m = split(substr(v[k], 2), a, " ")
         for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
         printf "%-36s %s\n", k, a[int((m + 1) / 2)]
       }
     }' "$all"
