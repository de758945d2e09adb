# Shared by the ratio scripts: their options, their work folder and their arithmetic.
# Source it after setting `runs` to the script's default; it reads -n RUNS, -b BUILD_DIR and
# -d WORK_DIR from the script's arguments and sets `runs`, `build` and `work` (work: empty unless given).
bench_options() {
  build="$top/build/release"
  work=""
  local opt OPTIND=1
  while getopts "n:b:d:" opt; do
    case $opt in
      n) runs=$OPTARG ;;
      b) build=$OPTARG ;;
      d) work=$OPTARG ;;
      *) exit 2 ;;
    esac
  done
}

# Every program named must be built, or the script stops with the one it misses.
bench_require() {
  local program
  for program in "$@"; do [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }; done
}

# A fresh work folder under $TMPDIR unless -d named one.
bench_work_dir() {
  if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX"); fi
}

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
