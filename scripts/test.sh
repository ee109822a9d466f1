#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests, the SDL shell tests,
# and the real programs in windows under Xvfb.
#
# Usage: scripts/test.sh [--sanitize] [--build-dir DIR] [-- CTEST_ARGS...]
#   --sanitize       build with AddressSanitizer and UndefinedBehaviorSanitizer
#                    (default folder build-asan/ instead of build/)
#   --build-dir DIR  build folder
# Installs missing Debian packages first (apt-get as root, sudo otherwise).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=OFF
build_dir=
ctest_args=()

while [ $# -gt 0 ]; do
  case $1 in
    --sanitize) sanitize=ON ;;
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
      sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "test.sh: unknown option '$1'" >&2
      exit 2
      ;;
  esac
  shift
done
if [ -z "$build_dir" ]; then
  if [ "$sanitize" = ON ]; then build_dir=$root/build-asan; else build_dir=$root/build; fi
fi

"$root/scripts/install-deps.sh" test

configure=(-S "$root" -B "$build_dir" -DTESSMAR_SANITIZE="$sanitize")
[ -f "$build_dir/CMakeCache.txt" ] || configure+=(-DCMAKE_BUILD_TYPE=Release)
cmake "${configure[@]}"
cmake --build "$build_dir" -j2

if [ "$sanitize" = ON ]; then
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
fi
cd "$build_dir"
ctest --output-on-failure -j2 --no-tests=error "${ctest_args[@]}"
