#!/usr/bin/env bash
# Zantelo under Wine: the time from its start to its main window painted with
# the skin (three starts), and its CPU while it sits idle, connected, with its
# timers and the adapter wrapper's polling running (a minute by default,
# ZV_BENCH_IDLE_SECONDS). Goals: painted in under 1 s; under 1% of a core.
#   bench/zantelo_bench.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${ZV_JOBS:-4}" --target Zantelo zantelo_probe >/dev/null
bash manager/zantelo/demo/run.sh build/windows/bin build/bench-zantelo bench
