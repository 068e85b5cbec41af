# Shared by scripts/build-windows-deps, scripts/package-windows and scripts/test-windows-gui:
# which Qt and OpenCV the Windows window is built with, and where their cross build is cached.
set -euo pipefail

# The Debian 12 source packages of the versions the native build uses.
QT_SOURCE_VERSION=6.4.2+dfsg-10
OPENCV_SOURCE_VERSION=4.6.0+dfsg-12

# Only what the window, the contact sheet and the tests use: Core, Gui, Widgets and Test, the
# Windows platform plugin, the JPEG plugin; no networking, SQL, OpenGL, printing or XML.
QT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_opengl=OFF
  -DINPUT_opengl=no -DFEATURE_direct2d=OFF -DFEATURE_icu=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_sql_sqlite=OFF
  # Debian's source leaves out the tablet API headers that the Windows platform plugin's tablet
  # support compiles against (their licence permits no changes); Vidrane takes no tablet input.
  -DFEATURE_tabletevent=OFF
  # With Direct2D off, QtGui leaves out the DirectWrite font database that the Windows platform
  # plugin still refers to; GDI's font engine is the one Qt 6.4 uses by default anyway.
  -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF
)

# core, imgproc, imgcodecs and objdetect with what objdetect needs; Debian's source carries no
# bundled codecs, so imgcodecs reads what it reads without libraries (the review module gives it
# BMP), and zlib comes from Debian's MinGW package, linked in statically.
OPENCV_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DBUILD_LIST=core,imgproc,imgcodecs,objdetect
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
  -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF -DBUILD_DOCS=OFF
  -DOPENCV_GENERATE_PKGCONFIG=OFF -DCV_TRACE=OFF -DOPENCV_ENABLE_NONFREE=OFF
  -DBUILD_ZLIB=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a
  -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
  -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENEXR=OFF
  -DWITH_JASPER=OFF -DWITH_OPENJPEG=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF
  -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF
  -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF -DWITH_PROTOBUF=OFF
  -DWITH_FFMPEG=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF
  -DWITH_OPENCL=OFF -DWITH_VTK=OFF -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_OPENGL=OFF
  -DWITH_1394=OFF -DWITH_GSTREAMER=OFF -DWITH_DIRECTX=OFF -DWITH_WIN32UI=OFF -DWITH_OBSENSOR=OFF
  -DOPENCV_SKIP_VISIBILITY_HIDDEN=OFF -DENABLE_PRECOMPILED_HEADERS=OFF
)

# The cache: one folder per versions and options, so a change of either builds a new one.
windows_deps_key() {
  printf '%s\n' "$QT_SOURCE_VERSION" "$OPENCV_SOURCE_VERSION" "${QT_OPTIONS[@]}" "${OPENCV_OPTIONS[@]}" |
    sha256sum | cut -c1-12
}
WINDOWS_DEPS_PARENT="${VIDRANE_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vidrane/windows-deps}"
WINDOWS_DEPS_DIR="$WINDOWS_DEPS_PARENT/qt-${QT_SOURCE_VERSION%%+*}-opencv-${OPENCV_SOURCE_VERSION%%+*}-$(windows_deps_key)"

# A cross build installs OpenCV's DLLs in bin/, not in the x64/mingw/bin/ of a native MinGW one.
WINDOWS_OPENCV_BIN="$WINDOWS_DEPS_DIR/opencv/bin"

# A finished cache has its record; a build stopped halfway leaves only a .partial folder.
windows_deps_ready() { [ -f "$WINDOWS_DEPS_DIR/BUILT" ]; }

# apt-get source needs deb-src entries for the archives the machine already uses.
add_debian_source_entries() {
  if apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $QT_SOURCE_VERSION\$"; then
    return 0
  fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo tee /etc/apt/sources.list.d/vidrane-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq
}
