#include "extract/shot_detect.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "common/decimal_number.h"
#include "common/path_text.h"
#include "extract/file_ops.h"

namespace vidrane {

namespace {

// A step of the mean luma larger than this is more than a moving picture's noise.
constexpr double FADE_STEP_NOISE = 0.5;

std::size_t frames_for(double seconds, double rate, std::size_t at_least) {
    return std::max(at_least, static_cast<std::size_t>(std::lround(seconds * rate)));
}

struct Cut {
    std::size_t frame;
    double strength;
    // The span of the transition: a hard cut's frame, a fade or a dissolve whole.
    std::size_t still_first = frame;
    std::size_t still_last = frame + 2;
};

// Where the shot's still may come from when the cut's own frame wrote none: within two frames
// of it and within its transition (a hard cut's next two frames), nearest the cut first.
std::pair<std::size_t, std::size_t> still_reach(const Cut& cut, std::size_t frame_count) {
    const std::size_t first = std::max(cut.still_first, cut.frame >= 2 ? cut.frame - 2 : 0);
    const std::size_t last = std::min({cut.still_last, cut.frame + 2, frame_count - 1});
    return {std::min(first, cut.frame), last};
}

double median_of(std::vector<double>& values) {
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The typical motion around frame i: the median difference of the moving frames within
// `window` on both sides, leaving out [skip_first, skip_last].
double motion_around(const std::vector<FrameSample>& frames, std::size_t skip_first, std::size_t skip_last,
                     std::size_t window, const ShotRule& rule) {
    std::vector<double> moving;
    std::size_t looked_at = 0;
    const std::size_t first = skip_first > window ? skip_first - window : 1;
    const std::size_t last = std::min(frames.size() - 1, skip_last + window);
    for (std::size_t j = std::max<std::size_t>(first, 1); j <= last; ++j) {
        if (j >= skip_first && j <= skip_last) continue;
        ++looked_at;
        if (frames[j].difference >= rule.repeat_level) moving.push_back(frames[j].difference);
    }
    // Where hardly anything moves (still pictures, slides), the few changing frames are other
    // cuts, not motion: the picture stands still there. Material whose frames repeat still
    // changes on every second or third frame.
    if (moving.size() * 5 < looked_at) return 0.0;
    return median_of(moving);
}

// The cuts in the differences alone: a frame far above the motion around it and above its
// nearest moving neighbours (repeated frames in between are passed over).
std::vector<Cut> hard_cuts(const std::vector<FrameSample>& frames, std::size_t window, std::size_t reach,
                           const ShotRule& rule) {
    const std::size_t n = frames.size();
    auto moving = [&](std::size_t j) { return j >= 1 && frames[j].difference >= rule.repeat_level; };
    std::vector<Cut> cuts;
    for (std::size_t i = 1; i < n; ++i) {
        const double d = frames[i].difference;
        if (d < rule.floor) continue;
        const double typical = motion_around(frames, i, i, window, rule);
        if (d < rule.ratio * typical) continue;
        double nearest = 0.0;
        for (std::size_t j = i - 1; j >= 1 && i - j <= reach; --j) {
            if (moving(j)) {
                nearest = frames[j].difference;
                break;
            }
        }
        for (std::size_t j = i + 1; j < n && j - i <= reach; ++j) {
            if (moving(j)) {
                nearest = std::max(nearest, frames[j].difference);
                break;
            }
        }
        if (d < rule.peak_ratio * nearest) continue;
        cuts.push_back({i, d / std::max(typical, rule.repeat_level), i, i + 2});
    }
    return cuts;
}

// Whether frames first..last (first >= 1) look like a dissolve: all change, on average far more
// than the motion on both sides, while the mean luma moves steadily one way from one picture's
// level to the other's.
std::optional<Cut> dissolve_in(const std::vector<FrameSample>& frames, std::size_t first, std::size_t last,
                               std::size_t window, const ShotRule& rule) {
    const std::size_t length = last - first + 1;
    double sum = 0.0;
    for (std::size_t j = first; j <= last; ++j) sum += frames[j].difference;
    const double mean = sum / static_cast<double>(length);
    const double before = motion_around(frames, first, last, window, rule);
    if (mean < rule.ratio * std::max(before, rule.repeat_level)) return std::nullopt;
    const double change = frames[last].luma - frames[first - 1].luma;
    if (std::abs(change) < rule.dissolve_luma) return std::nullopt;
    for (std::size_t j = first; j <= last; ++j) {
        const double step = frames[j].luma - frames[j - 1].luma;
        if (step * change < 0.0 || std::abs(step) > 3.0 * std::abs(change) / static_cast<double>(length))
            return std::nullopt;
    }
    return Cut{first + length / 2, mean / std::max(before, rule.repeat_level), first, last};
}

// Dissolves: a few frames in a row that all change, far more than the motion on both sides,
// while the mean luma moves steadily one way from one picture's level to the other's. Where
// the changing frames run on into a moving shot, the dissolve is the stretch within them where
// the luma moves by more than noise every frame.
std::vector<Cut> dissolves(const std::vector<FrameSample>& frames, std::size_t window, std::size_t longest,
                           const ShotRule& rule) {
    const std::size_t n = frames.size();
    std::vector<Cut> found;
    std::size_t i = 1;
    while (i < n) {
        if (frames[i].difference < rule.floor / 2) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < n && frames[last + 1].difference >= rule.floor / 2) ++last;
        const std::size_t first = i;
        i = last + 1;
        const std::size_t length = last - first + 1;
        if (length < 3) continue;
        if (length <= longest) {
            if (const auto dissolve = dissolve_in(frames, first, last, window, rule)) {
                found.push_back(*dissolve);
                continue;
            }
        }
        // The ramps of luma within the run, each tried on its own.
        std::size_t ramp_first = first;
        while (ramp_first <= last) {
            const double direction = frames[ramp_first].luma - frames[ramp_first - 1].luma;
            std::size_t ramp_last = ramp_first;
            if (std::abs(direction) > FADE_STEP_NOISE) {
                while (ramp_last + 1 <= last) {
                    const double step = frames[ramp_last + 1].luma - frames[ramp_last].luma;
                    if (std::abs(step) <= FADE_STEP_NOISE || step * direction < 0.0) break;
                    ++ramp_last;
                }
                const std::size_t ramp = ramp_last - ramp_first + 1;
                // Bounded by frames that change far less, as a dissolve between moving shots
                // is; within a whip pan or a zoom the frames next to a ramp change as much.
                const double beside = std::max(ramp_first > 1 ? frames[ramp_first - 1].difference : 0.0,
                                               ramp_last + 1 < n ? frames[ramp_last + 1].difference : 0.0);
                double sum = 0.0;
                for (std::size_t j = ramp_first; j <= ramp_last; ++j) sum += frames[j].difference;
                const bool bounded = sum / static_cast<double>(ramp) >= rule.peak_ratio * beside;
                if (ramp >= 3 && ramp <= longest && bounded && (ramp_first > first || ramp_last < last)) {
                    if (const auto dissolve = dissolve_in(frames, ramp_first, ramp_last, window, rule))
                        found.push_back(*dissolve);
                }
            }
            ramp_first = ramp_last + 1;
        }
    }
    return found;
}

// Frames inside a flash: from the frame that jumps up to the frame that is back near the
// brightness before it.
std::vector<bool> flash_frames(const std::vector<FrameSample>& frames, std::size_t longest,
                               const ShotRule& rule) {
    const std::size_t n = frames.size();
    std::vector<bool> flash(n, false);
    for (std::size_t i = 1; i < n; ++i) {
        const double before = frames[i - 1].luma;
        const double rise = frames[i].luma - before;
        if (rise < rule.flash_rise) continue;
        for (std::size_t j = i + 1; j <= std::min(n - 1, i + longest); ++j) {
            // A flash ends at once; a picture that fades back down is no flash.
            const bool falls_back = frames[j - 1].luma - frames[j].luma >= rise / 2;
            if (falls_back && std::abs(frames[j].luma - before) <= rise / 2) {
                std::fill(flash.begin() + static_cast<std::ptrdiff_t>(i),
                          flash.begin() + static_cast<std::ptrdiff_t>(j) + 1, true);
                break;
            }
        }
    }
    return flash;
}

struct Fade {
    std::size_t first;  // where the picture starts to darken
    std::size_t last;   // where it is fully back
    std::optional<std::size_t> cut;
    bool gradual;  // darkens or brightens over more than one frame
};

// A fade changes the mean luma by more than this per frame; the noise of a moving picture less.
constexpr double FADE_STEP = 0.5;

// Black stretches with the darkening before them and the brightening after them. Faded into or
// out of, such a stretch between two pictures is one cut, at its first frame with a picture
// again. Entered and left by hard cuts it is a shot of its own, left to the cut rule.
std::vector<Fade> fades(const std::vector<FrameSample>& frames, const ShotRule& rule) {
    const std::size_t n = frames.size();
    std::vector<Fade> found;
    std::size_t i = 0;
    while (i < n) {
        if (frames[i].luma >= rule.black_luma) {
            ++i;
            continue;
        }
        const std::size_t black_first = i;
        while (i < n && frames[i].luma < rule.black_luma) ++i;
        const std::size_t black_last = i - 1;
        Fade fade{black_first, black_last, std::nullopt, false};
        while (fade.first > 0 && frames[fade.first - 1].luma > frames[fade.first].luma + FADE_STEP)
            --fade.first;
        while (fade.last + 1 < n && frames[fade.last + 1].luma > frames[fade.last].luma + FADE_STEP)
            ++fade.last;
        const bool fades_out = black_first - fade.first >= 2;
        const bool fades_in = fade.last - black_last >= 2;
        fade.gradual = (fades_out && black_first > 0) || (fades_in && black_last + 1 < n);
        // A hard cut into the black stays a cut of its own.
        if (!fades_out) fade.first = black_first + 1;
        if (fade.gradual && black_first > 0 && black_last + 1 < n) fade.cut = black_last + 1;
        found.push_back(fade);
    }
    return found;
}

}  // namespace

ShotRule shot_rule_for(std::string_view sensitivity) {
    const std::string word = to_lower_ascii(trim_whitespace(sensitivity));
    ShotRule rule;  // "high"
    if (word == "low") {
        rule.floor = 10.0;
        rule.ratio = 5.0;
        rule.peak_ratio = 3.0;
    } else if (word == "medium") {
        rule.floor = 8.0;
        rule.ratio = 3.5;
        rule.peak_ratio = 2.5;
    } else if (word == "very high") {
        rule.floor = 4.0;
        rule.ratio = 2.0;
        rule.peak_ratio = 1.6;
    }
    return rule;
}

namespace {

std::vector<Cut> shot_starts(const std::vector<FrameSample>& frames, std::optional<double> fps,
                             const ShotRule& rule) {
    if (frames.empty()) return {};
    const double rate = fps && *fps > 0.0 ? *fps : 25.0;
    const std::size_t window = frames_for(rule.window_seconds, rate, 2);
    const std::size_t min_shot = frames_for(rule.min_shot_seconds, rate, 1);
    const std::size_t longest_flash = frames_for(rule.flash_seconds, rate, 1);
    const std::size_t reach = frames_for(0.12, rate, 3);
    const std::size_t longest_dissolve = frames_for(rule.dissolve_seconds, rate, 3);

    const std::vector<bool> flash = flash_frames(frames, longest_flash, rule);
    const std::vector<Fade> found_fades = fades(frames, rule);
    std::vector<Cut> cuts;
    std::vector<Cut> found = hard_cuts(frames, window, reach, rule);
    for (const Cut& dissolve : dissolves(frames, window, longest_dissolve, rule)) {
        // A dissolve's own hard-looking frames are part of it.
        std::erase_if(found, [&](const Cut& cut) {
            return cut.frame >= dissolve.still_first && cut.frame <= dissolve.still_last;
        });
        found.push_back(dissolve);
    }
    for (const Cut& cut : found) {
        if (flash[cut.frame]) continue;
        const bool in_fade = std::any_of(found_fades.begin(), found_fades.end(), [&](const Fade& fade) {
            return fade.gradual && cut.frame >= fade.first && cut.frame <= fade.last;
        });
        if (!in_fade) cuts.push_back(cut);
    }
    for (const Fade& fade : found_fades) {
        if (fade.cut)
            cuts.push_back({*fade.cut, std::numeric_limits<double>::infinity(), fade.first, fade.last});
    }

    // Strongest first; a cut too close to a kept one (or to the first frame) goes.
    std::stable_sort(cuts.begin(), cuts.end(),
                     [](const Cut& a, const Cut& b) { return a.strength > b.strength; });
    std::vector<Cut> starts{Cut{0, 0.0, 0, 2}};
    for (const Cut& cut : cuts) {
        const bool crowded = std::any_of(starts.begin(), starts.end(), [&](const Cut& kept) {
            return (cut.frame > kept.frame ? cut.frame - kept.frame : kept.frame - cut.frame) < min_shot;
        });
        if (!crowded) starts.push_back(cut);
    }
    std::sort(starts.begin(), starts.end(), [](const Cut& a, const Cut& b) { return a.frame < b.frame; });
    return starts;
}

}  // namespace

std::vector<std::size_t> detect_shots(const std::vector<FrameSample>& frames, std::optional<double> fps,
                                      const ShotRule& rule) {
    std::vector<std::size_t> starts;
    for (const Cut& cut : shot_starts(frames, fps, rule)) starts.push_back(cut.frame);
    return starts;
}

namespace {

// The whole number after `key` (blanks allowed before it).
std::optional<long long> number_after(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t begin = at + key.size();
    while (begin < line.size() && line[begin] == ' ') ++begin;
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + begin, line.data() + line.size(), value);
    if (ec != std::errc() || ptr == line.data() + begin) return std::nullopt;
    return value;
}

// The text after `key` up to the next blank; empty without the key.
std::string word_after(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = line.substr(at + key.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

std::optional<double> value_after(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = line.data() + at + key.size();
    const char* last = line.data() + line.size();
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr == first || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

void ShotSeriesReader::note_picture() {
    if (candidates_.size() <= 1) {
        first_picture_ = last_picture_;
        return;
    }
    if (!first_picture_) return;
    const CandidatePicture& a = *first_picture_;
    const CandidatePicture& b = *last_picture_;
    // The colours come on a line after the frame's: each part is compared once it is read.
    if (a.pixel_format != b.pixel_format || a.width != b.width || a.height != b.height ||
        a.sample_aspect != b.sample_aspect || (b.color_range != "unknown" && !(a == b)))
        pictures_differ_ = true;
}

std::optional<CandidatePicture> ShotSeriesReader::candidate_picture() const {
    if (pictures_differ_ || !colours_logged_ || !first_picture_ || first_picture_->width <= 0 ||
        first_picture_->height <= 0 || first_picture_->pixel_format.empty())
        return std::nullopt;
    return first_picture_;
}

std::optional<double> ShotSeriesReader::time_of(long long pts) const {
    if (base_den_ <= 0 || base_num_ <= 0) return std::nullopt;
    return static_cast<double>(pts) * static_cast<double>(base_num_) / static_cast<double>(base_den_);
}

void ShotSeriesReader::read(std::string_view line) {
    if (line.starts_with("[Parsed_showinfo")) {
        const std::size_t config = line.find("config in time_base:");
        if (config != std::string_view::npos) {
            const auto num = number_after(line, "config in time_base:");
            const std::size_t slash = line.find('/', config);
            if (num && slash != std::string_view::npos) {
                if (const auto den = number_after(line.substr(slash), "/")) {
                    base_num_ = *num;
                    base_den_ = *den;
                }
            }
            return;
        }
        if (line.find("] color_range:") != std::string_view::npos) {
            // The colours of the candidate just logged, on a line of their own.
            if (!last_picture_) return;
            last_picture_->color_range = word_after(line, "color_range:");
            last_picture_->color_space = word_after(line, "color_space:");
            last_picture_->color_primaries = word_after(line, "color_primaries:");
            last_picture_->color_trc = word_after(line, "color_trc:");
            colours_logged_ = true;
            note_picture();
            return;
        }
        if (line.find("] n:") == std::string_view::npos) return;
        if (const auto pts = number_after(line, " pts:")) candidates_.push_back(*pts);
        CandidatePicture picture;
        picture.pixel_format = word_after(line, " fmt:");
        picture.sample_aspect = word_after(line, " sar:");
        const std::string size = word_after(line, " s:");
        const std::size_t x = size.find('x');
        if (x != std::string::npos) {
            std::from_chars(size.data(), size.data() + x, picture.width);
            std::from_chars(size.data() + x + 1, size.data() + size.size(), picture.height);
        }
        last_picture_ = picture;
        note_picture();
        return;
    }
    if (!line.starts_with("[Parsed_metadata")) return;
    if (line.find("] frame:") != std::string_view::npos) {
        // Each printing filter opens the same frame again.
        const auto pts = number_after(line, " pts:");
        if (!pts) {
            frame_open_ = false;
            return;
        }
        if (!frame_open_ || frames_.back().pts != *pts) frames_.push_back(FrameSample{*pts, 0.0, 0.0});
        frame_open_ = true;
        return;
    }
    if (!frame_open_) return;
    FrameSample& frame = frames_.back();
    if (const auto v = value_after(line, "lavfi.signalstats.YAVG="))
        frame.luma = *v;
    else if (const auto v = value_after(line, "lavfi.signalstats.YDIF="))
        frame.difference += *v;
    else if (const auto v = value_after(line, "lavfi.signalstats.UDIF="))
        frame.difference += *v / 2;
    else if (const auto v = value_after(line, "lavfi.signalstats.VDIF="))
        frame.difference += *v / 2;
}

std::vector<bool> candidates_to_keep(const std::vector<FrameSample>& frames,
                                     const std::vector<long long>& candidate_pts, std::optional<double> fps,
                                     const ShotRule& rule) {
    // Without the statistics there is nothing to judge by: every candidate stays.
    if (frames.empty()) return std::vector<bool>(candidate_pts.size(), true);
    std::vector<bool> keep(candidate_pts.size(), false);
    for (const ShotStart& start : shot_stills_of(frames, candidate_pts, nullptr, fps, rule)) {
        if (start.candidate) keep[*start.candidate] = true;
    }
    // The first still opens the first shot whatever the statistics say.
    if (!candidate_pts.empty() && std::none_of(keep.begin(), keep.end(), [](bool k) { return k; }))
        keep.front() = true;
    return keep;
}

namespace {

// Measured for the interval seek runs on a 2-core machine: FFmpeg decodes about 1.2e9 pixels of
// H.264 a second; a seek costs about 0.15 s before it decodes (more on a loaded machine) and
// decodes from the keyframe before its frame, counted as a second of frames.
constexpr double DECODE_PIXELS_PER_SECOND = 1.2e9;
constexpr double SEEK_START_SECONDS = 0.15;
constexpr long long FULL_HD_PIXELS = 1920LL * 1080;
// A cut without a still is a shot lost: a short clip may spend this much on its seeks whatever
// its decoding costs.
constexpr double FETCH_ALLOWANCE_SECONDS = 1.0;

}  // namespace

std::vector<ShotStart> shot_stills_of(const std::vector<FrameSample>& frames,
                                      const std::vector<long long>& candidate_pts,
                                      const std::vector<bool>* available, std::optional<double> fps,
                                      const ShotRule& rule) {
    std::unordered_map<long long, std::size_t> candidate_at;
    for (std::size_t k = 0; k < candidate_pts.size(); ++k) {
        if (!available || (k < available->size() && (*available)[k]))
            candidate_at.emplace(candidate_pts[k], k);
    }
    std::vector<ShotStart> starts;
    for (const Cut& cut : shot_starts(frames, fps, rule)) {
        ShotStart start{cut.frame, std::nullopt};
        std::size_t nearest_distance = 0;
        const auto [reach_first, reach_last] = still_reach(cut, frames.size());
        for (std::size_t frame = reach_first; frame <= reach_last; ++frame) {
            const auto found = candidate_at.find(frames[frame].pts);
            if (found == candidate_at.end()) continue;
            // Ties go to the frame after the cut, which shows the new shot.
            const std::size_t distance =
                frame >= cut.frame ? 2 * (frame - cut.frame) : 2 * (cut.frame - frame) + 1;
            if (!start.candidate || distance < nearest_distance) {
                start.candidate = found->second;
                nearest_distance = distance;
            }
        }
        starts.push_back(start);
    }
    return starts;
}

std::optional<ShotStills> plan_shot_stills(const ShotSeriesReader& series, std::optional<double> fps,
                                           const ShotRule& rule, const ShotStillChoice& choice) {
    const std::vector<FrameSample>& frames = series.frames();
    const std::size_t n = frames.size();
    if (n == 0 || !series.time_of(0)) return std::nullopt;
    std::vector<double> times(n);
    for (std::size_t i = 0; i < n; ++i) {
        times[i] = *series.time_of(frames[i].pts);
        if (i > 0 && !(times[i] > times[i - 1])) return std::nullopt;
    }
    const std::vector<long long>& candidates = series.candidate_pts();
    std::unordered_map<long long, std::size_t> frame_at;
    for (std::size_t i = 0; i < n; ++i) frame_at.emplace(frames[i].pts, i);
    for (const long long pts : candidates) {
        if (!frame_at.contains(pts)) return std::nullopt;
    }
    ShotStills plan;
    plan.keep.assign(candidates.size(), false);
    double half = std::numeric_limits<double>::infinity();
    for (const ShotStart& start : shot_stills_of(frames, candidates, choice.available, fps, rule)) {
        if (start.candidate) {
            plan.keep[*start.candidate] = true;
            continue;
        }
        if (!choice.fetch) continue;
        const std::size_t i = start.frame;
        if (i > 0) half = std::min(half, (times[i] - times[i - 1]) / 2.0);
        if (i + 1 < n) half = std::min(half, (times[i + 1] - times[i]) / 2.0);
        SeekStill still;
        still.number = choice.first_number + static_cast<long long>(plan.fetch.size());
        still.frame = static_cast<long long>(i);
        still.seek_seconds = choice.time_origin + times[i];
        still.step_time = times[i];
        plan.fetch.push_back(still);
    }
    // The first still opens the first shot whatever the statistics say.
    if (plan.fetch.empty() && std::none_of(plan.keep.begin(), plan.keep.end(), [](bool k) { return k; })) {
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (!choice.available || (k < choice.available->size() && (*choice.available)[k])) {
                plan.keep[k] = true;
                break;
            }
        }
    }
    plan.landing_window = std::isfinite(half) ? half : 0.5 / (fps && *fps > 0.0 ? *fps : 25.0);
    return plan;
}

ShotCandidatePruner::ShotCandidatePruner(std::optional<double> fps, const ShotRule& rule)
    : rule_(rule), fps_(fps) {
    const double rate = fps && *fps > 0.0 ? *fps : 25.0;
    // The rule looks at most about a second and a half to either side of a cut (a dissolve and
    // the motion window beyond it), and a cut's still lies within its fade: a few seconds of
    // margin on both sides leave the judgement to the frames that matter.
    step_ = frames_for(1.0, rate, 1);
    horizon_ = frames_for(4.0, rate, 8);
    context_ = frames_for(4.0, rate, 8);
}

ShotCandidatePruner::Judgement ShotCandidatePruner::judge(const ShotSeriesReader& series) {
    const std::vector<FrameSample>& frames = series.frames();
    const std::vector<long long>& candidates = series.candidate_pts();
    const std::size_t n = frames.size();
    if (n < judged_at_ + step_ || n <= horizon_) return {};
    judged_at_ = n;
    // The frames of the candidates not judged yet that are old enough now.
    std::vector<std::pair<std::size_t, std::size_t>> ripe;  // candidate, frame
    std::size_t cursor = frame_cursor_;
    for (std::size_t k = next_candidate_; k < candidates.size(); ++k) {
        while (cursor < n && frames[cursor].pts != candidates[k]) ++cursor;
        if (cursor >= n || cursor + horizon_ >= n) break;
        ripe.emplace_back(k, cursor);
    }
    if (ripe.empty()) return {};
    const std::size_t first = ripe.front().second > context_ ? ripe.front().second - context_ : 0;
    std::vector<FrameSample> around(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end());
    // The candidates among these frames (times only grow), judged together as the whole run's
    // rule would judge them; the rule's first frame always opens a shot, and frame 0 stays.
    std::size_t k_first = ripe.front().first;
    while (k_first > 0 && candidates[k_first - 1] >= around.front().pts) --k_first;
    const std::vector<long long> nearby(candidates.begin() + static_cast<std::ptrdiff_t>(k_first),
                                        candidates.end());
    const std::vector<bool> keep = candidates_to_keep(around, nearby, fps_, rule_);
    Judgement judged;
    for (const auto& [k, frame] : ripe) (keep[k - k_first] ? judged.wanted : judged.unwanted).push_back(k);
    next_candidate_ = ripe.back().first + 1;
    frame_cursor_ = ripe.back().second + 1;
    return judged;
}

bool shot_fetch_pays(std::size_t fetch_count, std::size_t frame_count, std::optional<double> fps,
                     std::optional<long long> frame_pixels) {
    const double pixels =
        static_cast<double>(frame_pixels && *frame_pixels > 0 ? *frame_pixels : FULL_HD_PIXELS);
    const double frame_seconds = pixels / DECODE_PIXELS_PER_SECOND;
    const double per_seek = SEEK_START_SECONDS + (fps && *fps > 0.0 ? *fps : 25.0) * frame_seconds;
    const double decode = static_cast<double>(frame_count) * frame_seconds;
    return static_cast<double>(fetch_count) * per_seek <= decode + FETCH_ALLOWANCE_SECONDS;
}

void drop_unkept_candidates(std::vector<std::filesystem::path>& temp_files, std::vector<double>& times,
                            const ShotSeriesReader& series, std::optional<double> fps, const ShotRule& rule,
                            std::vector<std::optional<long long>>* numbers) {
    drop_unkept_candidates(temp_files, times,
                           candidates_to_keep(series.frames(), series.candidate_pts(), fps, rule), numbers);
}

void drop_unkept_candidates(std::vector<std::filesystem::path>& temp_files, std::vector<double>& times,
                            const std::vector<bool>& keep, std::vector<std::optional<long long>>* numbers) {
    std::vector<std::filesystem::path> kept_files;
    std::vector<double> kept_times;
    std::vector<std::optional<long long>> kept_numbers;
    for (std::size_t k = 0; k < temp_files.size(); ++k) {
        if (k < keep.size() && !keep[k]) {
            remove_file(temp_files[k]);
            continue;
        }
        kept_files.push_back(std::move(temp_files[k]));
        if (k < times.size()) kept_times.push_back(times[k]);
        if (numbers && k < numbers->size()) kept_numbers.push_back((*numbers)[k]);
    }
    temp_files = std::move(kept_files);
    times = std::move(kept_times);
    if (numbers) *numbers = std::move(kept_numbers);
}

constexpr int SMALL_COPY_ROWS = 36;

bool is_frame_statistics_line(std::string_view line) {
    return line.starts_with("[Parsed_metadata") || line.starts_with("[scdet @");
}

int small_copy_line_halvings(std::optional<int> lines) {
    int halvings = 0;
    for (int left = lines.value_or(0); left / 2 >= 3 * SMALL_COPY_ROWS; left /= 2) ++halvings;
    return halvings;
}

bool shot_scene_score_keeps_picture(std::string_view pixel_format) {
    // What FFmpeg 5.1 passes through "select" with "scene" unchanged, as measured (full-range YUV
    // comes out as its limited-range twin with the range kept: the same pixels).
    static constexpr std::string_view TAKEN[] = {"",         "yuv420p",     "yuvj420p", "yuv422p",
                                                 "yuvj422p", "yuv420p10le", "rgb24",    "bgr24",
                                                 "rgba",     "abgr",        "bgra",     "gray"};
    return std::find(std::begin(TAKEN), std::end(TAKEN), pixel_format) != std::end(TAKEN);
}

std::string shot_filter_chain(double floor, bool without_checksum, int line_halvings,
                              ShotCandidatePick pick) {
    std::string stats;
    for (int k = 0; k < line_halvings; ++k) stats += "field=top,";
    // One thread each: slice threads wake every core for a 64x36 picture, which cost more CPU than
    // the statistics themselves.
    stats += "scale=64:" + std::to_string(SMALL_COPY_ROWS) +
             ":flags=area:threads=1,format=yuv420p,signalstats=threads=1";
    for (const char* key : {"YAVG", "YDIF", "UDIF", "VDIF"})
        stats += std::string(",metadata=mode=print:key=lavfi.signalstats.") + key;
    std::string graph = "split[shots_all][shots_out];[shots_all]" + stats + ",nullsink;[shots_out]";
    if (pick == ShotCandidatePick::select) {
        graph += "select='eq(n,0)+gt(scene," + float_text(floor) + ")'";
    } else {
        // scdet's score is the scene score times 100 / 2.55. It never passes the first frame (it
        // has none before it), so that one is taken apart and put back in time order; since
        // "interleave" hands out its frames in microseconds, the whole graph counts in them, so
        // that each candidate is found among the statistics' frames.
        const std::string threshold = float_text(std::round(floor * 100.0 / 2.55 * 1e4) / 1e4);
        graph =
            "settb=AVTB," + graph + "split[shots_first][shots_cuts];[shots_first]trim=end_frame=1[shots_0];" +
            "[shots_cuts]scdet=threshold=" + threshold + ":sc_pass=1[shots_sc];[shots_0][shots_sc]interleave";
    }
    return graph + ",showinfo" + (without_checksum ? "=checksum=0" : "");
}

}  // namespace vidrane
