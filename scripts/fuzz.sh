#!/usr/bin/env bash
# Fuzzes the triangle file loader with libFuzzer for a bounded time.
#
#   scripts/fuzz.sh [--seconds N] [--build DIR]
#
# Builds fuzz/triangle_loader_fuzz.cpp with the library sources it reaches
# (scene/, kd/, trace/) using clang++-14 -fsanitize=fuzzer,address,undefined
# into DIR (default build-fuzz/ in the repository), seeds a working corpus from
# fuzz/corpus/, and runs for N seconds (default 60). Exits non-zero when the
# build fails or the fuzzer finds a crash, a leak, a timeout or an
# out-of-memory input; the input is kept in DIR/artifacts/. Installs clang-14
# and libclang-rt-14-dev through apt-get when they are missing (needs root).
set -euo pipefail

seconds=60
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fuzz.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: --seconds needs a whole number" >&2; exit 2 ;; esac

fuzzer_runtime() {
  compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}
if ! command -v clang++-14 >/dev/null || ! fuzzer_runtime; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz.sh: clang-14 and libclang-rt-14-dev are needed (run as root to install them)" >&2
    exit 1
  fi
  echo "fuzz.sh: installing clang-14 and libclang-rt-14-dev"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q clang-14 libclang-rt-14-dev
fi

mkdir -p "$build/corpus" "$build/artifacts"
target="$build/triangle_loader_fuzz"
echo "fuzz.sh: building $target"
# shellcheck disable=SC2046
clang++-14 -std=c++17 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/fuzz/triangle_loader_fuzz.cpp" \
  $(ls "$root"/scene/*.cpp "$root"/kd/*.cpp "$root"/trace/*.cpp) \
  -o "$target"

# The working corpus keeps what earlier runs found; the seeds are copied in
# each time so a fresh folder starts from them.
cp "$root"/fuzz/corpus/* "$build/corpus/"

echo "fuzz.sh: fuzzing for $seconds s"
set +e
ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
"$target" "$build/corpus" \
  -dict="$root/fuzz/triangle_loader.dict" \
  -max_total_time="$seconds" \
  -max_len=4096 \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" 2>&1 | tee "$build/fuzz.log" | grep -vE '^#[0-9]+\s+(NEW|REDUCE|pulse)'
status=${PIPESTATUS[0]}
set -e

if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer stopped with status $status; input(s) in $build/artifacts/:" >&2
  ls -l "$build/artifacts/" >&2 || true
  exit 1
fi
execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$build/fuzz.log" | grep -Eo '[0-9]+$' | tail -1)
echo "fuzz.sh: no findings in ${execs:-?} executions over $seconds s; corpus $(ls "$build/corpus" | wc -l) inputs"
