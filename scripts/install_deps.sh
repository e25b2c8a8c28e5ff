#!/usr/bin/env bash
# Installs Debian packages, only those that are missing.
#   install_deps.sh           the ones the build and the tests need
#   install_deps.sh --fuzz    those, and clang 14 with its libFuzzer and
#                             sanitizer runtimes and the symbolizer that turns
#                             their reports into function names
#   install_deps.sh PKG...    only the packages named (a script that needs a
#                             tool of its own, such as valgrind, passes it)
# Needs nothing but bash and apt-get, so it runs on a machine that has no
# compiler or make yet. Runs apt-get as root, through sudo otherwise.
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config clang-tidy clang-format-14 python3
  libre2-dev libutf8proc-dev
  libunwind-dev libdw-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  zlib1g-dev protobuf-compiler
  # The package check runs lintian; the benchmark comparison uses Google
  # Benchmark's compare.py, whose U-test needs scipy.
  lintian libbenchmark-tools python3-scipy python3-numpy
)
fuzz=()
named=()
for arg in "$@"; do
  case "$arg" in
    --fuzz) fuzz=(clang-14 libclang-rt-14-dev llvm-14) ;;
    -*) echo "usage: $0 [--fuzz] [PACKAGE...]" >&2; exit 2 ;;
    *) named+=("$arg") ;;
  esac
done
if [ ${#named[@]} -gt 0 ]; then
  packages=("${named[@]}" "${fuzz[@]}")
else
  packages=("${build[@]}" "${fuzz[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
  # Without a terminal there is no one to type a password for.
  as_root=(sudo)
else
  cat >&2 <<MESSAGE
$0: these Debian packages are missing, and installing them needs root or
sudo, and this shell has neither (or no terminal for sudo's password):
  ${missing[*]}
Install them yourself, e.g. as root:
  apt-get install ${missing[*]}
then run make with SKIP_DEPS=1 to skip this step.
MESSAGE
  exit 1
fi
if ! command -v apt-get >/dev/null; then
  echo "$0: apt-get not found; install these packages yourself: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
