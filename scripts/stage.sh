# The test stages' runner, sourced by scripts/test.sh.
#
#   stage NAME command [args...]   runs one stage and records its result
#   stage_summary                  lists every stage's result; fails when any failed
#
# A stage runs in a subshell with -e, so its first failing command ends it;
# the stages after it run all the same.

stage_results=()
stage_failed=0

stage() {
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS
  # Not an `if` condition: there, bash would ignore the subshell's -e.
  (set -e; "$@")
  local rc=$?
  if [ "$rc" -eq 0 ]; then
    stage_results+=("passed  $name ($((SECONDS - start)) s)")
  else
    stage_results+=("FAILED  $name (exit $rc, $((SECONDS - start)) s)")
    stage_failed=1
  fi
}

stage_summary() {
  echo
  echo "== results"
  printf '%s\n' "${stage_results[@]}"
  if [ "$stage_failed" -ne 0 ]; then
    echo "Some test stages failed."
    return 1
  fi
  echo "All test runs passed."
}
