/*
 * Holds the program's settings as a map from key to text or boolean, with defaults, conversion
 * from saved JSON, lists of choices and change callbacks. The constructor enters every key of
 * SETTING_SPECS, and set only replaces existing values with ones of the same kind; the readers and
 * snapshot build on that. Loading and assignment both go through set, so they announce changes as
 * a single edit does. Values and callbacks have separate mutexes, and neither is held while a
 * callback runs.
 */
#include "common/settings.h"

#include "common/decimal_number.h"
#include "common/extract_mode.h"
#include "common/output_format.h"

namespace vidrane {

namespace {

SettingValue default_value(const SettingSpec& spec) {
    // The kind decides which alternative the variant holds, and set later refuses the other one.
    if (spec.kind == SettingKind::Boolean) return SettingValue{spec.default_flag};
    return SettingValue{std::string(spec.default_text)};
}

// The truth of a stored value, as a dynamic language would judge it.
bool json_truth(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::null:
            return false;
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case nlohmann::ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;  // NaN counts as true
        case nlohmann::ordered_json::value_t::string:
            // Only the text's length counts, so "false" and "0" are true as well.
            return !value.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object:
            return !value.empty();
        case nlohmann::ordered_json::value_t::binary:
            return !value.get_binary().empty();
        case nlohmann::ordered_json::value_t::discarded:
            return false;
    }
    return false;
}

std::string text_from_json(const nlohmann::ordered_json& value, const SettingSpec& spec) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::string:
            return value.get<std::string>();
        case nlohmann::ordered_json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case nlohmann::ordered_json::value_t::number_unsigned:
            // Handled apart from signed numbers, so 18446744073709551615 keeps its digits and does
            // not turn into -1.
            return std::to_string(value.get<std::uint64_t>());
        case nlohmann::ordered_json::value_t::number_float:
            // A float keeps its point: a stored 5.0 becomes "5.0", while the integer 5 becomes
            // "5".
            return float_text(value.get<double>());
        case nlohmann::ordered_json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::ordered_json::value_t::null:
            return {};
        default:
            // An array or object is nothing a user could have typed.
            return std::string(spec.default_text);
    }
}

}  // namespace

const SettingSpec* find_setting_spec(std::string_view key) {
    for (const auto& spec : SETTING_SPECS) {
        if (spec.key == key) return &spec;
    }
    return nullptr;
}

std::span<const std::string_view> setting_choices(std::string_view key) {
    static constexpr std::string_view SCENE_THRESHOLDS[] = {"low", "medium", "high", "very high"};
    // The words are copied from the mode table at compile time, so a new row there appears among
    // the choices by itself. The arrays are static because the returned span only points at them.
    static constexpr auto EXTRACT_MODES = [] {
        std::array<std::string_view, EXTRACT_MODE_TABLE.size()> words{};
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = EXTRACT_MODE_TABLE[i].word;
        return words;
    }();
    static constexpr auto OUTPUT_FORMATS = [] {
        std::array<std::string_view, OUTPUT_FORMAT_TABLE.size()> words{};
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = OUTPUT_FORMAT_TABLE[i].word;
        return words;
    }();
    static constexpr std::string_view CONTACT_SHEET_SIZES[] = {"small", "medium", "large", "custom"};
    static constexpr std::string_view REVIEW_VIDEO_WIDTHS[] = {"800", "1280", "1920", "3840",
                                                               "vertical 1080x1920 autocrop"};
    static constexpr std::string_view REVIEW_VIDEO_FPS_VALUES[] = {"1", "2", "4", "8", "12", "24"};
    static constexpr std::string_view CROP_MODES[] = {"center", "face detect"};
    if (key == keys::EXTRACT_MODE.name()) return EXTRACT_MODES;
    if (key == keys::SCENE_THRESHOLD.name()) return SCENE_THRESHOLDS;
    if (key == keys::OUTPUT_FORMAT.name()) return OUTPUT_FORMATS;
    if (key == keys::CONTACT_SHEET_SIZE.name()) return CONTACT_SHEET_SIZES;
    if (key == keys::REVIEW_VIDEO_WIDTH.name()) return REVIEW_VIDEO_WIDTHS;
    if (key == keys::REVIEW_VIDEO_FPS.name()) return REVIEW_VIDEO_FPS_VALUES;
    if (key == keys::REVIEW_VIDEO_CROP_MODE.name()) return CROP_MODES;
    return {};
}

