/*
 * Builds the Settings page out of cards of rows and keeps every control in step with the model.
 * The constructor creates each control and connects its user signal to a write lambda that hands a
 * one-field change to the model's updateSettings. It then fills the controls once and watches the
 * model's desktop roads, hotkey status, settings, inputs and level. showDevices rebuilds the
 * microphone list and ends in showSettings, which reselects every control from the stored settings
 * with signals blocked, so a refresh writes nothing back. showSession fills the session row
 * through the static sessionLines and shows the shortcut set-up button only where it applies.
 */
#include "Quendel/UI/Settings/SettingsView.hpp"

#include "Quendel/Localization/Localization.hpp"
#include "Quendel/UI/Binding.hpp"
#include "Quendel/UI/Design/Card.hpp"
#include "Quendel/UI/Design/QuietButton.hpp"
#include "Quendel/UI/Design/Row.hpp"
#include "Quendel/UI/Design/Stacks.hpp"
#include "Quendel/UI/Design/Switch.hpp"
#include "Quendel/UI/Design/Titles.hpp"
#include "Quendel/UI/QtText.hpp"
#include "Quendel/UI/Settings/AppIconPicker.hpp"
#include "Quendel/UI/Settings/HotkeyField.hpp"
#include "Quendel/UI/Settings/LevelMeter.hpp"

#include <QComboBox>
#include <QStandardItemModel>
#include <QStringList>

