#pragma once

#include <QGroupBox>

#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;

#include "common/settings.h"

namespace vidrane {

class Settings;
class SettingCombo;

// "Extraction settings": the controls bound to the settings model and the rules that enable,
// disable, hide and relabel them. UI thread only.
class SettingsPanel : public QGroupBox {
    Q_OBJECT

public:
    // The controls read and write `settings`, the model of the window's engine.
    explicit SettingsPanel(Settings& settings, QWidget* parent = nullptr);

    // Every control from the settings and whether a batch runs: the four rules below, then what a
    // running batch locks on top of them. Start-up, Start and Finish all go through here.
    void apply_control_states(bool processing);

    // The rules, each run by its own control as well. They read only the settings, so the
    // folder entry that Start locked opens again when its check box is used during a batch.
    void update_mode_ui();
    void update_quality_ui();
    void update_contact_sheet_ui();
    void toggle_global_output();
    // The contact sheet's and the review video's own controls are enabled only while their
    // output is ticked, and the crop only for the vertical width, since they change nothing
    // otherwise.
    void update_review_outputs_ui();

    // Shows a setting's value in its control after a change made elsewhere; no rule runs.
    void show_setting(const std::string& key);

    SettingCombo* mode_combo = nullptr;
    SettingCombo* scene_threshold_combo = nullptr;
    QLabel* interval_label = nullptr;
    QLineEdit* interval_entry = nullptr;
    QLabel* interval_suffix = nullptr;
    SettingCombo* output_format_combo = nullptr;
    QLabel* quality_label = nullptr;
    QLineEdit* quality_percent_entry = nullptr;
    QLabel* quality_percent_suffix = nullptr;
    QCheckBox* gpu_check = nullptr;
    SettingCombo* contact_sheet_size_combo = nullptr;
    QLineEdit* contact_sheet_custom_width_entry = nullptr;
    QLineEdit* global_output_entry = nullptr;
    QPushButton* global_output_button = nullptr;

    QCheckBox* generate_contact_sheet_check = nullptr;
    QCheckBox* contact_sheet_pdf_check = nullptr;
    QCheckBox* generate_review_video_check = nullptr;
    SettingCombo* review_video_width_combo = nullptr;
    SettingCombo* review_video_crop_combo = nullptr;
    SettingCombo* review_video_fps_combo = nullptr;

    // The row that holds the JPG quality controls.
    QHBoxLayout* quality_row = nullptr;

private:
    QLineEdit* bound_entry(TextKey key, int width_chars);
    SettingCombo* bound_combo(TextKey key, const QStringList& items, int width_chars);
    QCheckBox* bound_check(FlagKey key, const QString& text);
    bool output_is_jpg() const;

    Settings& settings_;
    std::map<std::string, QLineEdit*, std::less<>> entries_;
    std::map<std::string, SettingCombo*, std::less<>> combos_;
    std::map<std::string, QCheckBox*, std::less<>> checks_;
    std::vector<QWidget*> contact_sheet_controls_;  // used only with a contact sheet
    std::vector<QWidget*> review_video_controls_;   // used only with a review video
    std::vector<QWidget*> crop_controls_;           // used only for the vertical width
    QSpacerItem* quality_gap_before_ = nullptr;
    QSpacerItem* quality_gap_after_ = nullptr;
};

}  // namespace vidrane
