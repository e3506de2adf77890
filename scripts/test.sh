#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the full build with the Qt window
# (and valgrind over one search per kind), then address/undefined and thread sanitizer
# builds of everything, then a short run of each fuzz target.
#   --quick   only the plain build and its tests, without valgrind: a few minutes
# Each stage's wall and CPU time is printed when it ends, and all of them with the total at the
# end of the run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done
run_started=$(date +%s)
timings=()

# CPU seconds (user + sys) of this shell's finished children so far ($$ is this shell even
# inside the command substitution).
clock_ticks=$(getconf CLK_TCK)
children_cpu() {
  awk -v hz="$clock_ticks" '{sub(/^.*\) /, ""); printf "%d", ($14 + $15) / hz}' "/proc/$$/stat"
}

timed() {  # name, command...: runs it and keeps its times for the table at the end
  local name="$1" wall cpu rc=0
  shift
  wall=$(date +%s)
  cpu=$(children_cpu)
  "$@" || rc=$?
  wall=$(($(date +%s) - wall))
  cpu=$(($(children_cpu) - cpu))
  timings+=("$(printf '%-24s %6d s %7d s' "$name" "$wall" "$cpu")")
  echo "---- $name: ${wall} s wall, ${cpu} s CPU"
  return "$rc"
}

# shellcheck source=scripts/deps.sh
. scripts/deps.sh
quorvane_install_packages test

jobs="${QUORVANE_JOBS:-2}"
timings+=("$(printf '%-24s %6d s %7d s' "install packages" "$(($(date +%s) - run_started))" \
  "$(children_cpu)")")
# Six builds of one tree on two cores: a compiler cache keyed on paths below this checkout
# lets a later run (or another clone) reuse what an earlier one compiled.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
# Build folders: build, build-asan, build-tsan (another base name keeps parallel runs apart).
base="${QUORVANE_BUILD_DIR:-build}"
failed=()
failed_tests=()

step() {  # name, command...
  local name="$1"
  shift
  echo
  echo "==== $name"
  if ! timed "$name" "$@"; then
    failed+=("$name")
    return 1
  fi
}

build_and_test() {  # dir, [--target build target], ctest arguments, -- cmake options...
  local dir="$1"
  shift
  local -a build_args=() ctest_args=()
  if [ "${1:-}" = "--target" ]; then
    build_args=(--target "$2")
    shift 2
  fi
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
    ctest_args+=("$1")
    shift
  done
  shift
  step "configure $dir" cmake -S . -B "$dir" "$@" || return 0
  step "build $dir" cmake --build "$dir" -j"$jobs" "${build_args[@]}" || return 0
  # A test without a limit of its own gets one, so a hang fails that test, not the run.
  step "test $dir" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900 \
    "${ctest_args[@]}" || failed_tests+=("$dir")
}

# What each failed test printed, once more at the very end: a long run's last lines are often
# all that is kept of it.
show_failed_tests() {
  local dir name
  for dir in "${failed_tests[@]}"; do
    [ -f "$dir/Testing/Temporary/LastTestsFailed.log" ] || continue
    while IFS= read -r name; do
      name="${name#*:}"
      echo
      echo "==== failed in $dir: $name (its last 60 lines)"
      awk -v t="Test: $name" '
        index($0, t) && $0 ~ /^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, t)) == t {on = 1; next}
        on && /^<end of output>$/ {exit}
        on {print}' "$dir/Testing/Temporary/LastTest.log" | tail -n 60
    done <"$dir/Testing/Temporary/LastTestsFailed.log"
  done
}

show_timings() {
  echo
  echo "==== time per stage"
  printf '%-24s %8s %9s\n' stage wall CPU
  printf '%s\n' "${timings[@]}"
  printf '%-24s %6d s\n' total "$(($(date +%s) - run_started))"
}

finish() {  # what passed
  show_failed_tests
  show_timings
  echo
  if [ "${#failed[@]}" -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
  fi
  echo "$1"
  exit 0
}

if [ "$quick" -eq 1 ]; then
  build_and_test "$base" -LE valgrind -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_QT=ON
  finish "The plain build and its tests passed (the full run: bash scripts/test.sh)."
fi

build_and_test "$base" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_QT=ON

# Windows: both cross builds, their tests through Wine, the end-to-end ones against the
# simulated receivers of the first build.
for arch in x86_64:win64 i686:win32; do
  build_and_test "$base-${arch#*:}" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-${arch%%:*}.cmake \
    -DQUORVANE_LINUX_BUILD="$PWD/$base"
done

# Sanitizers over everything: the end-to-end tests (the CLI's signal and pipe paths run
# sanitized too) and the Qt front end with its cross-thread wake.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"
build_and_test "$base-asan" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_SANITIZE=address -DQUORVANE_QT=ON -DQUORVANE_BENCHMARKS=OFF
build_and_test "$base-tsan" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_SANITIZE=thread -DQUORVANE_QT=ON -DQUORVANE_BENCHMARKS=OFF

# Fuzz targets (clang, libFuzzer): each runs for a bounded time; fuzz/long-run.sh is the long run.
# Only the fuzz targets: the programs and the simulator are built and tested above.
build_and_test "$base-fuzz" --target fuzz-targets -L fuzz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_QT=OFF -DQUORVANE_TESTS=OFF -DQUORVANE_BENCHMARKS=OFF

finish "All builds and tests passed."
