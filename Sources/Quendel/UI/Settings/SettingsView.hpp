#pragma once

#include "Quendel/Core/App/AppModel.hpp"

#include <QWidget>

#include <memory>

class QComboBox;

namespace quendel::ui {

class AppIconPicker;
class HotkeyField;
class LevelMeter;
class QuietButton;
class Row;
class Switch;

// The Settings page: the two hotkeys and the hotkey mode, what is captured into the text, the microphone with its
// live level, how screenshots are pasted, the Dock icon and automatic paste. It keeps nothing of its own: every
// control shows a field of the model's settings or a published value, and every change writes the whole settings
// record with that one field changed.
class SettingsView : public QWidget {
public:
    explicit SettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    HotkeyField* dictateField() const { return dictate_; }
    Row* dictateRow() const { return dictateRow_; }
    HotkeyField* deleteField() const { return delete_; }
    QComboBox* modePicker() const { return mode_; }
    Row* modeRow() const { return modeRow_; }
    // The desktop session's roads: hidden until the model has stated them.
    Row* sessionRow() const { return sessionRow_; }
    // Sets the hotkey up as GNOME's custom shortcut: shown on that road until GNOME lists it.
    QuietButton* setUpShortcutButton() const { return setUpShortcut_; }

    // One line per capability: the road in use, or "none" with the step that opens one; the hotkey's line
    // goes on with the state the sidebar shows too (what the desktop bound, the confirmation awaited, ...).
    static QString sessionLines(const std::vector<platform::desktop::RoadChoice>& roads, const HotkeyStatus& hotkeys);
    Switch* screenshotsSwitch() const { return screenshots_; }
    Switch* clipboardSwitch() const { return clipboard_; }
    QComboBox* devicePicker() const { return device_; }
    Row* deviceRow() const { return deviceRow_; }
    LevelMeter* levelMeter() const { return meter_; }
    Row* levelRow() const { return levelRow_; }
    QComboBox* pastePicker() const { return paste_; }
    Row* pasteRow() const { return pasteRow_; }
    AppIconPicker* iconPicker() const { return icon_; }
    Switch* autoPasteSwitch() const { return autoPaste_; }

private:
    void showSettings();
    void showDevices();
    void showSession();

    std::shared_ptr<AppModel> model_;
    HotkeyField* dictate_;
    Row* dictateRow_;
    HotkeyField* delete_;
    QComboBox* mode_;
    Row* modeRow_;
    Row* sessionRow_;
    QuietButton* setUpShortcut_;
    Switch* screenshots_;
    Switch* clipboard_;
    QComboBox* device_;
    Row* deviceRow_;
    LevelMeter* meter_;
    Row* levelRow_;
    QComboBox* paste_;
    Row* pasteRow_;
    AppIconPicker* icon_;
    Switch* autoPaste_;
};

}  // namespace quendel::ui
