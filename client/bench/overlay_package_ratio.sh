#!/usr/bin/env bash
# Extraction and verification of an overlay package against unzip and sha256sum of the same files.
#
#   client/bench/overlay_package_ratio.sh [-n RUNS] [-b BUILD_DIR] [-d WORK_DIR]
#
# Builds one package of 4,000 entries and about 64 MiB (incompressible content, deflated) with
# wrenholm_overlay_package_bench, then RUNS (default 5) times, alternately:
#   client:    wrenholm_overlay_package_bench extract (package read into memory, unpacked into a
#              fresh folder through the file-system port, every file read back and hashed, synced,
#              then checked against the package's manifest), and the same with --no-sync;
#   reference: unzip -q of the package into a fresh folder, then sha256sum of every file.
# Prints the median times, the ratios client/reference, and the client's peak resident memory
# against the package size. WORK_DIR (default: a new folder under $TMPDIR or /tmp) decides the
# file system, and with it what a sync costs: on tmpfs nothing, on a disk a great deal.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=5
. "$top/client/bench/bench_common.sh"
bench_options "$@"
bench="$build/client/wrenholm_overlay_package_bench"
bench_require "$bench"
bench_work_dir overlay-bench
trap 'rm -rf "$work"' EXIT
package="$work/package.zip"
"$bench" make "$package" >/dev/null


client=() nosync=() reference=() rss=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out"; mkdir "$work/out"; sync
  t0=$(now); out=$("$bench" extract "$package" "$work/out"); t1=$(now)
  client+=("$(echo "$t1 - $t0" | bc -l)")
  rss+=("$(echo "$out" | awk '/^peak_rss_bytes/ { print $2 }')")
  bytes=$(echo "$out" | awk '/^package_bytes/ { print $2 }')

  rm -rf "$work/out"; mkdir "$work/out"; sync
  t0=$(now); "$bench" extract "$package" "$work/out" --no-sync >/dev/null; t1=$(now)
  nosync+=("$(echo "$t1 - $t0" | bc -l)")

  rm -rf "$work/out"; mkdir "$work/out"; sync
  t0=$(now)
  unzip -q "$package" -d "$work/out"
  (cd "$work/out" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
  t1=$(now)
  reference+=("$(echo "$t1 - $t0" | bc -l)")
done
rm -rf "$work/out"

c=$(printf '%s\n' "${client[@]}" | median)
n=$(printf '%s\n' "${nosync[@]}" | median)
r=$(printf '%s\n' "${reference[@]}" | median)
m=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
echo "file system:          $(df -T "$work" | awk 'NR == 2 { print $2 }') ($work)"
echo "package:              $bytes bytes, 4000 entries"
echo "client (synced):      ${c} s (median of $runs)"
echo "client (no sync):     ${n} s"
echo "unzip + sha256sum:    ${r} s"
echo "ratio synced:         $(echo "$c / $r" | bc -l | cut -c1-5)"
echo "ratio without sync:   $(echo "$n / $r" | bc -l | cut -c1-5)"
echo "peak RSS:             $m bytes = $(echo "$m / $bytes" | bc -l | cut -c1-5) x package"
