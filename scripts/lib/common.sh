# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${VIDRANE_BUILD_DIR:-$ROOT/build}"
# The window-free core and its tests under AddressSanitizer and UBSan, with the fuzz targets.
SANITIZE_BUILD_DIR="${VIDRANE_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"

# Everything the build, the program and the tests need on Debian 12.
VIDRANE_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  nlohmann-json3-dev
  libopencv-dev opencv-data
  ffmpeg x264
  fonts-liberation
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  python-matplotlib-data
)

install_missing_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Extra CMake options for every build the scripts make, e.g. VIDRANE_CMAKE_OPTIONS="-DVIDRANE_SANITIZE=ON".
read -r -a VIDRANE_EXTRA_CMAKE_OPTIONS <<<"${VIDRANE_CMAKE_OPTIONS:-}"

# configure BUILD_DIR CMAKE_ARGUMENTS...: configures the build folder unless it was last
# configured by this function with exactly these arguments. Otherwise it starts from a fresh
# cache, so that an option added, changed or dropped since takes effect; the compiled files are
# kept and only what the change touches is built again.
configure() {
  local build_dir="$1"
  shift
  local record="$build_dir/vidrane-cmake-arguments"
  local wanted
  wanted="$(printf '%s\n' "$@")"
  if [ -f "$build_dir/build.ninja" ] && [ -f "$record" ] && [ "$(cat "$record")" = "$wanted" ]; then
    return 0
  fi
  rm -f "$build_dir/CMakeCache.txt" "$record"
  cmake -B "$build_dir" "$@" >/dev/null
  printf '%s\n' "$wanted" >"$record"
}

configure_and_build() {
  install_missing_packages "${VIDRANE_PACKAGES[@]}"
  configure "$BUILD_DIR" -S "$ROOT" -G Ninja -DCMAKE_BUILD_TYPE=Release "${VIDRANE_EXTRA_CMAKE_OPTIONS[@]}" "$@"
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}

# Clang, because libFuzzer comes with it; the same build serves scripts/test-sanitizers and
# scripts/fuzz, so the core is compiled once for both.
SANITIZE_PACKAGES=(
  cmake ninja-build clang-14 libclang-rt-14-dev llvm-14
  nlohmann-json3-dev
  ffmpeg x264
  googletest libgtest-dev libgmock-dev
)

configure_and_build_sanitized() {
  install_missing_packages "${SANITIZE_PACKAGES[@]}"
  if [ ! -f "$SANITIZE_BUILD_DIR/build.ninja" ]; then
    # -O1 and line tables only: a quick build that still gives file and line in every stack.
    CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$SANITIZE_BUILD_DIR" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
      -DVIDRANE_WITH_QT=OFF -DVIDRANE_SANITIZE=ON -DVIDRANE_FUZZ=ON >/dev/null
  fi
  cmake --build "$SANITIZE_BUILD_DIR" -j "$(nproc)"
}

# Leaks count as findings; stacks with file and line.
use_sanitizer_options() {
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}"
}