namespace quendel::ui {

namespace {

constexpr int deviceNameLength = 26;  // characters of an input's name the device picker shows whole

// A pop-up of options at its natural size, each item carrying the option's raw value.
template <typename Option, std::size_t N>
QComboBox* optionPicker(const std::array<Option, N>& options) {
    // Each item's text is the option's title and its data the raw value string, so a pick is
    // turned back into the option by pickedOption from the data rather than from the item's
    // position.
    auto* picker = new QComboBox();
    for (Option option : options) picker->addItem(q(title(option)), q(std::string(rawValue(option))));
    // AdjustToContents with a fixed size policy keeps the box as wide as its longest title and
    // stops the row's layout from stretching it.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return picker;
}

template <typename Option>
std::optional<Option> pickedOption(QComboBox* picker, int index) {
    // Parses the raw value stored in the picked item; data that does not parse gives an empty
    // optional, and the callers then write nothing.
    return fromRawValue<Option>(picker->itemData(index).toString().toStdString());
}

Phrase capabilityPhrase(platform::desktop::Capability capability) {
    using platform::desktop::Capability;
    switch (capability) {
        case Capability::hotkey: return Phrase::roadHotkey;
        case Capability::textDelivery: return Phrase::roadTextDelivery;
        case Capability::clipboard: return Phrase::roadClipboard;
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return Phrase::roadHotkey;
}

Phrase roadPhrase(platform::desktop::Road road) {
    using platform::desktop::Road;
    switch (road) {
        case Road::x11Hotkeys: return Phrase::roadX11Hotkeys;
        case Road::portalGlobalShortcuts: return Phrase::roadPortalShortcuts;
        case Road::inputDevices: return Phrase::roadInputDevices;
        case Road::xTest: return Phrase::roadXTest;
        case Road::portalRemoteDesktop: return Phrase::roadPortalRemoteDesktop;
        case Road::virtualKeyboard: return Phrase::roadVirtualKeyboard;
        case Road::kdeShortcuts: return Phrase::roadKdeShortcuts;
        case Road::swayBindings: return Phrase::roadSwayBindings;
        case Road::kwinFakeInput: return Phrase::roadKwinFakeInput;
        case Road::desktopCommand: return Phrase::roadDesktopCommand;
        case Road::uinput: return Phrase::roadUinput;
        case Road::qtClipboard: return Phrase::roadX11Clipboard;
        case Road::dataControl: return Phrase::roadDataControl;
        case Road::qtWaylandClipboard: return Phrase::roadWaylandClipboard;
    }
    // Reached only for a value outside the listed enumerators, since every case returns.
    return Phrase::roadNone;
}

}  // namespace

SettingsView::SettingsView(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* page = verticalStack(this, 10);
    // Read here only for the first subtitles of the mode and paste rows; showSettings later sets
    // every subtitle from the current settings.
    const Settings& settings = model_->settings().get();
    // Holds its own copy of the shared model pointer, so every connection capturing it keeps the
    // model alive, and each control's change becomes one updateSettings call with a lambda that
    // edits a single field.
    auto write = [model = model_](auto change) { model->updateSettings(change); };

    // Shortcuts.
    page->addWidget(new GroupTitle(text(Phrase::settingsHotkeysGroup), this));
    auto* hotkeys = new Card(this);
    // The field gets a reader that fetches the stored combination from the model each time it is
    // called, and a writer that stores a new combination through write.
    dictate_ = new HotkeyField([model = model_] { return model->settings().get().dictateHotkey; },
                               [write](const std::string& combination) { write([&](Settings& s) { s.dictateHotkey = combination; }); });
    dictateRow_ = new Row(text(Phrase::settingsDictate), {}, true, dictate_);
    hotkeys->add(dictateRow_);
    delete_ = new HotkeyField([model = model_] { return model->settings().get().deleteHotkey; },
                              [write](const std::string& combination) { write([&](Settings& s) { s.deleteHotkey = combination; }); });
    hotkeys->add(new Row(text(Phrase::settingsDeleteShot), text(Phrase::settingsDeleteShotHint), true, delete_));
    mode_ = optionPicker(allHotkeyModes);
    // QComboBox emits activated only for a user's pick, not for setCurrentIndex, so showSettings
    // reselecting the mode never writes it back.
    QObject::connect(mode_, &QComboBox::activated, this, [this, write](int index) {
        if (const auto mode = pickedOption<HotkeyMode>(mode_, index)) write([&](Settings& s) { s.hotkeyMode = *mode; });
    });
    // Starts with the stored mode's explanation; showSettings replaces it with the explanation of
    // the effective mode, which may differ from the stored one.
    modeRow_ = new Row(text(Phrase::settingsKeyMode), q(explanation(settings.hotkeyMode)), true, mode_);
    hotkeys->add(modeRow_);
    // Where GNOME's custom shortcut is the hotkey road, the row offers to set it up there.
    setUpShortcut_ = new QuietButton(text(Phrase::roadDesktopShortcutSetUp), QuietButton::Role::normal);
    QObject::connect(setUpShortcut_, &QAbstractButton::clicked, this, [model = model_] { model->setUpDesktopShortcut(); });
    // Its visibility and subtitle are left to showSession: hidden while the model lists no roads,
    // otherwise showing the joined session lines.
    sessionRow_ = new Row(text(Phrase::settingsSession), {}, false, setUpShortcut_);
    hotkeys->add(sessionRow_);
    page->addWidget(hotkeys);

    // What ends up in the text.
    page->addWidget(new GroupTitle(text(Phrase::settingsCapturedGroup), this));
    auto* captured = new Card(this);
    screenshots_ = new Switch();
    // toggled also fires on setChecked, which is why showSettings blocks this switch's signals
    // before setting it from the stored value.
    QObject::connect(screenshots_, &QAbstractButton::toggled, this,
                     [write](bool on) { write([&](Settings& s) { s.captureScreenshots = on; }); });
    captured->add(new Row(text(Phrase::settingsScreenshots), text(Phrase::settingsScreenshotsHint), true, screenshots_));
    clipboard_ = new Switch();
    QObject::connect(clipboard_, &QAbstractButton::toggled, this,
                     [write](bool on) { write([&](Settings& s) { s.captureClipboard = on; }); });
    captured->add(new Row(text(Phrase::settingsClipboard), text(Phrase::settingsClipboardHint), false, clipboard_));
    page->addWidget(captured);

    // Microphone.
    page->addWidget(new GroupTitle(text(Phrase::settingsMicrophoneGroup), this));
    auto* microphone = new Card(this);
    device_ = new QComboBox();
    // A device's name can be of any length: past this many characters it is shortened in the box (whole in the
    // list), so it fits a narrow window.
    device_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    device_->setMinimumContentsLength(deviceNameLength);
    device_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(device_, &QComboBox::activated, this, [this, write](int index) {
        // Item 0 is the system default with an invalid QVariant, so picking it stores nullopt,
        // while any other item stores that input's uid.
        const QVariant uid = device_->itemData(index);
        write([&](Settings& s) {
            s.microphoneUID = uid.isValid() ? std::optional<std::string>(uid.toString().toStdString()) : std::nullopt;
        });
    });
    deviceRow_ = new Row(text(Phrase::settingsDevice), {}, true, device_);
    microphone->add(deviceRow_);
    // Starts at the model's current level; the watch on level moves it afterwards.
    meter_ = new LevelMeter(model_->level().get());
    levelRow_ = new Row(text(Phrase::settingsLevel), {}, false, meter_);
    microphone->add(levelRow_);
    page->addWidget(microphone);

    // How screenshots are pasted.
    page->addWidget(new GroupTitle(text(Phrase::settingsPasteGroup), this));
    auto* pasting = new Card(this);
    paste_ = optionPicker(allScreenshotPastes);
    QObject::connect(paste_, &QComboBox::activated, this, [this, write](int index) {
        if (const auto mode = pickedOption<ScreenshotPaste>(paste_, index)) {
            write([&](Settings& s) { s.screenshots = *mode; });
        }
    });
    pasteRow_ = new Row(text(Phrase::settingsShotInText), q(explanation(settings.screenshots)), false, paste_);
    pasting->add(pasteRow_);
    page->addWidget(pasting);

    // Appearance.
    page->addWidget(new GroupTitle(text(Phrase::settingsAppearanceGroup), this));
    auto* appearance = new Card(this);
    // Same reader and writer pattern as the hotkey fields: the picker reads the stored icon from
    // the model and writes a chosen one through write.
    icon_ = new AppIconPicker([model = model_] { return model->settings().get().appIcon; },
                              [write](AppIconVariant variant) { write([&](Settings& s) { s.appIcon = variant; }); });
    appearance->add(new Row(text(Phrase::settingsAppIcon), text(Phrase::settingsAppIconHint), false, icon_));
    page->addWidget(appearance);

    // Behaviour.
    page->addWidget(new GroupTitle(text(Phrase::settingsBehaviourGroup), this));
    auto* behaviour = new Card(this);
    autoPaste_ = new Switch();
    QObject::connect(autoPaste_, &QAbstractButton::toggled, this,
                     [write](bool on) { write([&](Settings& s) { s.autoPaste = on; }); });
    behaviour->add(new Row(text(Phrase::settingsAutoPaste), text(Phrase::settingsAutoPasteHint), false, autoPaste_));
    page->addWidget(behaviour);

    // showDevices already ends in showSettings, so every control is filled before the watches are
    // set up.
    showDevices();
    showSettings();
    showSession();
    watch(this, model_, &AppModel::desktopRoads, [this](const std::vector<platform::desktop::RoadChoice>&) {
        showSession();
        showSettings();  // the hotkey's road decides which modes work
    });
    watch(this, model_, &AppModel::hotkeyStatus, [this](const HotkeyStatus&) { showSession(); });
    watch(this, model_, &AppModel::settings, [this](const Settings&) { showSettings(); });
    // A change in the connected inputs rebuilds the device list, which then reselects the stored
    // device.
    watch(this, model_, &AppModel::inputs, [this](const std::vector<AudioDevices::Input>&) { showDevices(); });
    watch(this, model_, &AppModel::level, [this](float level) { meter_->setLevel(level); });
}

void SettingsView::showDevices() {
    // Blocked while the list is rebuilt, so clearing and refilling emit no index-change signals to
    // any listener.
    const QSignalBlocker block(device_);
    device_->clear();
    // Item 0 always stands for the system default: its invalid data is what the activated handler
    // turns into no stored uid, and what showSettings selects when none is stored.
    device_->addItem(text(Phrase::settingsSystemDefault), QVariant());
    for (const AudioDevices::Input& input : model_->inputs().get()) {
        // Each input's text is its name and its data its uid, the value findData matches against
        // the stored microphoneUID.
        device_->addItem(q(input.name), q(input.uid));
    }
    // Clearing lost the selection, so the stored device is selected again and the device row's
    // subtitle refreshed.
    showSettings();
}

void SettingsView::showSettings() {
    const Settings& settings = model_->settings().get();
    // The hotkey fields reread the stored combinations through the readers they were given in the
    // constructor.
    dictate_->refresh();
    delete_->refresh();
    // The hints that tell how to use the dictation key follow the key's behaviour.
    const HotkeyMode mode = model_->effectiveHotkeyMode();
    const bool holds = mode == HotkeyMode::hold;
    dictateRow_->setSubtitle(text(holds ? Phrase::settingsDictateHint : Phrase::settingsDictateToggleHint));
    levelRow_->setSubtitle(text(holds ? Phrase::settingsLevelHint : Phrase::settingsLevelToggleHint));
    modeRow_->setSubtitle(q(explanation(mode)));
    pasteRow_->setSubtitle(q(explanation(settings.screenshots)));
    // Names the input the model reports as current, independent of which item the picker shows.
    deviceRow_->setSubtitle(q(L(Phrase::settingsDeviceNow, model_->currentInputName())));
    icon_->refresh();

    // Each blocker lasts until the function returns, so the programmatic changes below emit no
    // toggled or index signals and nothing is written back to the settings.
    const QSignalBlocker blockMode(mode_), blockPaste(paste_), blockDevice(device_), blockShots(screenshots_),
        blockClips(clipboard_), blockAutoPaste(autoPaste_);
    // Hold is offered only where the hotkey's road tells when the key is let go.
    auto* modes = qobject_cast<QStandardItemModel*>(mode_->model());
    const int holdIndex = mode_->findData(q(std::string(rawValue(HotkeyMode::hold))));
    // A disabled item stays listed but cannot be picked.
    if (modes && holdIndex >= 0) modes->item(holdIndex)->setEnabled(model_->hotkeyHearsReleases());
    // findData gives -1 for a value not in the list, which leaves the picker with no selection.
    mode_->setCurrentIndex(mode_->findData(q(std::string(rawValue(mode)))));
    paste_->setCurrentIndex(paste_->findData(q(std::string(rawValue(settings.screenshots)))));
    // A stored device that is not connected selects nothing; the stored value stays until another is picked.
    device_->setCurrentIndex(settings.microphoneUID ? device_->findData(q(*settings.microphoneUID)) : 0);
    screenshots_->setChecked(settings.captureScreenshots);
    clipboard_->setChecked(settings.captureClipboard);
    autoPaste_->setChecked(settings.autoPaste);
}

QString SettingsView::sessionLines(const std::vector<platform::desktop::RoadChoice>& roads,
                                   const HotkeyStatus& hotkeys) {
    using platform::desktop::Capability;
    using platform::desktop::Remedy;
    // One line per choice in the order given, joined by newlines; an empty list gives an empty
    // string.
    QStringList lines;
    for (const platform::desktop::RoadChoice& choice : roads) {
        std::string value;
        // The hotkey's line joins the road's name and the hotkey state with a dash only when both
        // are present: road and state give "road — state", no road gives the state alone, and
        // neither gives an empty value; this line never shows the none phrase or a remedy.
        if (choice.capability == Capability::hotkey) {
            const std::string state = hotkeys.stateText();
            value = choice.chosen ? L(roadPhrase(*choice.chosen)) : std::string();
            value += (value.empty() || state.empty() ? "" : " — ") + state;
        } else if (choice.chosen) {
            value = L(roadPhrase(*choice.chosen));
        } else {
            // With no road the value is the none phrase, followed by the hint of the remedy the
            // choice carries when it is one of these three; any other remedy adds nothing.
            value = L(Phrase::roadNone);
            if (choice.remedy == Remedy::joinInputGroup) value += " — " + L(Phrase::roadHotkeyNoRoad);
            if (choice.remedy == Remedy::installPortal) value += " — " + L(Phrase::permPasteNoWaylandRoad);
            if (choice.remedy == Remedy::allowTyping) value += " — " + L(Phrase::permPasteDeclined);
        }
        // The capability's name and the value are put into the roadLine phrase.
        lines << q(L(Phrase::roadLine, L(capabilityPhrase(choice.capability)), value));
    }
    return lines.join(QLatin1Char('\n'));
}

void SettingsView::showSession() {
    const auto& roads = model_->desktopRoads().get();
    const HotkeyStatus& hotkeys = model_->hotkeyStatus().get();
    // The row stays hidden until the model has stated at least one road, and its subtitle is set
    // only then.
    sessionRow_->setVisible(!roads.empty());
    if (!roads.empty()) sessionRow_->setSubtitle(sessionLines(roads, hotkeys));
    // The button shows only while the hotkey goes through the desktop command road and is not yet
    // bound.
    setUpShortcut_->setVisible(hotkeys.road == platform::desktop::Road::desktopCommand && !hotkeys.isBound());
}

}  // namespace quendel::ui
