# Shared by scripts/test-windows and scripts/test-windows-e2e: MinGW-w64 and Wine, one Wine
# session, and the cross build of the window-free core in the Windows build folder.
set -euo pipefail

WIN_BUILD_DIR="${VIDRANE_WIN_BUILD_DIR:-$ROOT/build-windows}"

windows_prepare() {
  install_missing_packages cmake ninja-build g++-mingw-w64-x86-64-posix wine64 wine \
    googletest nlohmann-json3-dev

  export WINEPREFIX="${WINEPREFIX:-$WIN_BUILD_DIR/wineprefix}"
  export WINEDEBUG=-all
  # No Mono or Gecko download prompts; console programs need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Console programs need no screen: without one Wine loads no display driver at all.
  unset DISPLAY WAYLAND_DISPLAY

  # wine64 itself: the "wine" wrapper only adds a hint about a missing 32-bit Wine.
  WINE=/usr/lib/wine/wine64
  [ -x "$WINE" ] || WINE="$(command -v wine64 || command -v wine)"
  WINESERVER=/usr/lib/wine/wineserver64
  [ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver)"
}

# One Wine session for the whole run, made (with the prefix, the first time) before any
# Windows program of ours starts. Without it, the server and Wine's service processes would
# start again whenever none of ours happens to run, seconds each time, and the services would
# hold the output pipe of the program that started them. windows_session_ready waits for it.
windows_session_start() {
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p >/dev/null 2>&1 || true  # fails harmlessly when one already runs
  trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
  "$WINE" wineboot </dev/null >/dev/null 2>&1 &
  WINE_SESSION_PID=$!
}

windows_session_ready() { wait "$WINE_SESSION_PID" || true; }

# The processes of this Wine prefix whose command line matches the extended regex $1.
windows_pids() {
  local pid
  for pid in $(pgrep -f "$1"); do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

# Wine starts its desktop process for the first program of a session that needs a desktop,
# and that process keeps the program's standard error, and so the pipe CTest reads a test's
# output from, open for as long as it runs: CTest then waits for it, minutes after the test
# ended. Started here, it holds nothing of ours; it ends with the session.
windows_desktop_start() {
  "$WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  local tries
  for tries in $(seq 1 300); do
    [ -n "$(windows_pids '^C:.windows.system32.explorer.exe /desktop')" ] && return 0
    sleep 0.1
  done
}

# Configures the cross build (again when its options changed), then builds the given targets (all without any).
windows_build() {
  configure "$WIN_BUILD_DIR" -S "$ROOT" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVIDRANE_WITH_QT=OFF "${VIDRANE_EXTRA_CMAKE_OPTIONS[@]}"
  local targets=()
  local target
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$WIN_BUILD_DIR" -j "$(nproc)" "${targets[@]}"
}

# The window's build: everything, against the cached cross build of Qt and OpenCV
# (scripts/build-windows-deps; source lib/windows-deps.sh first). Its programs share the MinGW
# runtime DLLs with those libraries.
WIN_GUI_BUILD_DIR="${VIDRANE_WIN_GUI_BUILD_DIR:-$ROOT/build-windows-gui}"
MINGW_RUNTIME_DIRS=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# Where Wine finds the DLLs of a program in the build folder, and Qt its plugins.
windows_gui_environment() {
  local folders=("$WINDOWS_DEPS_DIR/qt/bin" "$WINDOWS_OPENCV_BIN" "${MINGW_RUNTIME_DIRS[@]}")
  local folder joined=""
  for folder in "${folders[@]}"; do joined="${joined:+$joined;}Z:${folder//\//\\}"; done
  export WINEPATH="$joined"
  export QT_PLUGIN_PATH="Z:${WINDOWS_DEPS_DIR//\//\\}\\qt\\plugins"
}

# Configures (again when its options changed) and builds the given targets (all without any).
windows_gui_build() {
  windows_gui_environment
  configure "$WIN_GUI_BUILD_DIR" -S "$ROOT" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVIDRANE_WINDOWS_DEPS_DIR="$WINDOWS_DEPS_DIR" \
    "${VIDRANE_EXTRA_CMAKE_OPTIONS[@]}"
  local targets=()
  local target
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$WIN_GUI_BUILD_DIR" -j "$(nproc)" "${targets[@]}"
}

# What the window, its tests and the review layer's tests find on a Windows machine and a Wine
# prefix lacks: Arial (Liberation Sans is its metric twin, under Arial's file names), fonts for the
# offscreen platform, which reads them from Qt's library folder (QT_QPA_FONTDIR does not reach a
# Windows program: Wine hands on no QT_ variable), and OpenCV's face detector data. Call it
# after the session is ready and the tests are built.
windows_gui_test_environment() {
  local liberation=/usr/share/fonts/truetype/liberation
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  cp "$liberation/LiberationSans-Regular.ttf" "$fonts/arial.ttf"
  cp "$liberation/LiberationSans-Bold.ttf" "$fonts/arialbd.ttf"
  local libraries="$WIN_GUI_BUILD_DIR/test-qt-libraries"
  mkdir -p "$libraries/fonts"
  cp "$liberation"/LiberationSans-*.ttf "$libraries/fonts/"
  # Forward slashes: a backslash starts an escape in this file's format.
  printf '[Paths]\r\nPrefix=Z:%s\r\nLibraries=Z:%s\r\n' "$WINDOWS_DEPS_DIR/qt" "$libraries" \
    >"$WIN_GUI_BUILD_DIR/tests/qt.conf"
  export OPENCV_DATA_PATH="Z:\\usr\\share\\opencv4"
  # The window's own fonts, which every Windows has and Wine has not: without a stand-in, Qt's
  # font engine draws their text with the glyphs of another font.
  local pair
  for pair in "Segoe UI=Liberation Sans" "Segoe UI Semibold=Liberation Sans" "Consolas=Liberation Mono"; do
    "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /d "${pair#*=}" /f \
      >/dev/null 2>&1
  done
}
