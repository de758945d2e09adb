#!/usr/bin/env bash
# The whole overlay installation from a loopback HTTPS server against curl, unzip and sha256sum.
#
#   client/bench/overlay_apply_ratio.sh [-n RUNS] [-b BUILD_DIR] [-d WORK_DIR]
#
# Needs curl, unzip, sha256sum and bc (Debian: apt-get install curl unzip coreutils bc); not run in CI.
# Builds one package of 4,000 entries just under the 64 MiB download limit (63 MiB of incompressible
# content, deflated, with the archive's own bytes on top) with
# wrenholm_overlay_package_bench, serves it with wrenholm_overlay_apply_bench serve (a test CA, on
# 127.0.0.1, reached under the main host's name), then RUNS (default 5) times, alternately:
#   client:    wrenholm_overlay_apply_bench apply: download into memory, SHA-256, staging, extraction
#              with every file read back and hashed, one sync of the file system, verification,
#              manifest rewrite, swap and state save, into a fresh overlay folder;
#   reference: curl -o of the package into a file, unzip -q into a fresh folder, sha256sum of the
#              package and of every file.
# Prints the median times, the ratio client/reference and the client's peak resident memory
# against the package size. WORK_DIR (default: a new folder under $TMPDIR or /tmp) decides the
# file system.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=5
. "$top/client/bench/bench_common.sh"
bench_options "$@"
maker="$build/client/wrenholm_overlay_package_bench"
bench="$build/client/wrenholm_overlay_apply_bench"
bench_require "$maker" "$bench"
for tool in curl unzip sha256sum bc; do command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }; done
# The server answers under the main host's name of this build.
host=$(sed -n 's/.*main_host = "\(.*\)";.*/\1/p' "$build/generated/build_settings.h")
[ -n "$host" ] || { echo "no main host in $build/generated/build_settings.h" >&2; exit 1; }
bench_work_dir overlay-apply-bench
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
package="$work/package.zip"
"$maker" make "$package" 63 >/dev/null
sha=$(sha256sum "$package" | cut -d' ' -f1)
mkdir -p "$work/server"
"$bench" serve "$package" "$work/server" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server/port" ] && break; sleep 0.05; done
port=$(cat "$work/server/port")


client=() reference=() rss=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/overlay"; sync
  t0=$(now); out=$("$bench" apply "$work/server" "$work/overlay" "$sha"); t1=$(now)
  client+=("$(echo "$t1 - $t0" | bc -l)")
  rss+=("$(echo "$out" | awk '/^peak_rss_bytes/ { print $2 }')")
  bytes=$(echo "$out" | awk '/^package_bytes/ { print $2 }')

  rm -rf "$work/out" "$work/copy.zip"; mkdir "$work/out"; sync
  t0=$(now)
  curl -s --cacert "$work/server/ca.pem" --connect-to "$host:443:127.0.0.1:$port" \
    -o "$work/copy.zip" "https://$host/overlay/bench.zip"
  sha256sum "$work/copy.zip" >/dev/null
  unzip -q "$work/copy.zip" -d "$work/out"
  (cd "$work/out" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
  t1=$(now)
  reference+=("$(echo "$t1 - $t0" | bc -l)")
done
rm -rf "$work/out" "$work/overlay" "$work/copy.zip"

c=$(printf '%s\n' "${client[@]}" | median)
r=$(printf '%s\n' "${reference[@]}" | median)
m=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
echo "file system:                $(df -T "$work" | awk 'NR == 2 { print $2 }') ($work)"
echo "package:                    $bytes bytes, 4000 entries (limit 67108864)"
echo "client overlay install:     ${c} s (median of $runs)"
echo "curl + unzip + sha256sum:   ${r} s"
echo "ratio:                      $(echo "$c / $r" | bc -l | cut -c1-5)"
echo "peak RSS:                   $m bytes = $(echo "$m / $bytes" | bc -l | cut -c1-5) x package"
