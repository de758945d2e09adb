#!/usr/bin/env bash
# The rule of scripts/test for a second try (../second_try.sh), run as scripts/test runs it, on the
# small ctest project beside this script: one row for each way a test can fail, with how the run must
# end and what its output and its last lines must say.
#
#   run_cases.sh SECOND_TRY_CASES_PROGRAM WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cases_program=$1
work=$2
# No core files: bash then says "Aborted", not "Aborted (core dumped)", wherever the tests run.
ulimit -c 0
# shellcheck source=../second_try.sh
source "$here/../second_try.sh"
jobs=2
second_tries=$work/second-tries.txt
marks=$work/marks
tree=$work/cases
rm -rf "$work"
mkdir -p "$work"
cmake -S "$here" -B "$tree" -DCASES="$cases_program" -DWRAPPER="$here/../with_window_manager.sh" -DMARKS="$marks" >/dev/null

failures=0
# check DESCRIPTION TESTS END MUST_SAY MUST_NOT_SAY: runs the tests (names, space-separated) through
# run_ctest and then report_second_tries, as scripts/test does; END is green or red, the two others
# are extended regular expressions on all they printed. A red end without "running it once more" is a
# failure the rule did not try again.
check() {
  local description=$1 tests=$2 want=$3 say=$4 never=$5 log got=green
  log=$work/$(tr ' ' '_' <<< "$tests").log
  : > "$second_tries"
  rm -rf "$marks"
  mkdir -p "$marks"
  run_ctest "$tree" -R "^(${tests// /|})\$" > "$log" 2>&1 || got=red
  report_second_tries >> "$log"
  local wrong=()
  [ "$got" = "$want" ] || wrong+=("the run ended $got")
  grep -qE -- "$say" "$log" || wrong+=("nothing said /$say/")
  ! grep -qE -- "$never" "$log" || wrong+=("it said /$never/: $(grep -m1 -E -- "$never" "$log")")
  if [ "${#wrong[@]}" -eq 0 ]; then
    echo "ok: $description"
  else
    failures=$((failures + 1))
    echo "FAILED: $description (want $want): $(IFS=';'; echo "${wrong[*]}")"
    sed 's/^/    /' "$log"
  fi
}

check "a skipped test beside an engine test that fails its first try: it runs again, the run goes on" \
  "skipped engine_fails_once" green \
  '^cases: engine_fails_once passed on its second try; its first failure: second_try_cases\.cpp:[0-9]+: Failure Expected equality of these values: this_try Which is: "first" "second"$' \
  'run_ctest: skipped|No test needed'
check "a program test whose client died of a signal, its exit status compared: not run again" \
  "client_dies_status_compared" red \
  '^sh \(pid [0-9]+\) died of signal 11 \(SIGSEGV\)$' \
  'running it once more'
check "a program test whose client died of a signal, never looked at: not run again" \
  "client_dies_unseen" red \
  '^sh \(pid [0-9]+\) died of signal 11 \(SIGSEGV\)$' \
  'running it once more'
check "a test program that aborts inside with_window_manager.sh: not run again" \
  "wrapped_program_aborts" red \
  '^run_ctest: wrapped_program_aborts crashed' \
  'running it once more'
check "a test program that traps inside with_window_manager.sh: not run again" \
  "wrapped_program_traps" red \
  '^run_ctest: wrapped_program_traps crashed' \
  'running it once more'
check "an engine test that fails twice: the end of the run names it" \
  "engine_fails_twice" red \
  '^cases: engine_fails_twice failed its second try too; its first failure: second_try_cases\.cpp:[0-9]+: Failure Expected equality of these values: sum Which is: 2 3$' \
  'No test needed'
check "a core test that fails: not run again" \
  "core_fails" red \
  '^run_ctest: core_fails ended as "Failed"' \
  'running it once more'

[ "$failures" -eq 0 ]
