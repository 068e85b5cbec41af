#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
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

// The 23 settings in the order they are written to the settings file.
extern const std::array<SettingSpec, 23> SETTING_SPECS;

const SettingSpec* find_setting_spec(std::string_view key);

// Ordered (key, value) pairs, the form handed to save_settings.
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

    SettingValue get(std::string_view key) const;
    std::string text(std::string_view key) const;  // "" for an unknown key or a boolean setting
    bool flag(std::string_view key) const;         // false for an unknown key or a text setting

    // Unknown keys and values of the other kind are ignored. The callbacks run on the calling
    // thread, outside the lock, only when the value really changed.
    void set(std::string_view key, SettingValue value);
    void set_text(std::string_view key, std::string value) { set(key, SettingValue{std::move(value)}); }
    void set_flag(std::string_view key, bool value) { set(key, SettingValue{value}); }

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
