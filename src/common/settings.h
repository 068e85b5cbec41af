#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vidrane {

// A setting is a text or a boolean; numbers stay the texts the user typed.
using SettingValue = std::variant<std::string, bool>;

enum class SettingKind { Text, Boolean };

struct SettingSpec {
    std::string_view key;
    SettingKind kind;
    std::string_view default_text;  // for Text settings
    bool default_flag;              // for Boolean settings
};

constexpr SettingSpec text_setting(std::string_view key, std::string_view default_text) {
    return SettingSpec{key, SettingKind::Text, default_text, false};
}

constexpr SettingSpec flag_setting(std::string_view key, bool default_flag) {
    return SettingSpec{key, SettingKind::Boolean, {}, default_flag};
}

// The 23 settings in the order they are written to the settings file.
inline constexpr std::array<SettingSpec, 23> SETTING_SPECS = {
    text_setting("extract_mode", "interval"),
    text_setting("scene_threshold", "high"),
    text_setting("interval", "5"),
    text_setting("quality_percent", "92"),
    text_setting("output_format", "jpg"),
    flag_setting("use_gpu", true),
    flag_setting("timecode_names", true),
    flag_setting("frame_number_names", false),
    flag_setting("global_output", false),
    text_setting("global_output_path", ""),
    flag_setting("bypass_existing", false),
    flag_setting("generate_contact_sheet", false),
    flag_setting("contact_sheet_pdf", false),
    flag_setting("contact_sheet_timecode", true),
    flag_setting("contact_sheet_caption", false),
    text_setting("contact_sheet_size", "medium"),
    text_setting("contact_sheet_custom_width", "2400"),
    flag_setting("generate_review_video", false),
    text_setting("review_video_width", "1280"),
    text_setting("review_video_fps", "8"),
    text_setting("review_video_crop_mode", "center"),
    text_setting("in_time", ""),
    text_setting("out_time", ""),
};

// The key of a setting of one kind. It is made only at compile time and only from the name of
// a setting of that kind, so a mistyped key, or a flag read as a text, does not compile.
template <SettingKind Kind>
class SettingKey {
public:
    consteval SettingKey(const char* name) : name_(checked(name)) {}
    constexpr std::string_view name() const { return name_; }
    constexpr bool operator==(const SettingKey&) const = default;

private:
    static consteval std::string_view checked(std::string_view name) {
        for (const auto& spec : SETTING_SPECS) {
            if (spec.key == name && spec.kind == Kind) return spec.key;
        }
        throw std::invalid_argument("not a setting of this kind");  // stops the compilation
    }
    std::string_view name_;
};
using TextKey = SettingKey<SettingKind::Text>;
using FlagKey = SettingKey<SettingKind::Boolean>;

// The keys by name, as the program uses them.
namespace keys {
inline constexpr TextKey EXTRACT_MODE = "extract_mode";
inline constexpr TextKey SCENE_THRESHOLD = "scene_threshold";
inline constexpr TextKey INTERVAL = "interval";
inline constexpr TextKey QUALITY_PERCENT = "quality_percent";
inline constexpr TextKey OUTPUT_FORMAT = "output_format";
inline constexpr FlagKey USE_GPU = "use_gpu";
inline constexpr FlagKey TIMECODE_NAMES = "timecode_names";
inline constexpr FlagKey FRAME_NUMBER_NAMES = "frame_number_names";
inline constexpr FlagKey GLOBAL_OUTPUT = "global_output";
inline constexpr TextKey GLOBAL_OUTPUT_PATH = "global_output_path";
inline constexpr FlagKey BYPASS_EXISTING = "bypass_existing";
inline constexpr FlagKey GENERATE_CONTACT_SHEET = "generate_contact_sheet";
inline constexpr FlagKey CONTACT_SHEET_PDF = "contact_sheet_pdf";
inline constexpr FlagKey CONTACT_SHEET_TIMECODE = "contact_sheet_timecode";
inline constexpr FlagKey CONTACT_SHEET_CAPTION = "contact_sheet_caption";
inline constexpr TextKey CONTACT_SHEET_SIZE = "contact_sheet_size";
inline constexpr TextKey CONTACT_SHEET_CUSTOM_WIDTH = "contact_sheet_custom_width";
inline constexpr FlagKey GENERATE_REVIEW_VIDEO = "generate_review_video";
inline constexpr TextKey REVIEW_VIDEO_WIDTH = "review_video_width";
inline constexpr TextKey REVIEW_VIDEO_FPS = "review_video_fps";
inline constexpr TextKey REVIEW_VIDEO_CROP_MODE = "review_video_crop_mode";
inline constexpr TextKey IN_TIME = "in_time";
inline constexpr TextKey OUT_TIME = "out_time";
}  // namespace keys

const SettingSpec* find_setting_spec(std::string_view key);

// The values of a setting that the window picks from a list, as the list holds them; empty for
// a setting typed freely and for a boolean.
std::span<const std::string_view> setting_choices(std::string_view key);

// Ordered (key, value) pairs, the form handed to save_settings_to.
using SettingList = std::vector<std::pair<std::string, SettingValue>>;

// The settings model. Every read and write is thread-safe and sees a whole value.
class Settings {
public:
    using ChangeCallback = std::function<void(const std::string& key)>;

    Settings();  // every setting at its default

    // Copies carry the values only: change callbacks belong to the model they were added to.
    // Assigning announces each value that changes, like set().
    Settings(const Settings& other);
    Settings& operator=(const Settings& other);

    // Fills the model from what load_settings returned: missing keys take defaults,
    // booleans by truthiness, numbers become their decimal text (see settings.cpp).
    // A text setting stored as true/false takes "true"/"false", as null "", and as an array
    // or object its default. Anything that is not an object leaves every default.
    void fill_from_saved(const nlohmann::ordered_json& saved);

    // By a key known only at run time (the settings file, a control bound by its key): "" for
    // an unknown key.
    SettingValue get(std::string_view key) const;
    std::string text(TextKey key) const;
    bool flag(FlagKey key) const;

    // Unknown keys and values of the other kind are ignored. The callbacks run on the calling
    // thread, outside the lock, only when the value really changed.
    void set(std::string_view key, SettingValue value);
    void set_text(TextKey key, std::string value) { set(key.name(), SettingValue{std::move(value)}); }
    void set_flag(FlagKey key, bool value) { set(key.name(), SettingValue{value}); }

    int add_change_callback(ChangeCallback callback);
    void remove_change_callback(int id);

    // The 23 current values in file order.
    SettingList snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, SettingValue, std::less<>> values_;
    std::mutex callbacks_mutex_;
    std::map<int, ChangeCallback> callbacks_;
    int next_callback_id_ = 1;
};

}  // namespace vidrane
