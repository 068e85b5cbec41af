#!/bin/bash
# Tone curves for HDR stills, measured: for each candidate filter chain, the RGB PSNR of its JPG
# stills against the ordinary clip's stills, and the 8-bit level it gives to grey patches at
# 200, 300, 600 and 1000 nits. The clips are made the way the tests make theirs: an ordinary
# 320x240 test pattern, converted to BT.2020 with the PQ or HLG transfer, white at 100 nits,
# 10-bit HEVC. Needs an FFmpeg with zscale and libx265 on the PATH.
set -euo pipefail

out="$(cd "$(dirname "$0")" && pwd)/out/hdr"
rm -rf "$out" && mkdir -p "$out" && cd "$out"
ff() { ffmpeg -nostdin -y -hide_banner -loglevel error "$@"; }

ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -pix_fmt yuv420p ordinary.mp4
# The patch's four quarters as 10-bit luma codes: 200/300/600/1000 nits in PQ; 0.7 to 1.0 in HLG.
box='between(X/W,0.55,0.949)*between(Y/H,0.05,0.349)'
patch() {
    echo ",geq=lum='if($box,if(lt(X/W,0.65),$1,if(lt(X/W,0.75),$2,if(lt(X/W,0.85),$3,$4))),lum(X,Y))'"\
":cb='if($box,512,cb(X,Y))':cr='if($box,512,cr(X,Y))'"
}
hdr_clip() {  # transfer, file, extra filters
    ff -i ordinary.mp4 -vf "zscale=tin=709:min=170m:pin=709:rin=tv:t=linear:npl=100:p=709,format=gbrpf32le,\
zscale=p=2020:t=$1:m=2020_ncl:r=tv:npl=100,format=yuv420p10le$3" -c:v libx265 -crf 12 \
        -x265-params log-level=error -color_primaries bt2020 -color_trc "$1" -colorspace bt2020nc "$2"
}
hdr_clip smpte2084 pq.mp4 ""
hdr_clip arib-std-b67 hlg.mp4 ""
hdr_clip smpte2084 pq_patch.mp4 "$(patch 571 609 674 723)"
hdr_clip arib-std-b67 hlg_patch.mp4 "$(patch 677 765 852 940)"

stills() {  # clip, chain, folder
    rm -rf "$3" && mkdir "$3"
    ff -i "$1" -vf "fps=5${2:+,$2}" -pix_fmt rgb24 -q:v 3 -start_number 1 "$3/s_%05d.jpg"
}
stills ordinary.mp4 "" reference
psnr() {
    ffmpeg -nostdin -hide_banner -i reference/s_%05d.jpg -i "$1/s_%05d.jpg" \
        -lavfi "[0]format=gbrp[a];[1]format=gbrp[b];[a][b]psnr" -f null - 2>&1 |
        grep -o 'average:[0-9.inf]*' | head -1 | cut -d: -f2
}
level() {  # image, x, y: the green level of one pixel
    ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -vf "crop=1:1:$2:$3,format=rgb24" -f rawvideo - |
        od -An -tu1 | awk '{print $2}'
}

chain() {  # curve options, nits of reference white
    if [ -z "$1" ]; then return; fi
    echo "zscale=t=linear:npl=$2,format=gbrpf32le,zscale=p=709,tonemap=$1,zscale=t=709,format=gbrp"
}

printf '| %-32s | %-4s | %-8s | %-17s | %-8s | %-17s |\n' curve npl "PQ dB" "PQ patch" "HLG dB" "HLG patch"
printf '|%s|\n' "----------------------------------|------|----------|-------------------|----------|-------------------"
while read -r curve npl; do
    [ "$curve" = "-" ] && curve=""
    row=()
    for clip in pq hlg; do
        c=$(chain "$curve" "$npl")
        stills "$clip.mp4" "$c" "$clip"
        ff -i "${clip}_patch.mp4" -vf "${c:-null}" -frames:v 1 -pix_fmt rgb24 patch.png
        row+=("$(printf %.1f "$(psnr "$clip")")" \
              "$(level patch.png 192 48)/$(level patch.png 224 48)/$(level patch.png 256 48)/$(level patch.png 288 48)")
    done
    printf '| %-32s | %-4s | %-8s | %-17s | %-8s | %-17s |\n' "${curve:-none (as ordinary video)}" "$npl" "${row[@]}"
done <<'CANDIDATES'
- -
clip:desat=0 100
hable:desat=0 100
hable:desat=0 50
reinhard:desat=0 100
reinhard:param=0.8:desat=0 100
mobius:desat=0 100
mobius:param=0.4:desat=0 100
mobius:param=0.5:desat=0 100
mobius:param=0.5:desat=2 100
mobius:param=0.6:desat=0 100
mobius:param=0.7:desat=0 100
mobius:desat=0 203
CANDIDATES
