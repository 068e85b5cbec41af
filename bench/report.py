"""Prints bench/run's table: medians per case and side, ratios, and whether each goal is met."""
import statistics
import sys
from collections import defaultdict

times = defaultdict(list)
loads = defaultdict(list)  # the 1-minute load average as each timed run started
cpus = defaultdict(list)  # CPU seconds (user + sys) of each timed run and its children
with open(sys.argv[1]) as f:
    for line in f:
        parts = line.split()
        if len(parts) in (3, 4, 5):
            times[(parts[0], parts[1])].append(float(parts[2]))
        if len(parts) >= 4:
            loads[parts[0]].append(float(parts[3]))
        if len(parts) == 5:
            cpus[(parts[0], parts[1])].append(float(parts[4]))
cores = sys.argv[2]


def med(case, side):
    values = times.get((case, side))
    return statistics.median(values) if values else None


rows = []


def per_round(case, form):
    """The pairs of one round side by side (they ran in alternation), as 'lowest..highest'."""
    v, r = times.get((case, "vidrane"), []), times.get((case, "ffmpeg"), [])
    values = sorted(form(a, b) for a, b in zip(v, r))
    return f"{values[0]:.3f}..{values[-1]:.3f}" if values else "-"


def ratio_row(case, label, goal):
    v, r = med(case, "vidrane"), med(case, "ffmpeg")
    if v is None or r is None:
        return
    ratio = v / r
    rows.append((label, f"{v:.3f} s", f"{r:.3f} s", f"{ratio:.3f}", per_round(case, lambda a, b: a / b), f"<= {goal}",
                 "met" if ratio <= goal else "NOT met"))


ratio_row("one_60s", "60 s Full HD, interval 5 s, JPG 92", 1.05)
v, r = med("twenty_5s", "vidrane"), med("twenty_5s", "ffmpeg")
if v is not None and r is not None:
    extra = (v - r) / 20
    rows.append(("20 clips of 5 s, interval 1 s", f"{v:.3f} s", f"{r:.3f} s", f"+{extra:.3f} s/video",
                 per_round("twenty_5s", lambda a, b: (a - b) / 20), "<= +0.7 s/video",
                 "met" if extra <= 0.7 else "NOT met"))
ratio_row("every_10s", "every frame, 10 s Full HD, 250 frames", 1.10)


def short_row(side, label, goal):
    """Extra seconds per video of a 300-clip batch against the FFmpeg loop."""
    v, r = med("short_300", side), med("short_300", "ffmpeg")
    if v is None or r is None:
        return
    extra = (v - r) / 300
    values = sorted((a - b) / 300 for a, b in zip(times.get(("short_300", side), []), times.get(("short_300", "ffmpeg"), [])))
    rows.append((label, f"{v:.3f} s", f"{r:.3f} s", f"{extra:+.3f} s/video", f"{values[0]:+.3f}..{values[-1]:+.3f}",
                 f"<= +{goal} s/video" if goal is not None else "-",
                 ("met" if extra <= goal else "NOT met") if goal is not None else "-"))


short_row("vidrane", "300 clips of 1 s, GPU off", 0.1)
short_row("apart", "the same, one video after the other (as before)", None)
short_row("gpu", "the same, GPU on, no CUDA device remembered", None)
short_row("gpu_every", "the same, GPU on, a GPU attempt per video (as before)", None)


def speedup_row(case, label, goal):
    v, r = med(case, "vidrane"), med(case, "ffmpeg")
    if v is None or r is None:
        return
    rows.append((label, f"{v:.3f} s", f"{r:.3f} s", f"{r / v:.2f}x faster", per_round(case, lambda a, b: b / a),
                 f">= {goal}x faster", "met" if r / v >= goal else "NOT met"))


for iv in ("30", "60"):
    speedup_row(f"seek_4m_{iv}s", f"4 min 1080p, interval {iv} s vs FFmpeg fps", 5)
    speedup_row(f"seek_20m_{iv}s", f"20 min 1080p, interval {iv} s vs FFmpeg fps", 10)
