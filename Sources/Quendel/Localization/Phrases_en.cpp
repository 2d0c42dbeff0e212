// English interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Maps each Phrase key to its fixed English text through one switch and returns a string_view over
// a string literal. Literals have static storage duration, so the view stays valid for the whole
// run and never dangles. There is no default label: a key without a case here leaves the switch
// and reaches the empty return at the end. Some texts carry slots: %d for an integer, %% for a
// literal percent sign, and %@ for inserted text.
std::string_view englishText(Phrase key) {
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "History";
    case Phrase::navModels: return "Models";
    // The key says terms but the visible label is "Dictionary", and the page's own texts further
    // down say "term". When tracing a label on screen back to this table, search by the text and
    // not by the key name.
    case Phrase::navTerms: return "Dictionary";
    case Phrase::navAgent: return "Agent";
    case Phrase::navPanel: return "Panel";
    case Phrase::navSettings: return "Settings";
    // Other texts point users to pages by these labels: "the About page" in
    // hotkeyAccessibilityWarning, "the Models page" in aboutInterfaceLanguageHint, "the Settings
    // page" in historyEmptySetHotkey and "Panel → Show it" in errorPasteNeedsFocusedWindow.
    // Renaming a section here leaves those sentences naming a page that no longer exists.
    case Phrase::navAbout: return "About";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Loading model %d%%";
    case Phrase::statusPreparingModel: return "Preparing the model";
    case Phrase::statusListening: return "Listening";
    case Phrase::statusTranscribing: return "Transcribing";
    case Phrase::statusPolishing: return "Editing";
    case Phrase::statusModelMissing: return "Model not downloaded";
    // Like statusLoadingModel just above, this takes one integer through %d and ends in %%, the
    // printf escape for a literal percent sign. Formatting with 42 gives "Downloading model 42%".
    // A bare % in its place would be read as the start of another conversion.
    case Phrase::statusDownloadingModel: return "Downloading model %d%%";
    // The short status form of a taken shortcut. toastHotkeyTaken near the end gives the longer
    // wording of the same case.
    case Phrase::statusHotkeyTaken: return "Shortcut taken";
    // A lowercase fragment with no key named and no full stop. It only reads as part of a longer
    // line, after whatever names the key.
    case Phrase::sidebarSpeakHint: return "to dictate";
    case Phrase::menuStartDictation: return "Start Dictation";
    // Start and stop form a pair of menu commands. Edits to one wording usually belong in the
    // other.
    case Phrase::menuStopDictation: return "Stop Dictation";
    // "Quit " and QUENDEL_PRODUCT_NAME are joined at compile time by the rule that adjacent string
    // literals concatenate. The macro must therefore expand to a string literal, and the space
    // inside "Quit " is the only gap between the two words.
    case Phrase::menuQuit: return "Quit " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Two steps and you can dictate";
    case Phrase::onboardingSkip: return "Skip";
    case Phrase::onboardingStepPermissions: return "Permissions";
    case Phrase::onboardingStepModel: return "Speech model";
    case Phrase::onboardingModelHint: return "Downloaded once and kept on disk. No internet needed after that.";
    case Phrase::onboardingReady: return "Ready to dictate";
    // The single %@ takes the name of the dictation key. This is the hold wording;
    // onboardingReadyHintToggle just below is the tap wording. Both keep exactly one slot, so a
    // name filled into either reads as, say, "Hold Right Alt and speak."
    case Phrase::onboardingReadyHint: return "Hold %@ and speak. Let go, and the text is in the active window.";
    case Phrase::onboardingReadyHintToggle:
        return "Press %@ and speak. Press it again, and the text is in the active window.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Updates";
    // The single %@ sits between "Update" and "is available", so whatever fills it reads as the
    // name of the update.
    case Phrase::updateAvailable: return "Update %@ is available";
    case Phrase::updateInstall: return "Install";
    case Phrase::updateCheckNow: return "Check";
    case Phrase::updateChecking: return "Checking";
    case Phrase::updateCurrent: return "You have the latest version";
    case Phrase::updateOff: return "Updates are off in this build";
    case Phrase::updateDownloading: return "Downloading";
    case Phrase::updateInstalling: return "Installing, the app will restart";
    case Phrase::updateFeedUnavailable: return "Could not ask about updates. Check the network.";
    case Phrase::updateBadChecksum: return "The download arrived damaged. Try again.";
    case Phrase::updateNotOurs: return "That update is not signed by us. Not installed.";
    case Phrase::updateNotNotarised: return "That update did not pass the system's check. Not installed.";
    case Phrase::updateCannotOpen: return "Could not open the downloaded image.";
    // The six failure texts above end in a full stop and say either what to do next or that
    // nothing was installed. The progress texts before them are bare phrases without a full stop.
    case Phrase::updateCannotReplace: return "Could not replace the app.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Shortcuts";
    case Phrase::settingsDictate: return "Dictate";
    // Hold-mode wording. settingsDictateToggleHint on the next line is its tap-mode twin, in the
    // same words except for hold versus tap. The same pattern repeats with settingsLevelHint and
    // settingsLevelToggleHint below.
    case Phrase::settingsDictateHint: return "Hold the key and the app listens. Let go and it pastes";
    case Phrase::settingsDictateToggleHint: return "Tap the key and the app listens. Tap it again and it pastes";
    case Phrase::settingsDeleteShot: return "Delete screenshot";
    case Phrase::settingsDeleteShotHint: return "The last screenshot of the dictation goes to the Trash";
    case Phrase::settingsKeyMode: return "Key behaviour";
    case Phrase::settingsCapturedGroup: return "What ends up in the text";
    case Phrase::settingsScreenshots: return "Screenshots";
    case Phrase::settingsScreenshotsHint:
        // The sentence is split over two adjacent literals. The trailing space in "at the exact
        // point " is the only gap between "point" and "you"; dropping it would print "pointyou".
        // Every split text in this file relies on the same trailing space before its closing
        // quote.
        return "A screenshot taken while you dictate goes into the sentence as a file path, at the exact point "
               "you took it";
    case Phrase::settingsClipboard: return "Clipboard";
    case Phrase::settingsClipboardHint:
        return "Anything you copy while dictating goes in as text at the same point. Useful for code and error "
               "messages";
    case Phrase::settingsMicrophoneGroup: return "Microphone";
    case Phrase::settingsDevice: return "Device";
    // One %@ after a colon. With the text of settingsSystemDefault in the slot it reads "Now:
    // System default".
    case Phrase::settingsDeviceNow: return "Now: %@";
    case Phrase::settingsSystemDefault: return "System default";
    case Phrase::settingsLevel: return "Level";
    case Phrase::settingsLevelHint: return "Hold the dictation key and speak. The bars should move";
    // Tap-mode twin of settingsLevelHint. The two differ only in "Hold" versus "Tap", so they
    // should change together.
    case Phrase::settingsLevelToggleHint: return "Tap the dictation key and speak. The bars should move";
    case Phrase::settingsPasteGroup: return "How screenshots are pasted";
    case Phrase::settingsShotInText: return "Screenshot in the text";
    case Phrase::settingsAppearanceGroup: return "Appearance";
    case Phrase::settingsAppIcon: return "Taskbar icon";
    case Phrase::settingsAppIconHint:
        // The colon splits two claims: the icon changes at once inside the app, while the file
        // manager keeps the dark one.
        return "Changes at once. In the file manager the icon stays dark: there it is set by the build itself.";
    case Phrase::iconDark: return "Dark";
    case Phrase::iconLight: return "Light";
    case Phrase::settingsBehaviourGroup: return "Behaviour";
    case Phrase::settingsAutoPaste: return "Paste straight away";
    case Phrase::settingsAutoPasteHint: return "Otherwise the text only reaches the clipboard";
    // settingsLevelMeter labels the meter itself. settingsLevel and its two hints above describe
    // how to make its bars move.
    case Phrase::settingsLevelMeter: return "Input level";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Press a key";
    case Phrase::hotkeyRecordingHelp:
        // The literal is split after "mouse. ", and that space keeps "Esc cancels" a separate
        // sentence. The text has no slot and names the keys as plain words.
        return "Press a key, a combination, a modifier such as the right Super, or a side button on the mouse. "
               "Esc cancels";
    case Phrase::hotkeySetHelp: return "Set the key";
    case Phrase::hotkeyAccessibilityWarning:
        // "input control" here matches permAccessibility, and "the About page" matches navAbout.
        // If either label changes, this sentence should change with it.
        return "This works through input control. If it does nothing, grant it on the About page";
    case Phrase::hotkeyUnknownKey: return "That key cannot be assigned";
    case Phrase::hotkeyShadowsTyping:
        // QUENDEL_PRODUCT_NAME is spliced mid-sentence. The literal before it ends in a space and
        // the one after it starts with a space; either space lost would fuse the product name with
        // a neighbouring word.
        return "This key will stop typing in every other app while " QUENDEL_PRODUCT_NAME " is running";
    // The trailing ellipsis is a single character, not three dots. With a UTF-8 execution
    // character set it takes three bytes, so the returned view's size() is larger than the number
    // of visible characters.
    case Phrase::hotkeyPressCombination: return "Press a combination…";
    case Phrase::hotkeyUnsupportedKey: return "That key is not supported";
    case Phrase::hotkeyNeedsModifier:
        return "Add Ctrl, Alt or Super, or any text field will swallow the combination first";
    case Phrase::hotkeyMainButtonsTaken: return "The left and right buttons belong to the system";
    // The wheel label has no slot and uses a symbol in place of a number. hotkeyMouseButton on the
    // next line takes the button's name as text through %@, so "4" gives "Mouse 4". The symbol,
    // like the ellipsis, is more than one byte in UTF-8.
    case Phrase::hotkeyMouseWheel: return "Mouse ⦿";
    case Phrase::hotkeyMouseButton: return "Mouse %@";
    // The enumerator names say Command and Option, but these texts say Super and Alt. Match what
    // users see against the texts, not against the key names.
    case Phrase::modifierLeftCommand: return "Left Super";
    case Phrase::modifierRightCommand: return "Right Super";
    case Phrase::modifierLeftOption: return "Left Alt";
    case Phrase::modifierRightOption: return "Right Alt";
    case Phrase::modifierLeftControl: return "Left Ctrl";
    case Phrase::modifierRightControl: return "Right Ctrl";
    case Phrase::modifierLeftShift: return "Left Shift";
    case Phrase::modifierRightShift: return "Right Shift";
    // The key says Toggle while the visible label is "Tap"; hotkeyModeHoldHint and
    // hotkeyModeToggleHint below hold the longer descriptions of the two modes.
    case Phrase::hotkeyModeHold: return "Hold";
    case Phrase::hotkeyModeToggle: return "Tap";
    case Phrase::hotkeyModeHoldHint: return "It records while the key is down. Let go and the text lands";
    case Phrase::hotkeyModeToggleHint: return "Tap to start. Tap again to paste";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "The file path only";
    case Phrase::pasteAttach: return "Attach the screenshot";
    case Phrase::pasteOnlyPathHint:
        // Describes only the path-only mode. pasteAttachHint below gives the attach mode's order:
        // sentence up to the shot, then the shot, then the rest.
        return "The text carries the path to the screenshot and nothing else. This is what a terminal can take.";
    case Phrase::pasteAttachHint:
        return "The screenshot lands where you took it: the sentence up to that point goes in, then the "
               "screenshot, then the rest. No path in the text.";

    // About page and permissions
    case Phrase::aboutTagline:
        // One of the few texts here that makes a claim about where recognition runs.
        // modelsFolderNote and onboardingModelHint make the matching claim about working offline
        // once downloaded.
        return "Dictation with screenshots inside the sentence. All the recognition happens on this computer.";
    case Phrase::aboutNeedsGroup: return "What the app needs";
    case Phrase::permMicrophone: return "Microphone";
    // Each permission has a name and a Why text saying what fails without it. Microphone yields an
    // empty transcript; input control leaves the text only on the clipboard.
    case Phrase::permMicrophoneWhy:
        return "Without it the system hands over silence, and the transcript comes out empty.";
    case Phrase::permAccessibility: return "Input control";
    case Phrase::permAccessibilityWhy:
        return "Without it the text cannot reach the active window and only goes to the clipboard.";
    case Phrase::permOpenSystemSettings: return "Open desktop settings";
    case Phrase::permAllow: return "Allow";
    // A lowercase single word with no slot. It reads as a status placed beside a permission name
    // rather than as a sentence.
    case Phrase::permGranted: return "granted";
    case Phrase::permMicrophoneNoSource:
        // Split after "sound ", so "settings" continues the same phrase. The parenthesised tool
        // name is plain text, not a slot.
        return "The sound server has no input source. Plug in a microphone, or turn on an input in the desktop's sound "
               "settings (or in pavucontrol).";
    case Phrase::permMicrophoneSilent:
        // Split after "choose the ", so "microphone" continues the sentence.
        // permMicrophoneNoSource covers no input at all; this text covers an input that gives only
        // silence.
        return "The input delivers only silence: it is muted, or the wrong input is chosen. Unmute it or choose the "
               "microphone in the desktop's sound settings (or in pavucontrol).";
    case Phrase::permCheckAgain: return "Check again";
    case Phrase::permPasteNoDisplay:
        // No slot. The text gives two ways out, an X11 session or XWayland, split after "or ".
        return "This session has no X11 display, so the paste keystroke cannot be posted. Log in to an X11 session, or "
               "turn on XWayland in your Wayland session.";
    case Phrase::permPasteNoXTest:
        // Names the missing server extension and the setting to change. permPasteNoDisplay covers
        // the case where there is no display to post to at all.
        return "The X server lacks the XTEST extension that posts the paste keystroke. Enable XTEST in the X server's "
               "configuration.";
    case Phrase::aboutNoPromptGroup: return "If the prompt never appears";
    case Phrase::aboutApplyGranted: return "Apply the permissions you granted";
    case Phrase::aboutApplyGrantedHint:
        // Two separate conditions are stated: a relaunch after settings change, and a fresh login
        // after a group change. roadHotkeyNoRoad and roadHotkeyKeysOnly below also ask for a new
        // login.
        return "The app looks for its ways to hear the hotkey and type the text as it starts: relaunch it after "
               "changing the desktop's settings. A new group membership counts only after you log in again.";
    case Phrase::aboutRelaunch: return "Relaunch";
    case Phrase::aboutMicNote:
        // QUENDEL_PRODUCT_NAME appears twice, once after "If " and once after "of ". The literals
        // on both sides keep their spaces so the name stays a separate word each time.
        return "If " QUENDEL_PRODUCT_NAME " hears only silence, open the desktop's sound settings (or pavucontrol) "
               "and check that the right input is chosen, that it is not muted, and that the recording of "
               QUENDEL_PRODUCT_NAME " is not muted.";
    case Phrase::aboutLanguageGroup: return "App language";
    case Phrase::aboutInterfaceLanguage: return "Interface language";
    // "the Models page" matches navModels. The text makes clear that interface language and spoken
    // language are two separate settings.
    case Phrase::aboutInterfaceLanguageHint: return "The language you speak is set separately, on the Models page";
    case Phrase::aboutFoldersGroup: return "Folders and data";
    case Phrase::aboutShotFolder: return "Screenshot folder";
    case Phrase::aboutShotFolderNote:
        // The note states the rule in reverse: screenshots saved elsewhere are not picked up,
        // hence the request to point the screenshot tool at this folder.
        return "New screenshots in this folder go into the text: set your screenshot tool to save here";
    case Phrase::aboutHistoryList: return "Dictation list";
    case Phrase::aboutHistoryListHint: return "The screenshot files stay where they are";
    case Phrase::aboutClear: return "Clear";
    // A single verb used beside a path row, with no slot for the path itself.
    case Phrase::pathRowShow: return "Show";

    // Desktop session
    case Phrase::settingsSession: return "Desktop session";
    case Phrase::roadHotkey: return "Hotkey";
    case Phrase::roadTextDelivery: return "Text delivery";
    case Phrase::roadClipboard: return "Clipboard";
    // Two %@ slots around a colon: a label first, then its value. With "Clipboard" and the text of
    // roadNone it reads "Clipboard: none".
    case Phrase::roadLine: return "%@: %@";
    // Lowercase so it reads inside a line such as the one built from roadLine, not as a heading.
    case Phrase::roadNone: return "none";
    case Phrase::roadX11Hotkeys: return "X11 key grabs";
    case Phrase::roadPortalShortcuts: return "desktop portal (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "KDE shortcut service";
    // The command line written here is plain text inside the literal. roadDesktopCommandSteps
    // below quotes a command through its own slot.
    case Phrase::roadDesktopCommand: return "the desktop's custom shortcut (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "KWin fake input";
    case Phrase::roadDesktopCommandSteps:
        // Two %@ slots: the first, inside escaped quotes, takes the command, and the second takes
        // the key names. The \" escapes put straight double quotes into the text around the
        // command. Unlike most long texts in the file, this one sits on a single line instead of
        // split literals.
        return "GNOME runs the hotkey as a custom shortcut: open Settings, Keyboard, View and Customize Shortcuts, Custom Shortcuts, add one with the command \"%@\" and the keys %@. It starts and stops dictation (tap mode: GNOME does not report the key's release).";
    case Phrase::roadDesktopShortcutSetUp: return "Set up in GNOME";
    // Lowercase state fragments. roadDesktopShortcutSetUp, this one and roadDesktopShortcutFailed
    // read as values beside the desktop-command road, not as sentences.
    case Phrase::roadDesktopShortcutNotSetUp: return "not set up in GNOME's keyboard shortcuts yet";
    case Phrase::roadDesktopShortcutFailed: return "GNOME did not take the shortcut";
    case Phrase::roadSwayBindings: return "sway key bindings";
    case Phrase::roadSwayBindsHotkey:
        // One %@ for the key combination that the sway configuration already binds. The text
        // offers two remedies, another key or removing the binding.
        return "sway's configuration binds %@ already, so the hotkey is left to sway: choose another one, or take that binding out of sway's configuration";
    case Phrase::roadSwayConfigUnreadable:
        // The %@ in parentheses takes the reason the configuration could not be read, so
        // "(permission denied)" would sit inside the sentence unchanged.
        return "sway's configuration cannot be read whole (%@), and a hotkey bound in sway could replace one of its own bindings, so none is bound there";
    case Phrase::roadDesktopCommandBusy:
        // Answers a press that arrives while the previous dictation is still being turned into
        // text.
        return "The last dictation is still being turned into text: press the shortcut again once it is done";
    case Phrase::roadInputDevices: return "input devices (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "desktop portal (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "Wayland virtual keyboard";
    // The device paths in parentheses here and in roadInputDevices are plain text that names the
    // device to the user.
    case Phrase::roadUinput: return "virtual keyboard device (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "X11 clipboard";
    case Phrase::roadDataControl: return "Wayland data control";
    // The parenthesis limits this road to times when a window of the app has focus.
    // errorPasteNeedsFocusedWindow below explains the failure when none has it.
    case Phrase::roadWaylandClipboard: return "Wayland clipboard (while a window of the app has focus)";
    // One %@ for the combination the desktop reports. It is lowercase like the other road states,
    // so it reads as a value.
    case Phrase::roadBound: return "the desktop bound %@";
    case Phrase::roadAwaitingConfirmation: return "confirm the shortcut in the desktop's dialog";
    case Phrase::roadBindCancelled: return "the desktop's dialog was closed without binding it";
    // Three outcomes of the desktop's dialog: waiting for confirmation, closed without binding,
    // and refused. Each is a separate key so each can show its own wording.
    case Phrase::roadBindDenied: return "the desktop refused the shortcut";
    case Phrase::roadHotkeyNoRoad:
        // "$USER" is literal text for the reader to type into a shell. It is not a slot; only the
        // % sequences are slots here.
        return "Global hotkeys cannot work in this Wayland session. Join the input group (sudo usermod -aG input "
               "$USER) and log in again.";
    case Phrase::roadHotkeyKeysOnly:
        // Explains why a lone modifier or a mouse button set in the hotkey capture may not work
        // under the portal. The cure it gives, the input group and a new login, is the same as in
        // roadHotkeyNoRoad.
        return "The desktop's shortcut portal takes key combinations only. A lone modifier or a mouse button needs the input "
               "group (sudo usermod -aG input $USER) and a new login.";
    case Phrase::permPasteNoWaylandRoad:
        // The two package names in parentheses are plain text. The sentence ends by asking for a
        // new login, like the other road texts.
        return "This Wayland session offers no way to type the paste shortcut. Install your desktop's portal "
               "(xdg-desktop-portal-gnome or xdg-desktop-portal-kde) and log in again.";
    case Phrase::permPasteAnswerDialog:
        return "The desktop asks in a dialog whether " QUENDEL_PRODUCT_NAME " may type into other windows: allow it there.";
    case Phrase::permPasteDeclined:
        // The curly-quoted words must match permAllow and permAccessibility, "Allow" and "Input
        // control". Renaming either button should update this sentence too. The curly quotes are
        // multibyte in UTF-8.
        return "The desktop's dialog did not allow " QUENDEL_PRODUCT_NAME " to type into other windows. To be asked again, press “Allow” beside “Input control”.";

    // History page and its summary
    case Phrase::historyToday: return "Today";
    case Phrase::historyShowMore: return "Show more";
    case Phrase::historyYesterday: return "Yesterday";
    // "7 days" has its number fixed in the text, while historyActivityHelp below takes its day
    // count through %d.
    case Phrase::historyWeek: return "7 days";
    case Phrase::historyAllTime: return "All time";
    case Phrase::historySearch: return "Search the text";
    case Phrase::historyClear: return "Clear history";
    // The curly quotes surround the slot, so the search text appears quoted: searching "rebase"
    // gives "Nothing matches “rebase”".
    case Phrase::historyNothingFound: return "Nothing matches “%@”";
    case Phrase::historyEmptyTitle: return "Nothing dictated yet";
    case Phrase::historyEmptyHold: return "Hold";
    case Phrase::historyEmptyTap: return "Tap";
    // historyEmptyHold and historyEmptyTap are alternatives, and only historyEmptyAndSpeak carries
    // the full stop. None of the three is a sentence on its own.
    case Phrase::historyEmptyAndSpeak: return "and speak.";
    case Phrase::historyEmptySetHotkey: return "To dictate, set up a hotkey first: the Settings page says how.";
    case Phrase::historyEmptyShots:
        // One %@ for the screenshot folder. The text claims the path lands exactly where the shot
        // was taken, which modelsTimingsNote qualifies for models without word timings.
        return "Take a screenshot with Print Screen as you go, saved to %@, and its path lands in the text exactly "
               "where you took it.";
    case Phrase::historyCopy: return "Copy";
    case Phrase::historyRemove: return "Remove from the list";
    case Phrase::historyRevealInFolder: return "Show in folder: %@";
    // One %d for the span. 30 gives "Dictations over the last 30 days, today on the right".
    case Phrase::historyActivityHelp: return "Dictations over the last %d days, today on the right";
    case Phrase::statCharacters: return "characters";
    // Lowercase stat labels meant to follow a number. statMinutesSaved has the same text as
    // countMinuteSavedFew below.
    case Phrase::statMinutesSaved: return "minutes saved";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dictation";
    // English has only singular and plural, so the Few and Many entries of each counted noun hold
    // the same word. Whichever plural form is picked, the English text comes out the same.
    case Phrase::countDictationFew: return "dictations";
    case Phrase::countDictationMany: return "dictations";
    case Phrase::countWordOne: return "word";
    case Phrase::countWordFew: return "words";
    case Phrase::countWordMany: return "words";
    case Phrase::countShotOne: return "screenshot";
    case Phrase::countShotFew: return "screenshots";
    case Phrase::countShotMany: return "screenshots";
    case Phrase::countTermOne: return "term";
    case Phrase::countTermFew: return "terms";
    case Phrase::countTermMany: return "terms";
    case Phrase::countMinuteSavedOne: return "minute saved";
    // The singular and plural differ only in "minute" versus "minutes"; the "saved" part is kept
    // in both.
    case Phrase::countMinuteSavedFew: return "minutes saved";

    // Models page
    case Phrase::modelsSpeechGroup: return "Spoken language";
    case Phrase::modelsSpeechQuestion: return "What language do you speak";
    case Phrase::modelsSpeechHint: return "Models that do not know it drop off the list";
    case Phrase::modelsDetectLanguage: return "Let it work it out";
    case Phrase::modelsRunningGroup: return "Running now";
    case Phrase::modelsChosenGroup: return "Chosen model";
    case Phrase::modelsOthersGroup: return "Other models";
    // The counted twin of modelsOthersGroup. 7 gives "Other models, 7". termsListGroupCount
    // follows the same pattern.
    case Phrase::modelsOthersGroupCount: return "Other models, %d";
    case Phrase::modelsSearch: return "Find a model";
    case Phrase::modelsForeignTitle: return "Models for other languages";
    case Phrase::modelsForeignAllFit: return "Every model on the list knows the language you chose";
    // One %d for how many models are for other languages. modelsForeignAllFit covers the case
    // where none are.
    case Phrase::modelsForeignCount: return "There are %d, and none can be chosen while you speak another language";
    case Phrase::modelsFilesGroup: return "Where the files live";
    case Phrase::modelsFolder: return "Model folder";
    case Phrase::modelsFolderNote: return "Once downloaded they work offline";
    case Phrase::modelsBarsNote:
        // Defines the two bar styles. modelsScoresMeasured and modelsScoresEstimated below are the
        // per-score versions of the same split, and modelsScoreEstimate marks a single value as
        // estimated.
        return "A dark bar means the number was measured on a Russian corpus. A faint bar with a “~” means an "
               "estimate taken from the model's own description: the two cannot be compared, because they were "
               "arrived at in different ways.";
    case Phrase::modelsTimingsNote:
        return "With a model that reports word timings, the path to a screenshot lands inside the sentence, "
               "where you took it. With one marked “no timings” the insertions are appended at the end instead. "
               "The text itself is unaffected.";
    // One %d before "on disk". 3 gives "3 on disk".
    case Phrase::modelsOnDiskTag: return "%d on disk";
    case Phrase::modelsAtEndTag: return "at the end";
    // Longer help text for modelsAtEndTag. modelsNoTimingsTag below says the same in tag form.
    case Phrase::modelsAtEndHelp: return "No word timings: insertions are appended at the end of the text";
    case Phrase::modelsInstalledHelp: return "Downloaded, on the disk";
    case Phrase::modelsNotInstalledHelp: return "Not downloaded yet";
    case Phrase::modelsLanguageUnsupportedTag: return "language not supported";
    case Phrase::modelsStop: return "Stop";
    case Phrase::modelsDownload: return "Download";
    case Phrase::modelsChoose: return "Choose";
    case Phrase::modelsDownloadFailed: return "Could not download";
    case Phrase::modelsTryAgain: return "Try again";
    case Phrase::modelsDismiss: return "Dismiss";
    // One %@ naming the computer's processor. chipIntel further down is worded as a noun phrase
    // that fits such a slot.
    case Phrase::modelsChipHelp: return "This build was compiled for newer hardware than %@.";
    case Phrase::modelsDeleteFromDisk: return "Delete from disk";
    case Phrase::modelsShowInFolder: return "Show in folder";
    case Phrase::modelsAccuracy: return "accuracy";
    case Phrase::modelsSpeed: return "speed";
    case Phrase::modelsScoresMeasured: return "Measured on a Russian corpus, see docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Estimated from the model's own description, never measured on Russian";
    case Phrase::modelsScoreEstimate: return "%@, estimated";
    case Phrase::modelsNoTimingsTag: return "no timings, insertions at the end";
    case Phrase::modelsNotDownloadedTag: return "not downloaded";
    // Like the status texts, %% prints one percent sign. 42 gives "Downloading, 42%".
    case Phrase::modelsDownloading: return "Downloading, %d%%";
    // The tilde is a plain character, not a conversion. 630 gives "~630 MB".
    case Phrase::modelsApproximateSize: return "~%d MB";
    // One %d for a generation number. 2 gives "needs generation 2 or newer".
    case Phrase::modelsNeedsChip: return "needs generation %d or newer";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "this computer's processor";
    case Phrase::familyOther: return "The rest";
    case Phrase::familyParakeetMaker: return "NVIDIA, fast and with word timings";
    case Phrase::familyGigaAMMaker: return "Sber, Russian only, but it punctuates";
    case Phrase::familyNemotronMaker: return "NVIDIA, streaming";
    case Phrase::familyWhisperMaker: return "OpenAI, the best known, from 75 MB to 3 GB";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // The language counts here are literal text, not %d slots, so changing a count means editing
    // the string itself.
    case Phrase::langs25: return "25 languages";
    case Phrase::langs99: return "99 languages";
    case Phrase::langs14: return "14 languages";
    case Phrase::langs8AndRussian: return "8 languages plus Russian";
    case Phrase::langsRussian: return "Russian";
    case Phrase::langsEnglish: return "English";
    case Phrase::langsJapanese: return "Japanese";
    case Phrase::langsChinese: return "Chinese";
    // Language codes rather than names, separated by commas, with no slot.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, compressed";
    // Only five models have a display name in this table. For every Summary in this group a
    // Strength line follows immediately, the shorter label of the same model.
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, rebuilt encoder";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, Russian";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, compressed";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, compressed";
    case Phrase::modelV3Summary: return "The default: 25 European languages, Russian among them.";
    case Phrase::modelV3Strength: return "The best balance of accuracy and speed";
    case Phrase::modelGigaAMSummary:
        return "Sber's Russian model. It knows Russian and nothing else, and writes English words in Cyrillic. "
               "It punctuates and capitalises on its own.";
    case Phrase::modelGigaAMStrength: return "Russian speech with punctuation";
    case Phrase::modelNemotronMultilingualSummary:
        return "A streaming model: it works through speech as it arrives rather than in one piece at the end. "
               "It understands Russian, although its model card does not claim it.";
    case Phrase::modelNemotronMultilingualStrength: return "An alternative to v3 on Russian";
    case Phrase::modelUnifiedSummary:
        return "Punctuates and capitalises on its own. English only, but the most accurate there is.";
    case Phrase::modelUnifiedStrength: return "The most accurate on English";
    case Phrase::modelV2Summary:
        return "The previous generation. More accurate on English, and knows no other language.";
    case Phrase::modelV2Strength: return "Accuracy on English";
    case Phrase::modelNemotronEnglishSummary:
        return "Streaming English: the same architecture as the multilingual build, with a vocabulary of one "
               "language, which is what makes it quicker.";
    case Phrase::modelNemotronEnglishStrength: return "Streaming English";
    case Phrase::modelTdtCtc110mSummary: return "Six times smaller and noticeably faster, but English only.";
    case Phrase::modelTdtCtc110mStrength: return "The fastest and the lightest";
    case Phrase::modelEouSummary:
        return "Five times lighter than any 0.6B model, and it hears where a phrase ends by itself. The "
               "vocabulary is small, so it stumbles more often on unusual words.";
    case Phrase::modelEouStrength: return "The lightest model with word timings";
    case Phrase::modelTdtJaSummary: return "A model of its own for Japanese.";
    case Phrase::modelTdtJaStrength: return "Japanese speech";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "The turbo build of large-v3: a decoder four times thinner, almost the same accuracy and "
               "noticeably faster. The sensible choice among the large Whispers.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "The best value among the large Whispers";
    case Phrase::modelWhisperTurboCompactSummary:
        // The sizes and the "third" are literal numbers in the text, not slots.
        // modelsApproximateSize is the formatted size text.
        return "The same turbo, squeezed to a third: 630 MB instead of 1550, with the same 99 languages and the "
               "same word timings. It slips a little more often on rare words and names.";
    case Phrase::modelWhisperTurboCompactStrength: return "The best balance among the large Whispers";
    case Phrase::modelWhisperTurboANESummary:
        return "The same turbo with a rebuilt encoder. It runs on this computer's processor, and it is the fastest "
               "large Whisper here.";
    case Phrase::modelWhisperTurboANEStrength: return "The fastest large Whisper";
    case Phrase::modelWhisperLargeV3Summary:
        return "The most accurate Whisper and the heaviest: about 3 GB on the disk. Several times slower than "
               "Parakeet, and better with noise and an accent.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper at its most accurate";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, fine tuned on Russian speech: noticeably surer on terms and names. It was built by a "
               "third party rather than by Zezovuv, and we cannot check its quality ourselves, so this one is "
               "for anyone willing to compare for themselves.";
    case Phrase::modelWhisperRussianStrength: return "Tuned for Russian speech";
    case Phrase::modelWhisperLargeV3CompactSummary:
        // Same pattern as the compressed turbo summary: sizes written into the sentence, with the
        // compressed and full size side by side.
        return "The most accurate Whisper squeezed to a third: 950 MB instead of 2950, with the same languages "
               "and word timings. Runs on any computer.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "large-v3 accuracy without the three gigabytes";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "The previous generation of large Whisper, compressed: 950 MB instead of 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "A proven model without the three gigabytes";
    case Phrase::modelWhisperLargeV2Summary:
        return "The previous generation of large Whisper. A little weaker than v3 on Russian, and on some "
               "languages still the steadier of the two.";
    case Phrase::modelWhisperLargeV2Strength: return "A proven large model";
    case Phrase::modelWhisperMediumSummary:
        return "The middle of the range: half the weight of large, noticeably faster, and it knows Russian.";
    case Phrase::modelWhisperMediumStrength: return "The compromise inside Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "The first Whisper size where Russian sounds respectable and there is barely any waiting.";
    case Phrase::modelWhisperSmallStrength: return "A light multilingual Whisper";
    case Phrase::modelWhisperBaseSummary:
        // Split after "150 ", so "MB." stays a separate word from the number.
        return "A very small model. On Russian it confuses word endings and rare words, and it takes under 150 "
               "MB.";
    case Phrase::modelWhisperBaseStrength: return "The lightest of the multilingual models";
    case Phrase::modelWhisperTinySummary:
        return "The fastest and the least accurate. Good for checking that everything works, not for dictating "
               "in earnest.";
    case Phrase::modelWhisperTinyStrength: return "Speed at any cost";
    case Phrase::modelWhisperMediumEnSummary:
        return "The same medium, trained on English alone. It does not know Russian at all: there are no "
               "language tokens in its vocabulary.";
    case Phrase::modelWhisperMediumEnStrength: return "English at the middle size";
    case Phrase::modelWhisperSmallEnSummary:
        return "The English build of small: the same weight, with the whole vocabulary given to one language.";
    case Phrase::modelWhisperSmallEnStrength: return "English without the extra weight";
    case Phrase::modelWhisperBaseEnSummary:
        return "The English build of base. On English it is clearly more accurate than the multilingual one.";
    case Phrase::modelWhisperBaseEnStrength: return "Light English";
    case Phrase::modelWhisperTinyEnSummary:
        return "The English build of tiny. The smallest of the lot, and it errs accordingly.";
    case Phrase::modelWhisperTinyEnStrength: return "The lightest Whisper there is";
    case Phrase::modelCanarySummary:
        // States that this model gives no word timings, which is the case modelsTimingsNote and
        // modelsAtEndHelp describe.
        return "A large NVIDIA model across 25 languages, with punctuation. The port reports no word timings, "
               "so insertions go to the end of the text.";
    case Phrase::modelCanaryStrength: return "Accuracy on long phrases";
    case Phrase::modelSenseVoiceSummary:
        return "One pass over the audio instead of a word by word decode, which is what makes it so fast. Solid "
               "on Chinese, English, Japanese and Korean.";
    case Phrase::modelSenseVoiceStrength: return "Speed on Asian languages";
    case Phrase::modelParaformerSummary: return "A model of its own for Chinese, light and accurate.";
    case Phrase::modelParaformerStrength: return "Chinese speech";
    case Phrase::modelCohereSummary:
        return "The heaviest and the slowest model here: about 2 GB on the disk and roughly twice real time. It "
               "does not know Russian.";
    case Phrase::modelCohereStrength: return "Punctuation across 14 languages";

    // Term dictionary page
    case Phrase::termsExplanation:
        // The example phrases here, such as "use effect", match termsHeardPlaceholder and the
        // agentSample text below. Changing the examples in one place leaves the others showing
        // different ones.
        return "You say “use effect”, “git rebase”, “pull request”, and the model writes down what it heard. "
               "The dictionary puts those words back into code: useEffect, git rebase, pull request. The "
               "replacement runs word by word, before the paths to screenshots go into the text, so the "
               "screenshots stay exactly where you took them.";
    case Phrase::termsReplaceGroup: return "Replacement";
    case Phrase::termsFixTerms: return "Fix terms";
    case Phrase::termsOffHint: return "The text goes through as the model heard it";
    case Phrase::termsNoneEnabled: return "No terms are switched on, so nothing gets changed";
    // %@ rather than %d, so the slot takes ready-made text, such as a count already joined with
    // its noun from the countTerm forms.
    case Phrase::termsInUse: return "%@ in use";
    case Phrase::termsNewGroup: return "New term";
    // Placeholder text for the heard side of a new term. It shows the spoken form, not the written
    // replacement.
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Add";
    case Phrase::termsSearch: return "Find a term";
    case Phrase::termsListGroup: return "Terms";
    case Phrase::termsListGroupCount: return "Terms, %d";
    // Two %d slots: the found count first, then the total. 3 and 10 give "3 of 10 found".
    case Phrase::termsFoundOf: return "%d of %d found";
    case Phrase::termsEmptyDictionary: return "The dictionary is empty";
    case Phrase::termsNothingFound: return "Nothing found";
    case Phrase::termsEmptyDictionaryDetail:
        // The empty-dictionary detail. termsNothingFoundDetail covers the other empty case, a
        // search that matched nothing.
        return "Add a term of your own above, or restore the set the app came with";
    case Phrase::termsNothingFoundDetail:
        return "The search covers both sides of an entry, what was heard and what gets written";
    case Phrase::termsFooterRules:
        return "Case is ignored when matching, and punctuation next to a word is left alone. Where several "
               "entries fit, the longest one wins, so a two word term is never replaced one word at a time. A "
               "term is written exactly as you set it: useEffect stays useEffect at the start of a sentence "
               "too.";
    case Phrase::termsFooterForms:
        return "Entries are matched as written. A word the model heard in another form will not be caught: add "
               "that form as a line of its own.";
    case Phrase::termsRestoreDefaults: return "Restore the default set";
    // A short warning meant to sit beside termsRestoreDefaults: restoring the default set loses
    // the user's own entries.
    case Phrase::termsRestoreWarning: return "Your own entries will go with it";
    case Phrase::termsEnableEntry: return "Switch this entry on";
    case Phrase::termsDisableEntry: return "Switch this entry off";
    case Phrase::termsDeleteEntry: return "Delete the entry";
    // A lowercase tag for entries the user added, as opposed to the set the app came with.
    case Phrase::termsOwnTag: return "yours";
    case Phrase::termsEnable: return "Switch on";
    case Phrase::termsDisable: return "Switch off";
    case Phrase::termsDelete: return "Delete";

    // Agent page
    case Phrase::agentHeading: return "Editing what you dictated";
    case Phrase::agentExplanation:
        return "The dictionary fixes what is written in it. An agent handles the rest: names from your own "
               "project, word forms, terms that are on no list anywhere. It runs through the Claude Code or "
               "Codex you already have installed, on your own subscription.";
    case Phrase::agentPrivacy:
        // The agentSample text below shows such a marker, ⟦1⟧, standing where a screenshot was.
        return "Screenshots and copied text are never shown to the agent: markers go in their place, and the "
               "paths are put back here afterwards.";
    case Phrase::agentEnable: return "Edit the text";
    case Phrase::agentAvailable: return "Adds a few seconds to every dictation";
    // The curly-quoted %@ takes the tool's name. errorToolMissing near the end gives the same
    // message as an error.
    case Phrase::agentNotFound: return "Could not find “%@” on this computer";
    case Phrase::agentTool: return "With";
    case Phrase::agentModel: return "Model";
    case Phrase::agentModelAsConfigured: return "Whatever the tool is set to";
    // The named twin of agentModelAsConfigured. Its %@ takes the model the tool reports, after a
    // colon.
    case Phrase::agentModelAsConfiguredNamed: return "Whatever the tool is set to: %@";
    case Phrase::agentModelAliasHint: return "Always the current version";
    case Phrase::agentModelToolDecides: return "The tool decides";
    case Phrase::agentModelUnknown:
        return "The tool has not written down what it uses by default. The list comes from the tool itself; any "
               "other name can be typed in.";
    case Phrase::agentFoundAt: return "Found: %@";
    case Phrase::agentTimeout: return "Wait no longer than";
    // One %d for seconds. 20 gives "20 s, after that the text goes in as it is".
    // errorPolishTimedOut reports the same limit as an error.
    case Phrase::agentTimeoutHint: return "%d s, after that the text goes in as it is";
    case Phrase::agentModesTitle: return "What to do with the dictation";
    case Phrase::agentChecking: return "Checking...";
    case Phrase::agentCheck: return "Check “%@”";
    case Phrase::agentSample:
        // A sample dictation with one marker, ⟦1⟧, in place of a screenshot. The bracket
        // characters are multibyte in UTF-8.
        return "look at the screenshot ⟦1⟧ the use effect fires on every render because the dependency array is "
               "empty";
    // A sample screenshot path with a generic user folder, to go with the marker in agentSample.
    case Phrase::agentSampleShotName: return "/Users/you/Screenshot.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "As dictated";
    // Each polish mode has a Title and a one-line Summary, six modes in all, ending with the
    // translation mode.
    case Phrase::polishAsIsSummary: return "Terms and slips only, the shape and the meaning are left alone";
    case Phrase::polishTaskTitle: return "Task";
    case Phrase::polishTaskSummary: return "Turns it into a brief for an agent: the goal and the steps";
    case Phrase::polishBugTitle: return "Bug";
    case Phrase::polishBugSummary: return "What happens, what was expected, how to reproduce it";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "A commit message: a subject line and, if needed, a body";
    case Phrase::polishShortTitle: return "Shorter";
    case Phrase::polishShortSummary: return "The same meaning in fewer words, without the thinking aloud";
    case Phrase::polishEnglishTitle: return "Into English";
    case Phrase::polishEnglishSummary: return "A translation, with identifiers and commands left as they are";

    // Panel page
    case Phrase::panelPlacementGroup: return "Placement";
    case Phrase::panelAppearanceGroup: return "Appearance";
    case Phrase::panelWhere: return "Where the panel sits";
    case Phrase::panelDragNote: return "The panel appears on a dimmed screen, ready to be dragged.";
    case Phrase::panelDragNoteDesktopPlaces:
        // The variant of panelDragNote for desktops that place windows themselves: no dimmed
        // screen, and the position is the desktop's choice.
        return "The panel appears on a screen of its own, not over a dimmed one, ready to be dragged: an edge gives it the shape of a bar or a column. Where its window shows is the desktop's choice.";
    case Phrase::panelArrange: return "Arrange";
    case Phrase::panelResetTitle: return "Put it back";
    case Phrase::panelResetHint: return "If it ended up somewhere it should not be";
    case Phrase::panelReset: return "Reset";
    case Phrase::panelShow: return "Show it";
    case Phrase::panelShowHint: return "A bar over your windows while a dictation is running";
    case Phrase::panelSize: return "Size";
    case Phrase::panelOpacity: return "Opacity";
    case Phrase::panelOpaque: return "Opaque";
    case Phrase::panelTheme: return "Theme";
    // One %d followed by %%. 80 gives "80%".
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "Along the bottom";
    case Phrase::anchorLeft: return "Against the left edge";
    case Phrase::anchorRight: return "Against the right edge";
    // Four anchors, each with an anchorHint below. Only the bar and column shapes have a
    // desktop-places variant.
    case Phrase::anchorFree: return "Anywhere";
    case Phrase::anchorHintBottom: return "Lying as a bar along the bottom edge";
    case Phrase::anchorHintLeft: return "Standing as a column against the left edge";
    case Phrase::anchorHintRight: return "Standing as a column against the right edge";
    case Phrase::anchorHintFree: return "Standing where it was left";
    case Phrase::anchorHintBarDesktopPlaces: return "A bar, where the desktop puts its window";
    // The desktop-places hints describe shape only and leave out which edge, since the desktop
    // chooses where the window goes.
    case Phrase::anchorHintColumnDesktopPlaces: return "A column, where the desktop puts its window";

    // Panel themes
    case Phrase::themeDark: return "Dark";
    case Phrase::themeLight: return "Light";
    case Phrase::themeSystem: return "Match the system";
    case Phrase::themeTerminal: return "Terminal";
    case Phrase::themeCyber: return "Cyber";
    // Six themes in all, three of them plain and three named looks.
    case Phrase::themeRetro: return "Retro";

    // Placement mode
    case Phrase::placeDragTitle: return "Drag the panel with the mouse";
    case Phrase::placeStateBottom: return "At the bottom edge, lying as a bar";
    case Phrase::placeStateLeft: return "At the left edge, standing as a column";
    case Phrase::placeStateRight: return "At the right edge, standing as a column";
    // The four placement states match the four anchors above in the same order: bottom, left,
    // right, free.
    case Phrase::placeStateFree: return "Free, it will cling to an edge";
    case Phrase::placeCancel: return "Cancel";
    case Phrase::placeDone: return "Done";

    // Floating panel
    case Phrase::pillReady: return "Ready";
    case Phrase::pillDragMe: return "Drag me";
    // One %@ after a comma, for the key that deletes the last screenshot, as in
    // settingsDeleteShot.
    case Phrase::pillDeleteHelp: return "Delete the last screenshot, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "That combination belongs to another app";
    // "in Settings" matches navSettings, the page where settingsDevice lives.
    case Phrase::toastMicrophoneSilent: return "Nothing is coming from the microphone. Check the device in Settings";
    case Phrase::toastNoSpeech: return "No speech was recognised";
    case Phrase::toastPreparingModel:
        return "Preparing the model for this computer. The first time takes a minute or more.";
    case Phrase::toastModelWrongLanguage: return "“%@” does not know the language you chose";
    case Phrase::toastModelChosen: return "“%@” selected";
    case Phrase::toastLanguageChangedModel: return "The language changed, so “%@” is now selected";
    // Three %@ slots in order: the model that does not run, the processor, and the model chosen in
    // its place. Only the two model names are quoted.
    case Phrase::toastModelNeedsNewerChip: return "“%@” does not run on %@, so “%@” is now selected";
    case Phrase::toastModelReady: return "“%@” is ready";
    // The %@ after the colon takes the reason as text. toastDeleteFailed and toastLoginItemFailed
    // follow the same form.
    case Phrase::toastDownloadFailed: return "Could not download: %@";
    case Phrase::toastDownloadStopped: return "Download stopped";
    case Phrase::toastModelDeleted: return "“%@” deleted from the disk";
    case Phrase::toastDeleteFailed: return "Could not delete: %@";
    case Phrase::toastCopiedToClipboard: return "Copied to the clipboard";
    case Phrase::toastClipboardNoShots:
        // Both this and toastNeedsAccessibility start by saying the text is on the clipboard, then
        // give the reason it was not pasted.
        return "The text is on the clipboard. Screenshots are only attached when pasting is automatic";
    case Phrase::toastNeedsAccessibility: return "The text is on the clipboard. Pasting for you needs input control";
    case Phrase::toastShotTrashed: return "Screenshot moved to the Trash";
    case Phrase::toastNothingToDelete: return "There is nothing to delete";
    case Phrase::toastCopied: return "Copied";
    case Phrase::toastHistoryCleared: return "The list is cleared";
    // Two %@ slots: the heard phrase in curly quotes, then its replacement unquoted. "use effect"
    // and "useEffect" give "“use effect” is now useEffect".
    case Phrase::toastTermReplaced: return "“%@” is now %@";
    case Phrase::toastTermAdded: return "Term added";
    case Phrase::toastTermsRestored: return "The default set is back";
    case Phrase::toastPlacementSaved: return "Placement saved";
    case Phrase::toastPanelReset: return "The panel is back in place";
    case Phrase::toastLoginItemFailed: return "Could not change the login item: %@";
    case Phrase::toastMicrophoneGranted: return "Microphone granted, you can dictate";

    // Input device and failure messages
    case Phrase::inputNotFound: return "not found";
    case Phrase::errorNoMicrophoneAccess: return "No access to the microphone";
    case Phrase::errorRecordingFormat: return "Could not set up the recording format";
    // One %d inside parentheses for the numeric code. -50 gives "(code -50)".
    case Phrase::errorPickMicrophone: return "Could not select the microphone (code %d)";
    case Phrase::errorSoundServerLost:
        return "The connection to the sound server was lost, so the recording stopped. Please dictate again";
    case Phrase::errorModelNotLoaded: return "The model is not loaded";
    case Phrase::errorNeedsAccessibility: return "This needs input control";
    // "Ctrl+V" is literal text naming the paste keystroke, not a slot.
    case Phrase::errorCannotSendPaste: return "Could not send Ctrl+V";
    case Phrase::errorPasteKeysHeld:
        return "Keys were still held down, so the text was not pasted. It is on the clipboard";
    case Phrase::errorAnswerTypingDialog:
        // QUENDEL_PRODUCT_NAME is spliced in once. Like permPasteAnswerDialog it asks the user to
        // allow typing, and it adds that the text is in the history meanwhile.
        return "GNOME asks in a dialog whether " QUENDEL_PRODUCT_NAME " may type into other windows: allow it there. Until then nothing is typed; the text is in the history.";
    case Phrase::errorPasteNotTaken: return "The window did not take the paste. The text is on the clipboard";
    case Phrase::errorPasteNeedsFocusedWindow:
        // "Panel → Show it" matches navPanel and panelShow. Renaming either breaks the
        // instruction. The arrow character is multibyte in UTF-8.
        return "Not pasted: GNOME lets other windows read the clipboard only from a focused " QUENDEL_PRODUCT_NAME " window, and none had the focus. With the panel shown (Panel → Show it) the text is pasted; it is in the history.";
    case Phrase::errorToolMissing: return "Could not find “%@”. Check that it is installed";
    // One %d for seconds, the same limit set through agentTimeoutHint.
    case Phrase::errorPolishTimedOut: return "Editing did not finish within %d s";
    case Phrase::errorPolishFailed: return "Editing failed";
    case Phrase::errorMarksLost: return "The model lost the insertions, so the text was left as it was";
    case Phrase::errorHubListing: return "Could not read the file list for %@";
    case Phrase::errorHubEmpty: return "%@ holds no model files";
    // The hub errors take a model or file name through %@, placed where the sentence names the
    // object.
    case Phrase::errorHubFile: return "The file %@ did not download";
    case Phrase::errorNoConnection:
        return "No connection to the model hub. Check the internet connection and try again";
    case Phrase::errorHubNoModel: return "The model hub has no such model, or its answer could not be read";
    case Phrase::errorHubBusy: return "The model hub is limiting requests. Try again in a few minutes";
    case Phrase::errorDownloadDamaged: return "A downloaded file was damaged. Try again";
    case Phrase::errorDiskWrite: return "Could not write the model's files to the disk. Check the free space";
    case Phrase::errorUnexpected: return "Something went wrong. The details are in the log";
    case Phrase::errorGigaContract: return "GigaAM: the model returns something other than expected (%@)";
    // The expected line count, 256, is fixed in the text; only the actual count fills %d.
    case Phrase::errorGigaVocabulary: return "GigaAM: the vocabulary has %d lines instead of 256";
    // Three slots: the name through %@, then the actual size, then the expected size. "vocab", 100
    // and 256 give "vocab holds 100 bytes instead of 256".
    case Phrase::errorGigaTable: return "GigaAM: %@ holds %d bytes instead of %d";
    case Phrase::errorGigaSetup: return "GigaAM: could not set up a %d point transform";
    case Phrase::errorGigaInputs: return "inputs";
    case Phrase::errorGigaOutputs: return "outputs";
    case Phrase::errorGigaNoLogits: return "no logits";
    case Phrase::errorGigaClasses: return "%d classes";
    // These lowercase fragments, some with a %d, are not sentences. They read as fillers for a
    // slot such as the parenthesised %@ of errorGigaContract.
    case Phrase::errorGigaLogitType: return "logits of type %d";
    }
    // Reached only for a key that has no case above. It returns an empty view: size zero and no
    // characters.
    return {};
}

}  // namespace quendel
