#!/usr/bin/env bash
# Checks that a Windows program that fails under Wine ends at once, with a
# failure status and the failure named in its output, for each way the probe
# fails. A hang (the Wine debugger waiting for a click) shows as a time-out.
#   crash_check.sh WINE_RUN PROBE_EXE
set -uo pipefail
wine_run=${1:?usage: crash_check.sh WINE_RUN PROBE_EXE}
probe=${2:?usage: crash_check.sh WINE_RUN PROBE_EXE}
limit=30  # seconds; a failing program ends in one or two
fails=0

check() { # mode, text the output must hold
  local mode=$1 want=$2 out rc start took
  start=$(date +%s)
  out=$(timeout --kill-after=5 "$limit" "$wine_run" "$probe" "$mode" 2>&1)
  rc=$?
  took=$(( $(date +%s) - start ))
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "FAIL $mode: still running after ${limit}s"; fails=$((fails + 1))
  elif [ "$rc" -eq 0 ]; then
    echo "FAIL $mode: exited with status 0"; fails=$((fails + 1))
  elif ! grep -qiF -- "$want" <<<"$out"; then
    echo "FAIL $mode: status $rc after ${took}s, but the output does not say \"$want\""; fails=$((fails + 1))
  else
    echo "ok   $mode: status $rc after ${took}s"
  fi
  sed 's/^/     | /' <<<"$out"
}

check fault "Unhandled page fault"
check fault-reported "crash: unhandled exception 0xC0000005, access violation"
check stack "crash: unhandled exception 0xC000001D"
check fortify "crash: unhandled exception 0xC000001D"
check index "Assertion '__n < this->size()' failed"
check test "in test CrashProbe.WritesThroughANullPointer"
[ "$fails" -eq 0 ]
