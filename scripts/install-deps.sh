#!/usr/bin/env bash
# Installs the Debian packages the project needs, the missing ones only.
#
# Usage: scripts/install-deps.sh [run|test|fuzz|all]...   (default: all)
#   run   building the programs and running them (also without a display)
#   test  everything the test suite needs (the same as all)
#   fuzz  building the programs and the fuzzer (clang)
#
# Runs apt-get as root, through sudo otherwise (when sudo exists); prints
# nothing and changes nothing when every package is already there.
set -euo pipefail

build_packages=(cmake make g++ libsdl1.2-dev libgtest-dev libx11-dev libpng-dev libtbb-dev libhwy-dev libcli11-dev libtinyobjloader-dev libfast-float-dev
  libopenmpi-dev openmpi-bin libassimp-dev libstb-dev
  pybind11-dev python3-dev python3-numpy pkgconf)
# xvfb-run needs xauth, which xvfb only recommends.
display_packages=(xvfb xauth xdotool x11-utils imagemagick)
fuzz_packages=(clang-14 libclang-rt-14-dev)
# build_packages' last line: the Python module (pybind11, Debian's python3
# with NumPy) and pkg-config, which the installed library's tests use.
# Public sample models the mesh file tests load where they are installed; the
# network namespaces and the cut link of the MPI test across namespaces.
test_packages=(assimp-testmodels glmark2-data iproute2 nftables)

wanted=()
for group in "${@:-all}"; do
  case $group in
    run) wanted+=("${build_packages[@]}" "${display_packages[@]}") ;;
    fuzz) wanted+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
    test | all) wanted+=("${build_packages[@]}" "${display_packages[@]}" "${fuzz_packages[@]}" "${test_packages[@]}") ;;
    *)
      echo "install-deps.sh: unknown group '$group' (run, test, fuzz or all)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    case " ${missing[*]} " in
      *" $package "*) ;;
      *) missing+=("$package") ;;
    esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps.sh: no apt-get here; install these packages yourself: ${missing[*]}" >&2
  exit 1
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps.sh: not root and no sudo; as root run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
