#!/usr/bin/env python3
"""Makes the labelled shot set: videos joined from generated shots at known frames.

Every picture comes from what Debian ships: the photograph and drawings of matplotlib's sample
data (python3-matplotlib-data) and FFmpeg's own sources (mandelbrot, life, cellauto, testsrc2,
gradients), moved like camera footage (pans, handheld shake, whip pans, zooms) with film grain
on top. Shots are joined by hard cuts (also between two dark shots and within one clip), fades
through black and dissolves; some shots carry flashes of 1-4 frames, some repeat frames (10 to
20 fps material in the file's rate), some last half a second. The held-out part also has videos whose every transition is gradual:
dissolves of 0.3-0.5 s (FFmpeg's pixel dissolve and its cross-fade), fades through black (some
holding black between), fades to black cut to the next shot, and cuts to black faded up from.

    make_set.py OUT_DIR [--part choose|heldout|all] [--width W] [--height H]

Writes OUT_DIR/{part}_{k}.mp4 and OUT_DIR/labels_{part}.json: per video its frame rate, frame count and
transitions (a cut at the first frame of the new shot, or a gradual transition's first and last
frame), and its flashes, which are no cuts.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

SAMPLE_DATA = "/usr/share/matplotlib/mpl-data/sample_data"
PHOTOS = [os.path.join(SAMPLE_DATA, "grace_hopper.jpg")]
DRAWINGS = [os.path.join(SAMPLE_DATA, "Minduka_Present_Blue_Pack.png"), os.path.join(SAMPLE_DATA, "logo2.png")]

W, H = 640, 360


def ffmpeg(args):
    cmd = ["ffmpeg", "-y", "-hide_banner", "-loglevel", "error"] + args
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("ffmpeg failed: " + " ".join(cmd) + "\n" + done.stderr)


class Shot:
    """One shot: how its picture is made and what happens in it."""

    def __init__(self, rng, frames, fps, kind=None, dark=False, source_rate=None, flashes=(), look=None):
        self.frames = frames
        self.fps = fps
        self.kind = kind or rng.choice(["pan", "shake", "whip", "zoom", "mandel", "life", "cellauto", "testsrc2",
                                        "gradients", "drawing"])
        self.dark = dark
        self.source_rate = source_rate  # repeated frames: the picture changes at this rate only
        self.flashes = list(flashes)  # (first, count) within the shot
        self.look = look or {
            "hue": rng.uniform(-60, 60),
            "sat": rng.uniform(0.6, 1.4),
            "flip": rng.random() < 0.5,
            "x0": rng.uniform(0, 1),
            "y0": rng.uniform(0, 1),
            "speed": rng.uniform(0.6, 3.0) * rng.choice([-1, 1]),
            "seed": rng.randrange(1 << 30),
            "t0": 0.0,
            "grain": rng.choice([0, 4, 8]),
        }
        self.fade_in = 0
        self.fade_out = 0

    def continued(self, rng, frames, jump_seconds):
        """The same clip later on: a jump cut."""
        look = dict(self.look)
        look["t0"] = self.look["t0"] + self.frames / self.fps + jump_seconds
        return Shot(rng, frames, self.fps, kind=self.kind, dark=self.dark, source_rate=self.source_rate, look=look)

    def render(self, path):
        look = self.look
        rate = self.source_rate or self.fps
        seconds = self.frames / self.fps + 1.0
        t = "(t+%.3f)" % look["t0"]
        inputs = []
        chain = []
        if self.kind in ("pan", "shake", "whip", "zoom"):
            # Sizes and movements are given for 640x360 and scale with the width.
            k = W / 640.0
            big_w = int({"pan": 1800, "shake": 1000, "whip": 2600, "zoom": 960}[self.kind] * k)
            # The photograph's look is made once; every frame then only cuts its window out.
            still = path + ".png"
            ffmpeg(["-i", PHOTOS[0], "-vf", "scale=%d:-2,hue=h=%.1f:s=%.2f%s" % (
                big_w, look["hue"], look["sat"], ",hflip" if look["flip"] else ""), "-frames:v", "1", still])
            inputs = ["-loop", "1", "-framerate", str(rate), "-t", "%.3f" % seconds, "-i", still]
            if self.kind == "pan":
                v = look["speed"] * 25 * k
                chain.append("crop=%d:%d:x='mod(%.1f+%.2f*%s,iw-%d)':y='(ih-%d)*%.2f'" % (
                    W, H, look["x0"] * 900 * k, abs(v), t, W, H, look["y0"]))
            elif self.kind == "shake":
                a = (6 + 10 * look["y0"]) * k
                chain.append(
                    "crop=%d:%d:x='(iw-%d)/2+%.1f*sin(7.1*%s)+%.1f*sin(19.3*%s+1)+%.1f*sin(2.3*%s)':"
                    "y='(ih-%d)/2+%.1f*sin(8.3*%s+2)+%.1f*sin(23.1*%s)'" % (
                        W, H, W, a, t, a / 2, t, 3 * a, t, H, a, t, a / 2, t))
            elif self.kind == "whip":
                # A slow drift, then the camera swings 1400 px in about 0.4 s, then settles.
                mid = self.frames / self.fps / 2 + look["t0"]
                chain.append(
                    "crop=%d:%d:x='%g+%g*%s+%g/(1+exp(-(%s-%.3f)*14))':y='(ih-%d)*%.2f+%g*sin(9*%s)'" % (
                        W, H, 200 * k, 20 * k, t, 1400 * k, t, mid, H, look["y0"], 4 * k, t))
            else:
                z0 = 1.0 + look["y0"] * 0.3
                chain.append("zoompan=z='%.3f+0.006*(on+%.1f)':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=%dx%d:fps=%s"
                             % (z0, look["t0"] * rate, W, H, rate))
        elif self.kind == "drawing":
            inputs = ["-loop", "1", "-framerate", str(rate), "-t", "%.3f" % seconds, "-i", DRAWINGS[look["seed"] % 2]]
            chain.append("scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:(ow-iw)/2:(oh-ih)/2:color=0x%06x"
                         % (W - 80, H - 60, W, H, look["seed"] % 0xFFFFFF))
            chain.append("hue=h=%.1f,rotate='0.05*sin(2*%s)':fillcolor=0x%06x" % (look["hue"], t, look["seed"] % 0xFFFFFF))
            chain.append("crop=%d:%d:x='16+12*sin(3*%s)':y='12+8*sin(4*%s)',scale=%d:%d" % (W - 40, H - 30, t, t, W, H))
        else:
            src = {
                "mandel": "mandelbrot=s=%dx%d:r=%s:maxiter=120:start_x=%.4f:start_y=%.4f:start_scale=%.2f:end_scale=0.02"
                          ":end_pts=%.1f" % (W, H, rate, -0.75 + look["x0"] * 0.1 - 0.05, 0.1 * look["y0"],
                                             1.5 + look["x0"], 20 + 20 * look["y0"]),
                "life": "life=s=%dx%d:r=%s:mold=10:ratio=0.2:seed=%d:death_color=#%06x:life_color=#%06x:mold_color=#%06x"
                        % (W // 4, H // 4, rate, look["seed"], look["seed"] % 0xFFFFFF, (look["seed"] * 7) % 0xFFFFFF,
                           (look["seed"] * 13) % 0xFFFFFF),
                "cellauto": "cellauto=s=%dx%d:r=%s:rule=%d:seed=%d:scroll=1" % (
                    W // 2, H // 2, rate, [18, 22, 30, 110, 126][look["seed"] % 5], look["seed"]),
                "testsrc2": "testsrc2=s=%dx%d:r=%s" % (W, H, rate),
                "gradients": "gradients=s=%dx%d:r=%s:speed=0.03:seed=%d:n=%d" % (
                    W, H, rate, look["seed"], 2 + look["seed"] % 5),
            }[self.kind]
            inputs = ["-f", "lavfi", "-i", src]
            if look["t0"] > 0:
                chain.append("trim=start=%.3f,setpts=PTS-STARTPTS" % look["t0"])
            if self.kind in ("life", "cellauto"):
                chain.append("scale=%d:%d:flags=bicubic,boxblur=2" % (W, H))
            chain.append("hue=h=%.1f:s=%.2f" % (look["hue"], look["sat"]))
        chain.append("format=yuv420p")
        if self.dark:
            chain.append("eq=brightness=-0.22:contrast=0.45:gamma=0.8")
        if look["grain"]:
            chain.append("noise=alls=%d:allf=t+u:all_seed=%d" % (look["grain"], look["seed"] % 100000))
        chain.append("fps=%s" % self.fps)  # repeats the frames of slower material
        for first, count in self.flashes:
            chain.append("eq=brightness=0.35:contrast=1.1:enable='between(n,%d,%d)'" % (first, first + count - 1))
        if self.fade_in:
            chain.append("fade=t=in:s=0:n=%d" % self.fade_in)
        if self.fade_out:
            chain.append("fade=t=out:s=%d:n=%d" % (self.frames - self.fade_out, self.fade_out))
        chain.append("setpts=N/(%s*TB)" % self.fps)
        ffmpeg(inputs + ["-vf", ",".join(chain), "-frames:v", str(self.frames), "-r", str(self.fps),
                         "-c:v", "ffv1", "-pix_fmt", "yuv420p", path])


def frames_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    return int(out.stdout.strip())


GRADUAL = ["dissolve", "crossfade", "fade", "fade out, cut", "cut, fade in"]


def plan_video(rng, fps, seconds, gradual_only=False):
    """A list of (shot, transition into the next shot) with a mix of every hard case; with
    `gradual_only`, every shot is long and every transition a dissolve or a fade of some kind."""
    plan = []
    total = 0
    target = int(seconds * fps)
    previous = None
    while total < target:
        if gradual_only:
            shot = Shot(rng, int(fps * rng.uniform(1.8, 3.5)), fps, dark=rng.random() < 0.15)
            if rng.random() < 0.3:
                # Clear of the transitions at both ends.
                count = rng.randint(1, 4)
                shot.flashes.append((rng.randint(int(fps * 0.6), shot.frames - count - int(fps * 0.9)), count))
            plan.append((shot, rng.choice(GRADUAL) if previous is not None else "cut"))
            total += shot.frames
            previous = shot
            continue
        roll = rng.random()
        frames = int(fps * rng.uniform(1.2, 3.5))
        if roll < 0.12:
            frames = int(round(fps * 0.5))  # a half-second shot
        shot = None
        if previous is not None and rng.random() < 0.15 and previous.frames >= fps:
            shot = previous.continued(rng, frames, rng.uniform(0.5, 3.0))  # jump cut
            kind_note = "jump cut"
        else:
            dark = rng.random() < 0.2 or (previous is not None and previous.dark and rng.random() < 0.6)
            rate = None
            if fps == 25 and rng.random() < 0.25:
                rate = rng.choice([10, 12.5, 15, 20])
            shot = Shot(rng, frames, fps, dark=dark, source_rate=rate)
            kind_note = "dark cut" if dark and previous is not None and previous.dark else "cut"
        if shot.frames >= fps and rng.random() < 0.3:
            count = rng.randint(1, 4)
            first = rng.randint(4, shot.frames - count - 4)
            shot.flashes.append((first, count))
        transition = "cut"
        if previous is not None and kind_note == "cut" and previous.frames >= fps and shot.frames >= fps:
            roll = rng.random()
            if roll < 0.12:
                transition = "fade"
            elif roll < 0.24:
                transition = "dissolve"
        if transition == "cut" and kind_note != "cut":
            transition = kind_note
        plan.append((shot, transition))
        total += frames
        previous = shot
    return plan


def black_segment(path, fps, frames):
    ffmpeg(["-f", "lavfi", "-i", "color=black:s=%dx%d:r=%s" % (W, H, fps), "-frames:v", str(frames),
            "-c:v", "ffv1", "-pix_fmt", "yuv420p", path])


def make_video(rng, fps, seconds, out_path, work, gradual_only=False):
    plan = plan_video(rng, fps, seconds, gradual_only)
    # Fades belong to both shots around them; some hold black between them.
    black = {}
    for i, (shot, transition) in enumerate(plan):
        prev = plan[i - 1][0] if i > 0 else None
        if transition == "fade":
            prev.fade_out = rng.randint(int(fps * 0.3), int(fps * 0.8))
            shot.fade_in = rng.randint(int(fps * 0.3), int(fps * 0.8))
            if gradual_only and rng.random() < 0.5:
                black[i] = rng.randint(int(fps * 0.2), int(fps * 0.6))
        elif transition == "fade out, cut":
            prev.fade_out = rng.randint(int(fps * 0.3), int(fps * 0.8))
        elif transition == "cut, fade in":
            shot.fade_in = rng.randint(int(fps * 0.3), int(fps * 0.8))
    segments = []  # (file, frames)
    transitions = []
    flashes = []
    position = 0
    for i, (shot, transition) in enumerate(plan):
        path = os.path.join(work, "shot%03d.mkv" % i)
        shot.render(path)
        if transition in ("dissolve", "crossfade"):
            if gradual_only:
                length = rng.randint(int(round(fps * 0.3)), int(round(fps * 0.5)))
            else:
                length = rng.randint(int(fps * 0.24), int(fps * 0.6))
            # FFmpeg's "dissolve" switches pixels over at random, its "fade" mixes the pictures.
            style = "dissolve" if transition == "dissolve" and gradual_only else "fade"
            last_path, last_frames = segments.pop()
            offset = last_frames - length
            merged = os.path.join(work, "merged%03d.mkv" % i)
            ffmpeg(["-i", last_path, "-i", path, "-filter_complex",
                    "[0:v][1:v]xfade=transition=%s:duration=%.4f:offset=%.4f,format=yuv420p"
                    % (style, length / fps, offset / fps), "-r", str(fps), "-c:v", "ffv1", merged])
            start = position - last_frames + offset
            transitions.append({"kind": "dissolve", "first": start, "last": start + length - 1})
            segments.append((merged, frames_of(merged)))
            position = position - last_frames + segments[-1][1]
            base = start  # the new shot's own first frame opens the dissolve
        else:
            if i > 0:
                if transition in ("fade", "fade out, cut", "cut, fade in"):
                    prev = plan[i - 1][0]
                    first = position - prev.fade_out
                    if i in black:
                        black_path = os.path.join(work, "black%03d.mkv" % i)
                        black_segment(black_path, fps, black[i])
                        segments.append((black_path, black[i]))
                        position += black[i]
                    transitions.append({"kind": "fade", "first": first,
                                        "last": position + max(shot.fade_in, 1) - 1})
                else:
                    transitions.append({"kind": transition, "first": position, "last": position})
            segments.append((path, shot.frames))
            base = position
            position += shot.frames
        for first, count in shot.flashes:
            flashes.append({"first": base + first, "last": base + first + count - 1})
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as f:
        for path, _ in segments:
            f.write("file '%s'\n" % path)
    ffmpeg(["-f", "concat", "-safe", "0", "-i", listing, "-vf", "scale=%d:%d,format=yuv420p" % (W, H),
            "-c:v", "libx264", "-preset", "veryfast", "-crf", "21", "-r", str(fps), out_path])
    frames = frames_of(out_path)
    if frames != position:
        sys.exit("%s: %d frames, planned %d" % (out_path, frames, position))
    return {"fps": fps, "frames": frames, "transitions": transitions, "flashes": flashes}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--part", default="all", choices=["choose", "heldout", "all", "fixture"])
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=360)
    args = parser.parse_args()
    global W, H
    W, H = args.width, args.height
    os.makedirs(args.out, exist_ok=True)
    parts = {
        # name: (seed, [(fps, seconds), ...])
        "choose": (1, [(25, 30), (25, 30), (30, 25), (25, 30), (24, 25)]),
        # Videos marked "gradual" join every shot by a dissolve or a fade.
        "heldout": (2, [(25, 30), (25, 30), (30, 25), (25, 30), (24, 25), (25, 30, "gradual"), (30, 25, "gradual")]),
        "fixture": (3, [(25, 12)]),
    }
    names = ["choose", "heldout"] if args.part == "all" else [args.part]
    for name in names:
        labels_path = os.path.join(args.out, "labels_%s.json" % name)
        labels = {}
        seed, videos = parts[name]
        rng = random.Random(seed)
        for k, (fps, seconds, *kind) in enumerate(videos):
            out_path = os.path.join(args.out, "%s_%d.mp4" % (name, k + 1))
            gradual = kind == ["gradual"]
            with tempfile.TemporaryDirectory() as work:
                # Their own seeds leave the other videos as they were.
                info = make_video(random.Random(seed * 1000 + k) if gradual else rng, fps, seconds, out_path, work,
                                  gradual)
            info["part"] = name
            labels[os.path.basename(out_path)] = info
            print("%s: %d frames, %d transitions, %d flashes" % (
                out_path, info["frames"], len(info["transitions"]), len(info["flashes"])), flush=True)
            with open(labels_path, "w") as f:
                json.dump(labels, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
