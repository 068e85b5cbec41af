# Shared by scripts/test-windows-e2e and scripts/test-windows-gui: real Windows builds of FFmpeg
# and FFprobe, and clips whose frames carry their own index, made with the native FFmpeg.
set -euo pipefail

# The Windows builds tried: package, version, integrity (the registry's dist.integrity).
# ffmpeg.exe is FFmpeg 4.1, ffprobe.exe FFprobe 5.1.
FFMPEG_PACKAGE=@ffmpeg-installer/win32-x64
FFMPEG_VERSION=4.1.0
FFMPEG_INTEGRITY=sha512-Drt5u2vzDnIONf4ZEkKtFlbvwj6rI3kxw1Ck9fpudmtgaZIHD4ucsWB2lCZBXRxJgXR+2IMSti+4rtM4C4rXgg==
FFPROBE_PACKAGE=@ffprobe-installer/win32-x64
FFPROBE_VERSION=5.1.0
FFPROBE_INTEGRITY=sha512-jMGYeAgkrdn4e2vvYt/qakgHRE3CPju4bn5TmdPfoAm1BlX1mY9cyMd8gf5vSzI8gH8Zq5WQAyAkmekX/8TSTg==

windows_ffmpeg_prepare() {
  install_missing_packages ffmpeg
  if ! command -v npm >/dev/null 2>&1; then
    # npm comes with the machine's Node.js; Debian's npm conflicts with that one, so Debian's
    # pair is only for a machine without Node.js at all.
    if command -v node >/dev/null 2>&1; then
      echo "npm is missing beside $(command -v node); it is needed to fetch the Windows FFmpeg builds" >&2
      exit 1
    fi
    install_missing_packages nodejs npm
  fi
}

integrity_of() {
  node -e 'const data = require("fs").readFileSync(process.argv[1]);
process.stdout.write("sha512-" + require("crypto").createHash("sha512").update(data).digest("base64"));' "$1"
}

# fetch_program PACKAGE VERSION INTEGRITY PROGRAM: fetches the package once into $PACKAGE_CACHE
# (npm pack runs no install scripts) and puts its program in $DIST.
fetch_program() {
  local package="$1" version="$2" integrity="$3" program="$4"
  local tarball
  tarball="$PACKAGE_CACHE/$(echo "${package#@}" | tr / -)-$version.tgz"
  if [ ! -f "$tarball" ] || [ "$(integrity_of "$tarball")" != "$integrity" ]; then
    rm -f "$tarball"
    echo "Fetching $package@$version"
    (cd "$PACKAGE_CACHE" && npm pack --silent "$package@$version" >/dev/null)
  fi
  if [ "$(integrity_of "$tarball")" != "$integrity" ]; then
    echo "$package@$version does not match its pinned integrity; not using it" >&2
    rm -f "$tarball"
    exit 1
  fi
  if [ ! -f "$DIST/$program" ] || [ "$tarball" -nt "$DIST/$program" ]; then
    tar -xzf "$tarball" -C "$DIST" --strip-components=1 "package/$program"
    touch "$DIST/$program"
  fi
}
# Both programs into $DIST.
fetch_windows_ffmpeg() {
  mkdir -p "$PACKAGE_CACHE" "$DIST"
  fetch_program "$FFMPEG_PACKAGE" "$FFMPEG_VERSION" "$FFMPEG_INTEGRITY" ffmpeg.exe
  fetch_program "$FFPROBE_PACKAGE" "$FFPROBE_VERSION" "$FFPROBE_INTEGRITY" ffprobe.exe
}

# Every frame carries its own index: eight blocks across the top eighth of the picture, white
# for a set bit (the lowest on the left). Below that, grey; or, with shot_frames, a shot that
# turns from black to white and back every shot_frames frames, for the scene-cut mode.
make_index_clip() {
  local file="$1" seconds="$2" fps="$3" shot_frames="${4:-0}"
  local rest=128
  [ "$shot_frames" -gt 0 ] && rest="if(mod(floor(N/$shot_frames),2),235,16)"
  ffmpeg -nostdin -v error -y -f lavfi -i "color=c=gray:s=320x176:r=$fps:d=$seconds,format=yuv420p" \
    -vf "geq=lum='if(lt(Y,H/8),if(bitand(N,pow(2,floor(X*8/W))),235,16),$rest)':cb=128:cr=128" \
    -c:v libx264 -pix_fmt yuv420p -g "$fps" "$file"
}

# The index that a still or a frame shows (decoded with the native FFmpeg).
index_of_picture() {
  local bytes value=0 bit=1 byte
  bytes="$(ffmpeg -nostdin -v error -i "$1" -vf "crop=iw:ih/8-4:0:0,scale=8:1:flags=area,format=gray" \
    -frames:v 1 -f rawvideo - | od -An -tu1)"
  for byte in $bytes; do
    [ "$byte" -ge 128 ] && value=$((value + bit))
    bit=$((bit * 2))
  done
  echo "$value"
}

winpath() { local unix="$1"; echo "Z:${unix//\//\\}"; }
