# Sourced by the tool tests. Wine on a busy machine now and then cannot start a
# program at all: it says so on standard output and exits 1 before the program has
# run. Such a start is tried again (three attempts in all, each said); any other
# outcome is the program's own.

# True when STATUS and the captured STDOUT-FILE are Wine's failure to start.
wine_start_failed() {  # STATUS STDOUT-FILE
  (($1 == 1)) && grep -q 'Application could not be started, or no application associated' "$2"
}

# Runs COMMAND... with standard output to OUT and standard error to ERR, again while
# Wine could not start it; its exit status is the last attempt's.
run_started() {  # OUT ERR COMMAND...
  local out="$1" err="$2" attempt status
  shift 2
  for attempt in 1 2 3; do
    status=0
    "$@" </dev/null >"$out" 2>"$err" || status=$?
    wine_start_failed "$status" "$out" || break
    printf 'note: Wine could not start the program (attempt %d of 3): %s\n' "$attempt" "$*" >&2
  done
  return "$status"
}

# A Wine program whose output only matters when something goes wrong: both streams
# go to $work/wine.log. Uses the caller's $work, $wine_timeout and $wine_run.
wine_quiet() {
  local status=0
  run_started "$work/quiet.out" "$work/quiet.err" timeout -k 10 "$wine_timeout" "$wine_run" "$@" || status=$?
  cat "$work/quiet.out" "$work/quiet.err" >>"$work/wine.log"
  return "$status"
}
