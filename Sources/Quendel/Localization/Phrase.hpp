/*
 * Declares the key of every interface text, how many keys there are, an array of all keys, and the
 * functions that turn a key into its name in code or into its raw text in one of eight languages.
 * No enumerator has an explicit value. Keys are therefore numbered from zero in declaration order,
 * with no gaps. Both phraseCount and allPhrases depend on that numbering and on errorGigaLogitType
 * staying last. A language function such as germanText answers each key with a fixed string_view
 * that still holds its format directives.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quendel {

// The key of every interface text. Each key has a text in each of the eight interface languages; the texts of
// one key carry the same format directives (%@, %d, %%) in the same order in every language.
enum class Phrase : std::uint16_t {
    // Main window sections, one per sidebar entry
    navHistory, navModels, navTerms, navAgent, navPanel, navSettings, navAbout,

    // Status lines, the sidebar hint and the menu commands
    statusLoadingModel, statusPreparingModel, statusListening, statusTranscribing, statusPolishing, statusModelMissing,
    // statusLoadingModel and statusDownloadingModel show a percentage; their German texts write it
    // as %d followed by %%.
    statusDownloadingModel, statusHotkeyTaken, sidebarSpeakHint, menuStartDictation, menuStopDictation, menuQuit,

    // First-run onboarding
    onboardingTitle, onboardingSkip, onboardingStepPermissions, onboardingStepModel, onboardingModelHint,
    // onboardingReadyHint and onboardingReadyHintToggle are a pair, as their German texts show:
    // one is worded for holding the dictation key, the other for tapping it.
    onboardingReady, onboardingReadyHint, onboardingReadyHintToggle,

    // Updates; the last six are the failures of the update steps
    updateGroup, updateAvailable, updateInstall, updateCheckNow, updateChecking, updateCurrent, updateOff,
    updateDownloading, updateInstalling, updateFeedUnavailable, updateBadChecksum, updateNotOurs, updateNotNotarised,
    updateCannotOpen, updateCannotReplace,

    // Settings page
    settingsHotkeysGroup, settingsDictate, settingsDictateHint, settingsDictateToggleHint, settingsDeleteShot,
    settingsDeleteShotHint,
    settingsKeyMode, settingsCapturedGroup, settingsScreenshots, settingsScreenshotsHint, settingsClipboard,
    settingsClipboardHint, settingsMicrophoneGroup, settingsDevice, settingsDeviceNow, settingsSystemDefault,
    settingsLevel, settingsLevelHint, settingsLevelToggleHint, settingsPasteGroup, settingsShotInText,
    settingsAppearanceGroup,
    settingsAppIcon, settingsAppIconHint, iconDark, iconLight, settingsBehaviourGroup, settingsAutoPaste,
    settingsAutoPasteHint, settingsLevelMeter,

    // Hotkey capture, modifier names and key behaviour
    hotkeyPressKey, hotkeyRecordingHelp, hotkeySetHelp, hotkeyAccessibilityWarning, hotkeyUnknownKey,
    hotkeyShadowsTyping, hotkeyPressCombination, hotkeyUnsupportedKey, hotkeyNeedsModifier, hotkeyMainButtonsTaken,
    hotkeyMouseWheel, hotkeyMouseButton, modifierLeftCommand, modifierRightCommand, modifierLeftOption,
    modifierRightOption, modifierLeftControl, modifierRightControl, modifierLeftShift, modifierRightShift,
    hotkeyModeHold, hotkeyModeToggle, hotkeyModeHoldHint, hotkeyModeToggleHint,

    // Screenshot paste modes
    pasteOnlyPath, pasteAttach, pasteOnlyPathHint, pasteAttachHint,

    // About page and permissions
    aboutTagline, aboutNeedsGroup, permMicrophone, permMicrophoneWhy, permAccessibility, permAccessibilityWhy,
    permOpenSystemSettings, permAllow, permGranted, permMicrophoneNoSource, permMicrophoneSilent,
    permCheckAgain,
    permPasteNoDisplay, permPasteNoXTest, aboutNoPromptGroup, aboutApplyGranted, aboutApplyGrantedHint,
    aboutRelaunch, aboutMicNote, aboutLanguageGroup, aboutInterfaceLanguage, aboutInterfaceLanguageHint,
    aboutFoldersGroup, aboutShotFolder, aboutShotFolderNote, aboutHistoryList, aboutHistoryListHint, aboutClear,
    pathRowShow,

    // Desktop session: the road per capability and the step that opens a closed one
    settingsSession, roadHotkey, roadTextDelivery, roadClipboard, roadLine, roadNone, roadX11Hotkeys,
    roadPortalShortcuts, roadInputDevices, roadXTest, roadPortalRemoteDesktop, roadVirtualKeyboard, roadUinput,
    roadX11Clipboard, roadDataControl, roadWaylandClipboard, roadBound, roadAwaitingConfirmation, roadBindCancelled,
    roadBindDenied, roadHotkeyNoRoad, roadHotkeyKeysOnly, permPasteNoWaylandRoad, permPasteAnswerDialog, permPasteDeclined, roadKdeShortcuts, roadDesktopCommand, roadKwinFakeInput,
    roadDesktopCommandSteps, roadDesktopShortcutSetUp, roadDesktopShortcutNotSetUp, roadDesktopShortcutFailed,
    roadSwayBindings, roadSwayBindsHotkey, roadSwayConfigUnreadable, roadDesktopCommandBusy,

    // History page and its summary
    historyToday, historyShowMore, historyYesterday, historyWeek, historyAllTime, historySearch, historyClear,
    historyNothingFound, historyEmptyTitle, historyEmptyHold, historyEmptyTap, historyEmptyAndSpeak,
    historyEmptySetHotkey,
    historyEmptyShots, historyCopy,
    historyRemove, historyRevealInFolder, historyActivityHelp, statCharacters, statMinutesSaved,

    // Counted nouns: one, few and many forms for plural()
    countDictationOne, countDictationFew, countDictationMany, countWordOne, countWordFew, countWordMany,
    countShotOne, countShotFew, countShotMany, countTermOne, countTermFew, countTermMany,
    // (the many form of the minutes saved is statMinutesSaved)
    countMinuteSavedOne, countMinuteSavedFew,

    // Models page
    modelsSpeechGroup, modelsSpeechQuestion, modelsSpeechHint, modelsDetectLanguage, modelsRunningGroup,
    modelsChosenGroup,
    modelsOthersGroup, modelsOthersGroupCount, modelsSearch, modelsForeignTitle, modelsForeignAllFit,
    modelsForeignCount, modelsFilesGroup, modelsFolder, modelsFolderNote, modelsBarsNote, modelsTimingsNote,
    modelsOnDiskTag, modelsAtEndTag, modelsAtEndHelp, modelsInstalledHelp, modelsNotInstalledHelp,
    modelsLanguageUnsupportedTag, modelsStop, modelsDownload, modelsChoose, modelsDownloadFailed, modelsTryAgain,
    modelsDismiss, modelsChipHelp, modelsDeleteFromDisk,
    modelsShowInFolder, modelsAccuracy, modelsSpeed, modelsScoresMeasured, modelsScoresEstimated,
    modelsScoreEstimate, modelsNoTimingsTag, modelsNotDownloadedTag, modelsDownloading, modelsApproximateSize,
    modelsNeedsChip,

    // Chip, model families and language groups
    chipIntel, familyOther, familyParakeetMaker, familyGigaAMMaker, familyNemotronMaker, familyWhisperMaker,
    familyOtherMaker, langs25, langs99, langs14, langs8AndRussian, langsRussian, langsEnglish, langsJapanese,
    langsChinese, langsAsian,

    // Catalogue texts of the speech models
    modelWhisperTurboCompactName, modelWhisperTurboANEName, modelWhisperRussianName, modelWhisperLargeV3CompactName,
    modelWhisperLargeV2CompactName, modelV3Summary, modelV3Strength, modelGigaAMSummary, modelGigaAMStrength,
    modelNemotronMultilingualSummary, modelNemotronMultilingualStrength, modelUnifiedSummary, modelUnifiedStrength,
    modelV2Summary, modelV2Strength, modelNemotronEnglishSummary, modelNemotronEnglishStrength,
    modelTdtCtc110mSummary, modelTdtCtc110mStrength, modelEouSummary, modelEouStrength, modelTdtJaSummary,
    modelTdtJaStrength, modelWhisperLargeV3TurboSummary, modelWhisperLargeV3TurboStrength,
    modelWhisperTurboCompactSummary, modelWhisperTurboCompactStrength, modelWhisperTurboANESummary,
    modelWhisperTurboANEStrength, modelWhisperLargeV3Summary, modelWhisperLargeV3Strength,
    modelWhisperRussianSummary, modelWhisperRussianStrength, modelWhisperLargeV3CompactSummary,
    modelWhisperLargeV3CompactStrength, modelWhisperLargeV2CompactSummary, modelWhisperLargeV2CompactStrength,
    modelWhisperLargeV2Summary, modelWhisperLargeV2Strength, modelWhisperMediumSummary, modelWhisperMediumStrength,
    modelWhisperSmallSummary, modelWhisperSmallStrength, modelWhisperBaseSummary, modelWhisperBaseStrength,
    modelWhisperTinySummary, modelWhisperTinyStrength, modelWhisperMediumEnSummary, modelWhisperMediumEnStrength,
    modelWhisperSmallEnSummary, modelWhisperSmallEnStrength, modelWhisperBaseEnSummary, modelWhisperBaseEnStrength,
    modelWhisperTinyEnSummary, modelWhisperTinyEnStrength, modelCanarySummary, modelCanaryStrength,
    modelSenseVoiceSummary, modelSenseVoiceStrength, modelParaformerSummary, modelParaformerStrength,
    modelCohereSummary, modelCohereStrength,

    // Term dictionary page
    termsExplanation, termsReplaceGroup, termsFixTerms, termsOffHint, termsNoneEnabled, termsInUse, termsNewGroup,
    termsHeardPlaceholder, termsAdd, termsSearch, termsListGroup, termsListGroupCount, termsFoundOf,
    termsEmptyDictionary, termsNothingFound, termsEmptyDictionaryDetail, termsNothingFoundDetail, termsFooterRules,
    termsFooterForms, termsRestoreDefaults, termsRestoreWarning, termsEnableEntry, termsDisableEntry,
    termsDeleteEntry, termsOwnTag, termsEnable, termsDisable, termsDelete,

    // Agent page
    agentHeading, agentExplanation, agentPrivacy, agentEnable, agentAvailable, agentNotFound, agentTool, agentModel,
    agentModelAsConfigured, agentModelAsConfiguredNamed, agentModelAliasHint, agentModelToolDecides,
    agentModelUnknown, agentFoundAt, agentTimeout, agentTimeoutHint, agentModesTitle, agentChecking, agentCheck,
    agentSample, agentSampleShotName,

    // Polish modes
    polishAsIsTitle, polishAsIsSummary, polishTaskTitle, polishTaskSummary, polishBugTitle, polishBugSummary,
    polishCommitTitle, polishCommitSummary, polishShortTitle, polishShortSummary, polishEnglishTitle,
    polishEnglishSummary,

    // Panel page
    panelPlacementGroup, panelAppearanceGroup, panelWhere, panelDragNote, panelDragNoteDesktopPlaces, panelArrange, panelResetTitle,
    panelResetHint, panelReset, panelShow, panelShowHint, panelSize, panelOpacity, panelOpaque, panelTheme,
    panelPercent,

    // Panel anchors and their hints
    anchorBottom, anchorLeft, anchorRight, anchorFree, anchorHintBottom, anchorHintLeft, anchorHintRight,
    anchorHintFree, anchorHintBarDesktopPlaces, anchorHintColumnDesktopPlaces,

    // Panel themes
    themeDark, themeLight, themeSystem, themeTerminal, themeCyber, themeRetro,

    // Placement mode
    placeDragTitle, placeStateBottom, placeStateLeft, placeStateRight, placeStateFree, placeCancel, placeDone,

    // Floating panel
    pillReady, pillDragMe, pillDeleteHelp,

    // Toasts
    toastHotkeyTaken, toastMicrophoneSilent, toastNoSpeech, toastPreparingModel, toastModelWrongLanguage,
    toastModelChosen, toastLanguageChangedModel, toastModelNeedsNewerChip, toastModelReady, toastDownloadFailed,
    toastDownloadStopped, toastModelDeleted, toastDeleteFailed, toastCopiedToClipboard, toastClipboardNoShots,
    toastNeedsAccessibility, toastShotTrashed, toastNothingToDelete, toastCopied, toastHistoryCleared,
    toastTermReplaced, toastTermAdded, toastTermsRestored, toastPlacementSaved, toastPanelReset,
    toastLoginItemFailed, toastMicrophoneGranted,

    // Input device and failure messages
    inputNotFound, errorNoMicrophoneAccess, errorRecordingFormat, errorPickMicrophone, errorSoundServerLost,
    errorModelNotLoaded,
    errorNeedsAccessibility, errorCannotSendPaste, errorPasteKeysHeld, errorAnswerTypingDialog, errorPasteNotTaken,
    errorPasteNeedsFocusedWindow, errorToolMissing, errorPolishTimedOut, errorPolishFailed, errorMarksLost,
    errorHubListing, errorHubEmpty, errorHubFile, errorNoConnection, errorHubNoModel,
    errorHubBusy, errorDownloadDamaged, errorDiskWrite, errorUnexpected,
    errorGigaContract, errorGigaVocabulary,
    errorGigaTable, errorGigaSetup, errorGigaInputs, errorGigaOutputs, errorGigaNoLogits, errorGigaClasses,
    errorGigaLogitType,
};

// Casting the last key gives its position. Keys count from zero, so that value plus one is the
// number of keys: if only navHistory through navAbout were declared, navAbout would be 6 and the
// count 7. A key added after errorGigaLogitType stays out of this count and out of allPhrases
// until this line names the new last key.
inline constexpr std::size_t phraseCount = static_cast<std::size_t>(Phrase::errorGigaLogitType) + 1;

// Every key, in declaration order.
inline constexpr std::array<Phrase, phraseCount> allPhrases = [] {
    // The braces set every element to the zero key before the loop overwrites it. A
    // constant-evaluated function in C++17 does not accept an uninitialised local variable.
    std::array<Phrase, phraseCount> all{};
    // The cast yields a declared key for every i below phraseCount because the values have no
    // gaps.
    for (std::size_t i = 0; i < phraseCount; ++i) all[i] = static_cast<Phrase>(i);
    return all;
}();

// The key's name as written in the code ("navHistory").
std::string_view phraseKey(Phrase key);

// The raw (unformatted) text of a key in one language.
std::string_view russianText(Phrase key);
// All eight functions share one signature, so a caller can hold one of them per interface language
// and pass any key to it. germanText returns an empty view only for a value that names no key.
std::string_view englishText(Phrase key);
std::string_view germanText(Phrase key);
std::string_view frenchText(Phrase key);
std::string_view spanishText(Phrase key);
std::string_view italianText(Phrase key);
std::string_view portugueseText(Phrase key);
std::string_view polishText(Phrase key);

}  // namespace quendel