Settings::Settings() {
    // Every key is entered here and none is ever erased, so later lookups of a known key succeed.
    for (const auto& spec : SETTING_SPECS) values_.emplace(std::string(spec.key), default_value(spec));
}

Settings::Settings(const Settings& other) {
    // Only the source needs locking, as no other thread can know the object under construction
    // yet.
    std::lock_guard lock(other.mutex_);
    values_ = other.values_;
}

Settings& Settings::operator=(const Settings& other) {
    if (this == &other) return *this;
    // snapshot releases the other model's lock before set takes this one's, so two threads
    // assigning a = b and b = a cannot deadlock. Each value is replaced whole, but a reader may
    // see some settings already new and others still old.
    for (auto& [key, value] : other.snapshot()) set(key, std::move(value));
    return *this;
}

void Settings::fill_from_saved(const nlohmann::ordered_json& saved) {
    for (const auto& spec : SETTING_SPECS) {
        // Starting from the default means a key absent from saved resets an earlier value instead
        // of leaving it in place.
        SettingValue value = default_value(spec);
        if (saved.is_object()) {
            auto found = saved.find(std::string(spec.key));
            if (found != saved.end()) {
                if (spec.kind == SettingKind::Boolean) {
                    value = json_truth(*found);
                } else {
                    value = text_from_json(*found, spec);
                }
            }
        }
        set(spec.key, std::move(value));
    }
}

SettingValue Settings::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // The map's std::less<> comparator allows the lookup by string_view without building a string.
    auto found = values_.find(key);
    if (found == values_.end()) return SettingValue{std::string()};
    return found->second;
}

std::string Settings::text(TextKey key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key.name());
    if (found == values_.end()) return {};
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return {};
}

bool Settings::flag(FlagKey key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key.name());
    if (found == values_.end()) return false;
    if (const auto* flag = std::get_if<bool>(&found->second)) return *flag;
    return false;
}

void Settings::set(std::string_view key, SettingValue value) {
    {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return;
        // Keeps each setting in its declared kind for good; a text offered to a boolean setting is
        // dropped without a callback.
        if (found->second.index() != value.index()) return;
        // Returning on an equal value also ends the chain when a callback sets the same setting to
        // what it already holds.
        if (found->second == value) return;
        found->second = std::move(value);
    }
    // A copy, so a callback may add or remove callbacks, or set another setting.
    std::vector<ChangeCallback> callbacks;
    {
        std::lock_guard lock(callbacks_mutex_);
        callbacks.reserve(callbacks_.size());
        for (const auto& entry : callbacks_) callbacks.push_back(entry.second);
    }
    const std::string key_text(key);
    // The callbacks run from the copy, so one that another thread removes after the copy was made
    // can still be called this once.
    for (const auto& callback : callbacks) callback(key_text);
}

int Settings::add_change_callback(ChangeCallback callback) {
    std::lock_guard lock(callbacks_mutex_);
    // Ids count upwards and the map is ordered by id, so callbacks run in the order they were
    // added.
    const int id = next_callback_id_++;
    callbacks_.emplace(id, std::move(callback));
    return id;
}

void Settings::remove_change_callback(int id) {
    std::lock_guard lock(callbacks_mutex_);
    // Erasing an id that is unknown or already removed does nothing.
    callbacks_.erase(id);
}

SettingList Settings::snapshot() const {
    std::lock_guard lock(mutex_);
    SettingList list;
    list.reserve(SETTING_SPECS.size());
    // Walks the specs and not the map, whose alphabetical order would put "bypass_existing" ahead
    // of "extract_mode".
    for (const auto& spec : SETTING_SPECS) {
        auto found = values_.find(spec.key);
        // found needs no check, because the constructors fill in every key of SETTING_SPECS.
        list.emplace_back(std::string(spec.key), found->second);
    }
    return list;
}

}  // namespace vidrane
