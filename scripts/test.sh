#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests, the SDL shell tests,
# and the real programs in windows under Xvfb.
#
# Usage: scripts/test.sh [--sanitize | --tsan] [--build-dir DIR] [-- CTEST_ARGS...]
#   --sanitize       build with AddressSanitizer and UndefinedBehaviorSanitizer
#                    (default folder build-asan/ instead of build/)
#   --tsan           build with ThreadSanitizer and run only the tests that
#                    render on several threads (ctest label "threads"; default
#                    folder build-tsan/); any reported race fails the run
#   --build-dir DIR  build folder
# Installs missing Debian packages first (apt-get as root, sudo otherwise).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=OFF
tsan=OFF
build_dir=
ctest_args=()

while [ $# -gt 0 ]; do
  case $1 in
    --sanitize) sanitize=ON ;;
    --tsan) tsan=ON ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "test.sh: --build-dir wants a folder" >&2; exit 2; }
      build_dir=$2
      shift
      ;;
    --)
      shift
      ctest_args=("$@")
      break
      ;;
    -h | --help)
      sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "test.sh: unknown option '$1'" >&2
      exit 2
      ;;
  esac
  shift
done
if [ "$sanitize" = ON ] && [ "$tsan" = ON ]; then
  echo "test.sh: --sanitize and --tsan cannot be combined" >&2
  exit 2
fi
if [ -z "$build_dir" ]; then
  if [ "$sanitize" = ON ]; then
    build_dir=$root/build-asan
  elif [ "$tsan" = ON ]; then
    build_dir=$root/build-tsan
  else
    build_dir=$root/build
  fi
fi

"$root/scripts/install-deps.sh" test

# Every core builds and tests; a two-core machine gets what it always had.
jobs=$(nproc)

configure=(-S "$root" -B "$build_dir" -DTESSMAR_SANITIZE="$sanitize" -DTESSMAR_TSAN="$tsan")
[ -f "$build_dir/CMakeCache.txt" ] || configure+=(-DCMAKE_BUILD_TYPE=Release)
cmake "${configure[@]}"
if [ "$tsan" = ON ]; then
  cmake --build "$build_dir" -j"$jobs" --target tessmar_thread_tests
  # A race makes the test program exit non-zero even when its checks pass.
  export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:exitcode=66"
  cd "$build_dir"
  ctest --output-on-failure -j"$jobs" --no-tests=error -L threads "${ctest_args[@]}"
  exit
fi
cmake --build "$build_dir" -j"$jobs"

if [ "$sanitize" = ON ]; then
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
fi
cd "$build_dir"
ctest --output-on-failure -j"$jobs" --no-tests=error "${ctest_args[@]}"
