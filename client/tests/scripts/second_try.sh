# The rule of scripts/test for a test that failed, sourced by it and by the rule's own test
# (second_try_test/run_cases.sh), so that both run the same code. The caller sets `jobs` (ctest's -j)
# and `second_tries` (the file each second try is written to, read by report_second_tries).
#
# The suites labelled "engine" drive real WebKit, GTK and Wine under Xvfb with bounds on what a page
# does; on a machine loaded by the other trees such a bound may be missed, so one of them that failed
# only an expectation runs once more. Nothing else does: not a core suite, and not a first try that
# crashed, aborted, timed out or printed a sanitizer report, since a second pass would hide a fault of
# the client.

# What marks a crash in a test's output. A sanitizer's report; "died of signal N", which the program
# tests print for a client that died of a signal they did not send (tests/program/child_process.cpp)
# and with_window_manager.sh for the test program it ran; bash's words for a command of a script that
# died of a signal ("line 12: 4711 Aborted"); an uncaught C++ exception; and Wine's line for an unhandled
# exception. A Windows child that crashes ends with an exception code (0xC0000005...) as its exit code,
# not a signal: a Win32 suite compares that as a number, and only Wine's line, when the suite prints the
# child's output, shows it as a crash here.
second_try_crash_pattern='ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|SUMMARY: [A-Za-z]+Sanitizer|runtime error:'
second_try_crash_pattern+='|died of signal [0-9]+|SIG(SEGV|ABRT|BUS|ILL|FPE|TRAP)|Segmentation fault|core dumped'
second_try_crash_pattern+='|line [0-9]+: +[0-9]+ (Aborted|Trace/breakpoint trap|Illegal instruction|Bus error|Floating point exception)'
second_try_crash_pattern+='|terminate called|wine: Unhandled'

# second_try_failed OUTPUT: "NAME<TAB>HOW" for each test of ctest's list of the tests that failed, how
# each ended as ctest says it: "Failed", "Timeout", "SEGFAULT"... The list of the tests that did not run
# (skipped ones) is not read, and only the last list counts: a failed test's own output, printed
# before it, may hold a summary of a ctest of its own.
second_try_failed() {
  awk '/^The following tests FAILED:$/ { listed = ""; inside = 1; next }
       inside && /^[[:space:]]+[0-9]+ - .* \(.*\)$/ {
         line = $0
         sub(/^[[:space:]]+[0-9]+ - /, "", line)
         how = line; sub(/^.* \(/, "", how); sub(/\)$/, "", how)
         name = substr(line, 1, length(line) - length(how) - 3)
         listed = listed name "\t" how "\n"
         next
       }
       { inside = 0 }
       END { printf "%s", listed }' "$1"
}

# second_try_test_log LOG NAME: one test's own output in ctest's LastTest.log, from its first line to
# ctest's line that ends it.
second_try_test_log() {
  awk -v name="$2" '
    $0 ~ "^[0-9]+/[0-9]+ Testing: " && substr($0, index($0, ": ") + 2) == name { inside = 1 }
    inside { print }
    inside && index($0, "\"" name "\" end time:") == 1 { exit }' "$1"
}

# second_try_first_failure < TEST_OUTPUT: GoogleTest's first failure on one line: "FILE:LINE: Failure"
# and its own lines after it, up to the values ("Which is:", "Actual:"), without the message a test
# streams after them (a client's whole output); else its first failed test. At most 400 characters.
second_try_first_failure() {
  local first
  first=$(awk '
    !found && /: Failure$/ { found = 1; line = $0; sub(/^.*\//, "", line); text = line; next }
    found && taken < 8 && ($0 ~ /^[[:space:]]/ || $0 ~ /^(Expected|Value of:|Which is:|Actual:|Failed$)/) {
      line = $0; sub(/^[[:space:]]+/, "", line); text = text " " line; taken++
      if (line == "Failed") failed = 1
      next
    }
    # ADD_FAILURE and FAIL say "Failed" and then their message.
    found && failed { text = text " " $0; exit }
    found { exit }
    !fallback && index($0, "[  FAILED  ]") == 1 { fallback = $0 }
    END { print found ? text : fallback }')
  [ "${#first}" -le 400 ] || first="${first:0:399}…"
  printf '%s' "$first"
}

# run_ctest DIR [ctest options...]: runs a tree's tests under the rule. Each second try is written to
# $second_tries, whether it passed or not, so that the end of the run says what it needed.
run_ctest() {
  local dir=$1; shift
  local out=$dir/Testing/ctest-output.txt status=0
  mkdir -p "$dir/Testing"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$out" || status=$?
  [ "$status" -eq 0 ] && return 0
  # The tests' own outputs, kept before another ctest (even one that only lists) writes the file anew.
  local log_file=$dir/Testing/first-try.log engine failed name how crash refused=0 again=() first tree
  cp "$dir/Testing/Temporary/LastTest.log" "$log_file"
  engine=$(cd "$dir" && ctest -N -L engine "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
  failed=$(second_try_failed "$out")
  [ -n "$failed" ] || return "$status"
  # Every failure is judged before any test runs again: one that may not have a second try fails the
  # run, and then none is tried again.
  while IFS=$'\t' read -r name how; do
    if [ "$how" != Failed ] || ! grep -qxF -- "$name" <<< "$engine"; then
      echo "run_ctest: $name ended as \"$how\"; only an engine suite that failed an expectation runs again" >&2
      refused=1
      continue
    fi
    crash=$(second_try_test_log "$log_file" "$name" | grep -m1 -E -- "$second_try_crash_pattern" || true)
    if [ -n "$crash" ]; then
      echo "run_ctest: $name crashed or a sanitizer reported (\"${crash:0:200}\"); it is not run again" >&2
      refused=1
      continue
    fi
    again+=("$name")
  done <<< "$failed"
  [ "$refused" -eq 0 ] || return 1
  tree=$(basename "$dir")
  for name in "${again[@]}"; do
    first=$(second_try_test_log "$log_file" "$name" | second_try_first_failure || true)
    echo "run_ctest: $name failed an expectation; running it once more" >&2
    if (cd "$dir" && ctest --output-on-failure -R "^${name}\$"); then
      printf '%s: %s passed on its second try; its first failure: %s\n' "$tree" "$name" "${first:-(no failure line)}" >> "$second_tries"
    else
      printf '%s: %s failed its second try too; its first failure: %s\n' "$tree" "$name" "${first:-(no failure line)}" >> "$second_tries"
      return 1
    fi
  done
}

report_second_tries() {
  if [ -s "$second_tries" ]; then
    echo "== Tests that ran a second time (each is a fault to find):"
    cat "$second_tries"
  else
    echo "== No test needed a second try."
  fi
}
