#!/usr/bin/env bash
# The installed library as another project sees it.
#
# Usage: consumer_test.sh STEP BUILD_DIR SOURCE_DIR WORK_DIR REFERENCE CXX [SANITIZER_FLAGS]
#   install       cmake --install BUILD_DIR into WORK_DIR/prefix (fresh)
#   find_package  configures tests/consumer with find_package(tessmar CONFIG),
#                 builds it, and checks that its C program and its C++ program
#                 print the hits the in-tree REFERENCE prints
#   pkg-config    the same with the pkg-config file (the C program)
#   readme        builds and runs the README's C and Python examples against
#                 the prefix and checks they print what the README says
# SANITIZER_FLAGS ("-fsanitize=...") are the build's own: what the consumers
# link is instrumented, so they are built with them too.
set -euo pipefail

step=$1 build=$2 source=$3 work=$4 reference=$5 cxx=$6 sanitize=${7:-}
prefix=$work/prefix
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Configures and builds tests/consumer in WORK_DIR/NAME with the given way of
# finding the package.
build_consumer() {
  local name=$1 with=$2
  rm -rf "${work:?}/$name"
  cmake -S "$source/tests/consumer" -B "$work/$name" -DCONSUMER_WITH="$with" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >"$work/$name.log"
  cmake --build "$work/$name" >>"$work/$name.log"
}

# Fails unless file $2 holds the same lines as the reference $1.
same_hits() {
  if ! cmp -s "$1" "$2"; then
    echo "$2 differs from the in-tree tracer's $1:"
    diff "$1" "$2" | head -20
    exit 1
  fi
}

case $step in
  install)
    rm -rf "${work:?}"
    mkdir -p "$work"
    cmake --install "$build" --prefix "$prefix" >"$work/install.log"
    for f in include/tessmar/tessmar.h include/tessmar/scene/records.h lib/libtessmar_c.so lib/libtessmar_trace.a \
      lib/cmake/tessmar/tessmarConfig.cmake lib/pkgconfig/tessmar.pc; do
      [ -e "$prefix/$f" ] || { echo "install: $f is missing"; exit 1; }
    done
    echo "installed into $prefix: $(find "$prefix" -type f | wc -l) files"
    ;;
  find_package)
    build_consumer find find_package
    "$work/find/consumer_c" "$work/find.rays" >"$work/find_c.txt"
    "$reference" "$work/find.rays" >"$work/reference_find.txt"
    "$work/find/consumer_cpp" "$work/find.rays" >"$work/find_cpp.txt"
    same_hits "$work/reference_find.txt" "$work/find_c.txt"
    same_hits "$work/reference_find.txt" "$work/find_cpp.txt"
    echo "find_package: $(grep -vc miss "$work/find_c.txt") hits and $(grep -c miss "$work/find_c.txt") misses as the tree's"
    ;;
  pkg-config)
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    build_consumer pc pkg-config
    "$work/pc/consumer_c" "$work/pc.rays" >"$work/pc_c.txt"
    "$reference" "$work/pc.rays" >"$work/reference_pc.txt"
    same_hits "$work/reference_pc.txt" "$work/pc_c.txt"
    echo "pkg-config: $(grep -vc miss "$work/pc_c.txt") hits and $(grep -c miss "$work/pc_c.txt") misses as the tree's"
    ;;
  readme)
    python=${PYTHON:-/usr/bin/python3}
    mkdir -p "$work/readme"
    "$python" "$source/tests/consumer/readme_examples.py" "$source/README.md" "$work/readme"
    # The C example, built as the README says.
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    # shellcheck disable=SC2046,SC2086
    cc $sanitize -o "$work/readme/example" "$work/readme/example.c" $(pkg-config --cflags --libs tessmar)
    "$work/readme/example" >"$work/readme/c_output.txt"
    same_hits "$work/readme/c_expected.txt" "$work/readme/c_output.txt"
    # The Python example, with the installed module.
    site=$(cd "$prefix" && find . -name 'tessmar*.so' -path '*-packages/*' | head -1)
    [ -n "$site" ] || { echo "readme: no Python module in $prefix"; exit 1; }
    # Under the sanitizers the interpreter needs their run-time libraries first.
    PYTHONPATH="$prefix/$(dirname "$site")" LD_PRELOAD="${TESSMAR_PYTHON_PRELOAD:-}" \
      "$python" "$work/readme/example.py" >"$work/readme/python_output.txt"
    same_hits "$work/readme/python_expected.txt" "$work/readme/python_output.txt"
    echo "readme: both examples print what the README shows"
    ;;
  *)
    echo "consumer_test.sh: unknown step '$step'" >&2
    exit 2
    ;;
esac