ratio_row("seek_4m_1s", "4 min 1080p, interval 1 s (no seeking)", 1.05)
# bench/timeline_run: a 20-minute variable-rate file, whose timestamps are read.
ratio_row("timing_20m_vfr", "20 min VFR 1080p: timestamp read vs full decode", 0.05)
speedup_row("seek_20m_vfr_30s", "20 min VFR 1080p, interval 30 s vs FFmpeg fps", 5)
v, r = med("seek_20m_vfr_30s", "single"), med("seek_20m_vfr_30s", "ffmpeg")
if v is not None and r is not None:
    rows.append(("the same in the single run (batch_bench --single-run)", f"{v:.3f} s", f"{r:.3f} s",
                 f"{r / v:.2f}x faster", "-", "-", "-"))
v, r = med("finalize_100k", "vidrane_fps"), med("finalize_100k", "mv_fps")
if v is not None:
    rows.append(("finalizing 100,000 empty frames", f"{v:,.0f} frames/s", f"{r:,.0f} frames/s" if r else "-",
                 f"{v / r:.2f}x" if r else "-", "-", ">= 20,000 frames/s", "met" if v >= 20000 else "NOT met"))
for n in ("100", "1000"):
    v = med(f"sheet_{n}", "vidrane")
    t, m = med(f"sheet_{n}", "ffmpeg_tile"), med(f"sheet_{n}", "montage")
    mem, limit = med(f"sheet_{n}", "peak_mib"), med(f"sheet_{n}", "limit_mib")
    if v is None:
        continue
    if t is not None:
        rows.append((f"contact sheet, {n} stills vs FFmpeg tile", f"{v:.3f} s", f"{t:.3f} s", f"{t / v:.2f}x faster", "-",
                     ">= 2x faster", "met" if t / v >= 2 else "NOT met"))
    if m is not None:
        rows.append((f"contact sheet, {n} stills vs montage", f"{v:.3f} s", f"{m:.3f} s", f"{m / v:.2f}x faster", "-",
                     ">= 8x faster", "met" if m / v >= 8 else "NOT met"))
    if mem is not None and limit is not None:
        rows.append((f"contact sheet, {n} stills, peak memory", f"{mem:.0f} MiB", "-", f"limit {limit:.0f} MiB", "-",
                     "<= page + 64 MB", "met" if mem <= limit else "NOT met"))
ratio_row("review_100", "review video, 100 stills, 1280 px, 8 fps", 1.05)
v = med("queue_1m", "vidrane_msgs")
if v is not None:
    rows.append(("progress channel, 1,000,000 messages", f"{v:,.0f} msg/s", "-", "-", "-", ">= 1,000,000 msg/s",
                 "met" if v >= 1e6 else "NOT met"))

print(f"\nCores: {cores}; medians of {max((len(x) for x in times.values()), default=0)} rounds\n")
header = ("Case", "Vidrane", "Reference", "Ratio", "Per round", "Goal", "Result")
print("| " + " | ".join(header) + " |")
print("|" + "---|" * len(header))
for row in rows:
    print("| " + " | ".join(row) + " |")
if loads:
    print("\nLoad average (1 min) as the timed runs started, per case: lowest..highest")
    for case, values in sorted(loads.items()):
        print(f"  {case}: {min(values):.2f}..{max(values):.2f}")
if cpus:
    print("\nCPU seconds (user + sys, the run and its children), medians per case and side")
    print("| Case | Side | Wall | CPU | CPU / wall |")
    print("|---|---|---|---|---|")
    for (case, side), values in sorted(cpus.items()):
        wall = statistics.median(times[(case, side)])
        cpu = statistics.median(values)
        print(f"| {case} | {side} | {wall:.3f} s | {cpu:.3f} s | {cpu / wall:.2f} |")
