#!/usr/bin/env bash
# The long fuzz run: each target in turn, until it has run RUNS inputs or SECONDS seconds,
# whichever comes first, niced so that it stays out of the way. Prints each target's
# executions and findings; findings are in <build>/fuzz/artifacts.
#   fuzz/long-run.sh <fuzz build folder> [runs] [seconds] [targets...]
set -uo pipefail
build="${1:?fuzz build folder}"
runs="${2:-10000000}"
seconds="${3:-3600}"
shift $(( $# < 3 ? $# : 3 ))
src="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=(com_names mountinfo usb_descriptors nmea magellan garmin_usb garmin_serial)
for t in "${targets[@]}"; do
  log="$build/fuzz/long-$t.log"
  max_len=$(grep -o "quorvane_fuzz_target($t [^ ]* \"-max_len=[0-9]*" "$src/CMakeLists.txt" | grep -o '[0-9]*$')
  start=$(date +%s)
  nice -n 10 "$build/fuzz/fuzz_$t" -runs="$runs" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -max_len="${max_len:-4096}" \
    -artifact_prefix="$build/fuzz/artifacts/$t-" \
    "$build/fuzz/work/$t" "$build/fuzz/seeds/$t" "$src/corpus/$t" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$')
  echo "$t: exit $rc, ${execs:-?} executions in $(( $(date +%s) - start )) s, findings: $(ls "$build/fuzz/artifacts" | grep -c "^$t-")"
done
