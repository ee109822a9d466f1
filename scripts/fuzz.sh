#!/usr/bin/env bash
# Fuzzes the triangle file loader, the OBJ loader and the mesh file entry on
# PLY bytes with libFuzzer for a bounded time.
#
#   scripts/fuzz.sh [--seconds N] [--build DIR]
#
# Builds fuzz/triangle_loader_fuzz.cpp, fuzz/obj_loader_fuzz.cpp and
# fuzz/mesh_reader_fuzz.cpp with the library sources they reach (scene/, kd/,
# trace/) using clang++-14 -fsanitize=fuzzer,address,undefined into DIR
# (default build-fuzz/ in the repository), seeds working corpora from
# fuzz/corpus/, fuzz/obj_corpus/ and fuzz/mesh_corpus/, and runs each for a
# third of N seconds (default 60 in all). Exits non-zero when
# a build fails or the fuzzer finds a crash, a leak, a timeout or an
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
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

mkdir -p "$build/artifacts"

# The three targets share the time: the triangle file loader, the OBJ loader
# and the mesh file entry on PLY bytes. They reach the library sources
# (scene/, kd/, trace/: the loaders' output is built into trees and traced),
# compiled once with the fuzzer's coverage instrumentation; each target links
# them. The readers are optimised as usual (-O1); the trees and the tracer,
# whose vector kernels are compiled once per instruction set and took clang
# many gigabytes and many minutes to optimise under the sanitizers, at -O0.
per_target=$(( seconds / 3 ))
[ "$per_target" -ge 1 ] || per_target=1
status=0
flags=(-std=c++17 -g -fno-omit-frame-pointer -fno-sanitize-recover=undefined -I"$root")
objects="$build/objects"
mkdir -p "$objects"
# Every core, but no more compilers than 2 GB of memory each allows.
jobs=$(nproc)
memory_gb=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
[ "$jobs" -le $((memory_gb / 2)) ] || jobs=$((memory_gb / 2))
[ "$jobs" -ge 1 ] || jobs=1
echo "fuzz.sh: compiling the library sources on $jobs cores"
# shellcheck disable=SC2016
if ! { printf -- '-O1 %s\n' "$root"/scene/*.cpp; printf -- '-O0 %s\n' "$root"/kd/*.cpp "$root"/trace/*.cpp; } |
    xargs -P "$jobs" -I{} bash -c \
      'level=${1%% *}; src=${1#* }; out=$2/$(basename "$(dirname "$src")")_$(basename "${src%.cpp}").o; shift 2
       clang++-14 "$@" "$level" -fsanitize=fuzzer-no-link,address,undefined -c "$src" -o "$out"' \
      _ {} "$objects" "${flags[@]}"; then
  echo "fuzz.sh: compiling the library sources failed" >&2
  exit 1
fi

# fuzz_target NAME DICT SEED_DIR EXTRA_LINK_FLAGS...
fuzz_target() {
  local name=$1 dict=$2 seeds=$3
  shift 3
  local target="$build/$name"
  local corpus="$build/corpus_$name"
  mkdir -p "$corpus"
  echo "fuzz.sh: building $target"
  if ! clang++-14 "${flags[@]}" -fsanitize=fuzzer,address,undefined \
      "$root/fuzz/$name.cpp" "$objects"/*.o \
      "$@" -ltbb -o "$target"; then
    echo "fuzz.sh: building $name failed" >&2
    status=1
    return
  fi
  # The working corpus keeps what earlier runs found; the seeds are copied in
  # each time so a fresh folder starts from them.
  cp "$seeds"/* "$corpus/"

  echo "fuzz.sh: fuzzing $name for $per_target s"
  set +e
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  "$target" "$corpus" \
    -dict="$dict" \
    -max_total_time="$per_target" \
    -max_len=4096 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" 2>&1 | tee "$build/$name.log" | grep -vE '^#[0-9]+\s+(NEW|REDUCE|pulse)'
  local run_status=${PIPESTATUS[0]}
  set -e
  if [ "$run_status" -ne 0 ]; then
    echo "fuzz.sh: $name stopped with status $run_status; input(s) in $build/artifacts/:" >&2
    ls -l "$build/artifacts/" >&2 || true
    status=1
    return
  fi
  local execs
  execs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$build/$name.log" | grep -Eo '[0-9]+$' | tail -1)
  echo "fuzz.sh: $name: no findings in ${execs:-?} executions over $per_target s; corpus $(ls "$corpus" | wc -l) inputs"
}

# Every target links the texture decoder's stb (scene/mesh_texture.cpp). The
# triangle target reaches the OBJ loader's file through scene/ and takes
# the parser from its library; the OBJ target compiles the parser in itself.
fuzz_target triangle_loader_fuzz "$root/fuzz/triangle_loader.dict" "$root/fuzz/corpus" -ltinyobjloader -lassimp -lstb
fuzz_target obj_loader_fuzz "$root/fuzz/obj_loader.dict" "$root/fuzz/obj_corpus" -lassimp -lstb
fuzz_target mesh_reader_fuzz "$root/fuzz/mesh_reader.dict" "$root/fuzz/mesh_corpus" -ltinyobjloader -lassimp -lstb
exit "$status"
