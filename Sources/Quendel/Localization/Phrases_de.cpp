// German interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Finds the German text by switching on the key; each case returns a string literal. A literal
// lives for the whole run of the program, so the returned view stays valid after the call and
// nothing is allocated. The texts come back with %@, %d and %% still in them, to be filled in by
// the caller's formatting.
std::string_view germanText(Phrase key) {
    // There is no default label, so a compiler warning about unhandled enumerators can point to a
    // new key that has no German case. A second case for the same key would not compile.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Verlauf";
    case Phrase::navModels: return "Modelle";
    case Phrase::navTerms: return "Wörterbuch";
    case Phrase::navAgent: return "Agent";
    case Phrase::navPanel: return "Panel";
    case Phrase::navSettings: return "Einstellungen";
    case Phrase::navAbout: return "Über";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Modell lädt %d%%";
    case Phrase::statusPreparingModel: return "Modell wird vorbereitet";
    case Phrase::statusListening: return "Hört zu";
    case Phrase::statusTranscribing: return "Schreibt mit";
    case Phrase::statusPolishing: return "Bearbeitet";
    case Phrase::statusModelMissing: return "Modell nicht heruntergeladen";
    // Follows the same pattern as the loading line: with 7 it reads Modell wird heruntergeladen
    // 7%.
    case Phrase::statusDownloadingModel: return "Modell wird heruntergeladen %d%%";
    case Phrase::statusHotkeyTaken: return "Kürzel belegt";
    case Phrase::sidebarSpeakHint: return "zum Diktieren";
    case Phrase::menuStartDictation: return "Diktat starten";
    case Phrase::menuStopDictation: return "Diktat beenden";
    // The compiler joins QUENDEL_PRODUCT_NAME to the literal after it. That only works if the
    // macro expands to a string literal, so the whole text is fixed at compile time and needs no
    // directive for the name.
    case Phrase::menuQuit: return QUENDEL_PRODUCT_NAME " beenden";

    // First-run onboarding
    case Phrase::onboardingTitle: return "Zwei Schritte, dann können Sie diktieren";
    case Phrase::onboardingSkip: return "Überspringen";
    case Phrase::onboardingStepPermissions: return "Berechtigungen";
    case Phrase::onboardingStepModel: return "Erkennungsmodell";
    case Phrase::onboardingModelHint:
        return "Wird einmal geladen und bleibt auf der Festplatte. Danach ist kein Internet mehr nötig.";
    case Phrase::onboardingReady: return "Bereit zum Diktieren";
    case Phrase::onboardingReadyHint:
        // The single %@ stands where the dictation key is named. This wording fits the mode in
        // which the key is held down.
        return "Halten Sie %@ gedrückt und sprechen Sie. Loslassen, und der Text steht im aktiven Fenster.";
    case Phrase::onboardingReadyHintToggle:
        // The tapping counterpart of the text above: one press starts, a second press puts the
        // text into the active window.
        return "Drücken Sie %@ und sprechen Sie. Noch einmal drücken, und der Text steht im aktiven Fenster.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Updates";
    // One %@, placed right after the word Update.
    case Phrase::updateAvailable: return "Update %@ ist verfügbar";
    case Phrase::updateInstall: return "Installieren";
    case Phrase::updateCheckNow: return "Prüfen";
    case Phrase::updateChecking: return "Wird geprüft";
    case Phrase::updateCurrent: return "Sie haben die neueste Version";
    case Phrase::updateOff: return "In diesem Build sind Updates ausgeschaltet";
    case Phrase::updateDownloading: return "Wird geladen";
    case Phrase::updateInstalling: return "Wird installiert, die App startet neu";
    // This text and the next five are the six update failures. Each is a finished sentence without
    // a directive, so it can be shown as it is.
    case Phrase::updateFeedUnavailable: return "Konnten nicht nach Updates fragen. Prüfen Sie das Netz.";
    case Phrase::updateBadChecksum:
        return "Die Datei kam beschädigt an. Nicht installiert, versuchen Sie es noch einmal.";
    case Phrase::updateNotOurs: return "Dieses Update ist nicht von uns signiert. Nicht installiert.";
    case Phrase::updateNotNotarised: return "Dieses Update hat die Prüfung des Systems nicht bestanden. Nicht installiert.";
    case Phrase::updateCannotOpen: return "Das geladene Image ließ sich nicht öffnen.";
    case Phrase::updateCannotReplace: return "Die App ließ sich nicht ersetzen. Es bleibt die bisherige Version.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Tastenkürzel";
    case Phrase::settingsDictate: return "Diktieren";
    case Phrase::settingsDictateHint:
        // The hold wording; settingsDictateToggleHint below says the same for tapping the key.
        return "Halten Sie die Taste, und die App hört zu. Loslassen, und sie fügt den Text ein";
    case Phrase::settingsDictateToggleHint:
        return "Tippen Sie die Taste an, und die App hört zu. Noch einmal tippen, und sie fügt den Text ein";
    case Phrase::settingsDeleteShot: return "Screenshot löschen";
    case Phrase::settingsDeleteShotHint: return "Der letzte Screenshot des Diktats wandert in den Papierkorb";
    case Phrase::settingsKeyMode: return "Tastenverhalten";
    case Phrase::settingsCapturedGroup: return "Was im Text landet";
    case Phrase::settingsScreenshots: return "Screenshots";
    case Phrase::settingsScreenshotsHint:
        // The compiler joins two adjacent literals here. The space at the end of the first piece
        // keeps die and Stelle apart; without it the two words would run together.
        return "Ein Screenshot, den Sie beim Diktieren machen, kommt als Dateipfad in den Satz, genau an die "
               "Stelle, an der Sie ihn gemacht haben";
    case Phrase::settingsClipboard: return "Zwischenablage";
    case Phrase::settingsClipboardHint:
        // The split falls after und, and the space again stays inside the first piece.
        return "Was Sie beim Diktieren kopieren, kommt als Text an dieselbe Stelle. Praktisch für Code und "
               "Fehlermeldungen";
    case Phrase::settingsMicrophoneGroup: return "Mikrofon";
    case Phrase::settingsDevice: return "Gerät";
    case Phrase::settingsDeviceNow: return "Jetzt: %@";
    case Phrase::settingsSystemDefault: return "Systemstandard";
    case Phrase::settingsLevel: return "Pegel";
    case Phrase::settingsLevelHint:
        // The level hints are another hold and tap pair, like the dictation hints above.
        return "Halten Sie die Diktiertaste und sprechen Sie. Die Balken sollten sich bewegen";
    case Phrase::settingsLevelToggleHint:
        return "Tippen Sie die Diktiertaste an und sprechen Sie. Die Balken sollten sich bewegen";
    case Phrase::settingsPasteGroup: return "Wie Screenshots eingefügt werden";
    case Phrase::settingsShotInText: return "Screenshot im Text";
    case Phrase::settingsAppearanceGroup: return "Erscheinungsbild";
    case Phrase::settingsAppIcon: return "Symbol in der Taskleiste";
    case Phrase::settingsAppIconHint:
        // The full stop after fest is in the second piece. This hint ends with one, while most
        // hints on this page do not.
        return "Ändert sich sofort. Im Dateimanager bleibt das Symbol dunkel: Dort legt es der Build selbst "
               "fest.";
    case Phrase::iconDark: return "Dunkel";
    case Phrase::iconLight: return "Hell";
    case Phrase::settingsBehaviourGroup: return "Verhalten";
    case Phrase::settingsAutoPaste: return "Sofort einfügen";
    case Phrase::settingsAutoPasteHint: return "Sonst landet der Text nur in der Zwischenablage";
    case Phrase::settingsLevelMeter: return "Eingangspegel";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Taste drücken";
    case Phrase::hotkeyRecordingHelp:
        // Split after eine. The text names Esc as the key that cancels, and it has no directive.
        return "Drücken Sie eine Taste, eine Kombination, eine Sondertaste wie die rechte Super oder eine "
               "Seitentaste der Maus. Esc bricht ab";
    case Phrase::hotkeySetHelp: return "Taste festlegen";
    case Phrase::hotkeyAccessibilityWarning:
        // The „ and “ marks are ordinary characters, not directives, so formatting leaves them as
        // they are.
        return "Das läuft über die Eingabesteuerung. Wenn nichts passiert, erlauben Sie sie auf der Seite „Über“";
    case Phrase::hotkeyUnknownKey: return "Diese Taste lässt sich nicht belegen";
    case Phrase::hotkeyShadowsTyping:
        // The product name sits in the middle of the sentence; the literals on both sides of the
        // macro are joined into one.
        return "Diese Taste schreibt in allen anderen Apps nicht mehr, solange " QUENDEL_PRODUCT_NAME " läuft";
    case Phrase::hotkeyPressCombination: return "Kombination drücken…";
    case Phrase::hotkeyUnsupportedKey: return "Diese Taste wird nicht unterstützt";
    case Phrase::hotkeyNeedsModifier:
        return "Nehmen Sie Strg, Alt oder Super dazu, sonst schnappt sich jedes Textfeld die Kombination zuerst";
    case Phrase::hotkeyMainButtonsTaken: return "Linke und rechte Taste gehören dem System";
    // The wheel label has no directive. The button label on the next line names the button through
    // %@.
    case Phrase::hotkeyMouseWheel: return "Maus ⦿";
    case Phrase::hotkeyMouseButton: return "Maus %@";
    // Although these keys are called Command, their German texts name the Super keys. Likewise the
    // Option keys below read Alt and the Control keys read Strg.
    case Phrase::modifierLeftCommand: return "Links Super";
    case Phrase::modifierRightCommand: return "Rechts Super";
    case Phrase::modifierLeftOption: return "Links Alt";
    case Phrase::modifierRightOption: return "Rechts Alt";
    case Phrase::modifierLeftControl: return "Links Strg";
    case Phrase::modifierRightControl: return "Rechts Strg";
    case Phrase::modifierLeftShift: return "Links Umschalt";
    case Phrase::modifierRightShift: return "Rechts Umschalt";
    // The two key modes read Halten and Tippen, and their hints follow in the next two keys.
    case Phrase::hotkeyModeHold: return "Halten";
    case Phrase::hotkeyModeToggle: return "Tippen";
    case Phrase::hotkeyModeHoldHint:
        return "Aufgenommen wird, solange die Taste gedrückt ist. Loslassen, und der Text ist da";
    case Phrase::hotkeyModeToggleHint: return "Einmal tippen zum Starten. Noch einmal tippen zum Einfügen";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Nur den Dateipfad";
    case Phrase::pasteAttach: return "Den Screenshot anhängen";
    case Phrase::pasteOnlyPathHint:
        return "Der Text enthält den Pfad zum Screenshot und sonst nichts. Genau das kann ein Terminal annehmen.";
    case Phrase::pasteAttachHint:
        return "Der Screenshot landet dort, wo Sie ihn gemacht haben: erst der Satz bis zu dieser Stelle, dann "
               "der Screenshot, dann der Rest. Kein Pfad im Text.";

    // About page and permissions
    case Phrase::aboutTagline:
        return "Diktieren mit Screenshots mitten im Satz. Die ganze Erkennung läuft auf diesem Computer.";
    case Phrase::aboutNeedsGroup: return "Was die App braucht";
    case Phrase::permMicrophone: return "Mikrofon";
    case Phrase::permMicrophoneWhy:
        return "Ohne das Mikrofon liefert das System nur Stille, und die Abschrift bleibt leer.";
    case Phrase::permAccessibility: return "Eingabesteuerung";
    case Phrase::permAccessibilityWhy:
        return "Ohne sie erreicht der Text das aktive Fenster nicht und landet nur in der Zwischenablage.";
    case Phrase::permOpenSystemSettings: return "Desktop-Einstellungen öffnen";
    case Phrase::permAllow: return "Erlauben";
    case Phrase::permGranted: return "erteilt";
    // Two literal pieces form one sentence. The program name in parentheses is part of the text,
    // not a directive.
    case Phrase::permMicrophoneNoSource:
        return "Der Soundserver hat keine Aufnahmequelle. Schließen Sie ein Mikrofon an oder schalten Sie einen "
               "Eingang in den Audioeinstellungen des Desktops (oder in pavucontrol) ein.";
    // Three pieces, each ending with the space the next one needs. The text gives two causes for
    // silence and how to deal with each.
    case Phrase::permMicrophoneSilent:
        return "Der Eingang liefert nur Stille: Er ist stummgeschaltet, oder der falsche Eingang ist gewählt. Heben "
               "Sie die Stummschaltung auf oder wählen Sie das Mikrofon in den Audioeinstellungen des Desktops (oder "
               "in pavucontrol).";
    case Phrase::permCheckAgain: return "Erneut prüfen";
    // One sentence per piece, joined with the space kept at the end of the first piece.
    case Phrase::permPasteNoDisplay:
        return "Diese Sitzung hat keine X11-Anzeige, daher kann der Tastendruck zum Einfügen nicht gesendet werden. "
               "Melden Sie sich in einer X11-Sitzung an oder schalten Sie XWayland in Ihrer Wayland-Sitzung ein.";
    // Names the XTEST extension twice, in the problem and in its remedy, and has no directive.
    case Phrase::permPasteNoXTest:
        return "Dem X-Server fehlt die Erweiterung XTEST, die den Tastendruck zum Einfügen sendet. Aktivieren Sie "
               "XTEST in der Konfiguration des X-Servers.";
    case Phrase::aboutNoPromptGroup: return "Wenn die Abfrage nie erscheint";
    case Phrase::aboutApplyGranted: return "Erteilte Berechtigungen übernehmen";
    // Three pieces joined into one hint. It asks for a restart after desktop settings change and a
    // new login after joining a group, and it has no directive.
    case Phrase::aboutApplyGrantedHint:
        return "Die App sucht beim Start, wie sie das Tastenkürzel hört und den Text eingibt: Starten Sie sie neu, "
               "nachdem Sie die Einstellungen des Desktops geändert haben. Eine neue Gruppenmitgliedschaft gilt erst "
               "nach einer erneuten Anmeldung.";
    case Phrase::aboutRelaunch: return "Neu starten";
    // The product name macro appears twice. Each time it is spliced between literals that end or
    // begin with the space the sentence needs.
    case Phrase::aboutMicNote:
        return "Hört " QUENDEL_PRODUCT_NAME " nur Stille, öffnen Sie die Toneinstellungen des Desktops (oder "
               "pavucontrol) und prüfen Sie, ob der richtige Eingang gewählt und nicht stummgeschaltet ist und ob "
               "die Aufnahme von " QUENDEL_PRODUCT_NAME " nicht stummgeschaltet ist.";
    case Phrase::aboutLanguageGroup: return "Sprache der App";
    case Phrase::aboutInterfaceLanguage: return "Sprache der Oberfläche";
    case Phrase::aboutInterfaceLanguageHint:
        return "Die Sprache, die Sie sprechen, wird getrennt eingestellt, auf der Seite „Modelle“";
    case Phrase::aboutFoldersGroup: return "Ordner und Daten";
    case Phrase::aboutShotFolder: return "Screenshot-Ordner";
    // An instruction joined by a colon and split over two literals, with no closing full stop.
    case Phrase::aboutShotFolderNote:
        return "Neue Screenshots in diesem Ordner kommen in den Text: Lassen Sie Ihr Screenshot-Programm hier "
               "speichern";
    case Phrase::aboutHistoryList: return "Liste der Diktate";
    case Phrase::aboutHistoryListHint: return "Die Screenshot-Dateien bleiben, wo sie sind";
    case Phrase::aboutClear: return "Leeren";
    case Phrase::pathRowShow: return "Zeigen";

    // Desktop session
    case Phrase::settingsSession: return "Desktop-Sitzung";
    case Phrase::roadHotkey: return "Tastenkürzel";
    case Phrase::roadTextDelivery: return "Texteinfügen";
    case Phrase::roadClipboard: return "Zwischenablage";
    // Two %@ separated by a colon and a space: given Tastenkürzel and keine in that order, the
    // line reads Tastenkürzel: keine.
    case Phrase::roadLine: return "%@: %@";
    case Phrase::roadNone: return "keine";
    case Phrase::roadX11Hotkeys: return "X11-Tastenerfassung";
    case Phrase::roadPortalShortcuts: return "Desktop-Portal (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "KDE-Kurzbefehldienst";
    // The command in parentheses is written into the text itself, not passed through a directive.
    case Phrase::roadDesktopCommand: return "eigenes Tastenkürzel des Desktops (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "KWin-Fake-Input";
    case Phrase::roadDesktopCommandSteps:
        // The first %@ sits inside escaped double quotes and the second after den Tasten, so the
        // arguments must come in that order. With command c and keys k, the sentence contains
        // Befehl "c" und den Tasten k hinzufügen.
        return "GNOME führt die Tastenkombination als eigenes Tastenkürzel aus: Einstellungen, Tastatur, Tastenkürzel ansehen und anpassen, Eigene Tastenkürzel, eines mit dem Befehl \"%@\" und den Tasten %@ hinzufügen. Es startet und beendet das Diktat (Tippmodus: GNOME meldet das Loslassen nicht).";
    case Phrase::roadDesktopShortcutSetUp: return "In GNOME einrichten";
    case Phrase::roadDesktopShortcutNotSetUp: return "noch nicht in den Tastenkürzeln von GNOME eingerichtet";
    case Phrase::roadDesktopShortcutFailed: return "GNOME hat das Tastenkürzel nicht übernommen";
    case Phrase::roadSwayBindings: return "sway-Tastenbelegungen";
    case Phrase::roadSwayBindsHotkey:
        // One %@ names the combination that the sway configuration already binds, before the
        // advice on what to do.
        return "die Konfiguration von sway belegt %@ bereits, also bleibt das Kürzel sway überlassen: Wählen Sie ein anderes oder nehmen Sie diese Belegung aus der Konfiguration von sway heraus";
    case Phrase::roadSwayConfigUnreadable:
        // The %@ stands in parentheses right after lesen, inside the sentence.
        return "die Konfiguration von sway lässt sich nicht vollständig lesen (%@), und ein in sway belegtes Kürzel könnte eine ihrer Belegungen ersetzen, also wird dort keines belegt";
    case Phrase::roadDesktopCommandBusy:
        return "Das letzte Diktat wird noch in Text umgewandelt: Drücken Sie das Tastenkürzel erneut, wenn es fertig ist";
    case Phrase::roadInputDevices: return "Eingabegeräte (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "Desktop-Portal (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "virtuelle Wayland-Tastatur";
    case Phrase::roadUinput: return "virtuelles Tastaturgerät (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "X11-Zwischenablage";
    case Phrase::roadDataControl: return "Wayland-Datensteuerung (data control)";
    case Phrase::roadWaylandClipboard: return "Wayland-Zwischenablage (solange ein Fenster der App den Fokus hat)";
    // The single %@ is the object of belegt, where the combination that the desktop bound is
    // named.
    case Phrase::roadBound: return "der Desktop hat %@ belegt";
    case Phrase::roadAwaitingConfirmation: return "bestätigen Sie das Kürzel im Dialog des Desktops";
    case Phrase::roadBindCancelled: return "der Dialog des Desktops wurde ohne Belegung geschlossen";
    case Phrase::roadBindDenied: return "der Desktop hat das Kürzel abgelehnt";
    case Phrase::roadHotkeyNoRoad:
        // The dollar sign in $USER is plain text for the shell command shown to the user. Only %
        // begins a directive, so formatting leaves it untouched.
        return "In dieser Wayland-Sitzung funktionieren globale Tastenkürzel nicht. Treten Sie der Gruppe input bei "
               "(sudo usermod -aG input $USER) und melden Sie sich neu an.";
    case Phrase::roadHotkeyKeysOnly:
        // The same group instruction as above, for the portal that accepts only key combinations.
        // Again there is no directive.
        return "Das Tastenkürzel-Portal des Desktops nimmt nur Tastenkombinationen an. Eine einzelne Umschalttaste oder eine "
               "Maustaste braucht die Gruppe input (sudo usermod -aG input $USER) und eine neue Anmeldung.";
    case Phrase::permPasteNoWaylandRoad:
        return "Diese Wayland-Sitzung bietet keinen Weg, das Einfüge-Kürzel zu tippen. Installieren Sie das Portal "
               "Ihres Desktops (xdg-desktop-portal-gnome oder xdg-desktop-portal-kde) und melden Sie sich neu an.";
    case Phrase::permPasteAnswerDialog:
        return "Der Desktop fragt in einem Dialog, ob " QUENDEL_PRODUCT_NAME " in andere Fenster tippen darf: Erlauben Sie es dort.";
    case Phrase::permPasteDeclined:
        // „Eingabesteuerung“ and „Erlauben“ quoted here are the German texts of permAccessibility
        // and permAllow, so the instruction matches the labels on screen.
        return "Der Dialog des Desktops hat " QUENDEL_PRODUCT_NAME " nicht erlaubt, in andere Fenster zu tippen. Um erneut gefragt zu werden, klicken Sie neben „Eingabesteuerung“ auf „Erlauben“.";

    // History page and its summary
    case Phrase::historyToday: return "Heute";
    case Phrase::historyShowMore: return "Mehr zeigen";
    case Phrase::historyYesterday: return "Gestern";
    // A fixed 7 Tage, unlike historyActivityHelp below, which takes its day count through %d.
    case Phrase::historyWeek: return "7 Tage";
    case Phrase::historyAllTime: return "Gesamte Zeit";
    case Phrase::historySearch: return "Im Text suchen";
    case Phrase::historyClear: return "Verlauf leeren";
    // The %@ stands inside German quotation marks, so the search text appears quoted: abc gives
    // Nichts passt zu „abc“.
    case Phrase::historyNothingFound: return "Nichts passt zu „%@“";
    case Phrase::historyEmptyTitle: return "Noch nichts diktiert";
    // These three are fragments, not sentences: Halten Sie or Tippen Sie, then und sprechen Sie.
    // Only the last one carries the full stop.
    case Phrase::historyEmptyHold: return "Halten Sie";
    case Phrase::historyEmptyTap: return "Tippen Sie";
    case Phrase::historyEmptyAndSpeak: return "und sprechen Sie.";
    case Phrase::historyEmptySetHotkey:
        // Quotes „Einstellungen“, the German text of navSettings, so the pointer matches the
        // sidebar entry.
        return "Richten Sie zum Diktieren zuerst ein Tastenkürzel ein: Die Seite „Einstellungen“ sagt, wie.";
    case Phrase::historyEmptyShots:
        // The %@ stands in parentheses after gespeichert in. The sentence goes on across the
        // second piece.
        return "Machen Sie zwischendurch einen Screenshot mit der Druck-Taste (gespeichert in %@), und sein Pfad "
               "landet im Text genau an der Stelle, an der Sie ihn gemacht haben.";
    case Phrase::historyCopy: return "Kopieren";
    case Phrase::historyRemove: return "Aus der Liste entfernen";
    case Phrase::historyRevealInFolder: return "Im Ordner zeigen: %@";
    // With 30 the help reads Diktate der letzten 30 Tage, heute rechts.
    case Phrase::historyActivityHelp: return "Diktate der letzten %d Tage, heute rechts";
    case Phrase::statCharacters: return "Zeichen";
    case Phrase::statMinutesSaved: return "Minuten gespart";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "Diktat";
    case Phrase::countDictationFew: return "Diktate";
    case Phrase::countDictationMany: return "Diktate";
    case Phrase::countWordOne: return "Wort";
    case Phrase::countWordFew: return "Wörter";
    case Phrase::countWordMany: return "Wörter";
    case Phrase::countShotOne: return "Screenshot";
    case Phrase::countShotFew: return "Screenshots";
    case Phrase::countShotMany: return "Screenshots";
    case Phrase::countTermOne: return "Begriff";
    case Phrase::countTermFew: return "Begriffe";
    case Phrase::countTermMany: return "Begriffe";
    // There is no Many key for minutes. statMinutesSaved serves in its place and reads Minuten
    // gespart, the same as the Few text on the next line.
    case Phrase::countMinuteSavedOne: return "Minute gespart";
    case Phrase::countMinuteSavedFew: return "Minuten gespart";

    // Models page
    case Phrase::modelsSpeechGroup: return "Gesprochene Sprache";
    case Phrase::modelsSpeechQuestion: return "Welche Sprache sprechen Sie";
    case Phrase::modelsSpeechHint: return "Modelle, die sie nicht kennen, fallen aus der Liste";
    case Phrase::modelsDetectLanguage: return "Selbst erkennen lassen";
    case Phrase::modelsRunningGroup: return "Gerade aktiv";
    case Phrase::modelsChosenGroup: return "Ausgewähltes Modell";
    case Phrase::modelsOthersGroup: return "Andere Modelle";
    // The count follows the group title after a comma, the same shape as termsListGroupCount.
    case Phrase::modelsOthersGroupCount: return "Andere Modelle, %d";
    case Phrase::modelsSearch: return "Modell suchen";
    case Phrase::modelsForeignTitle: return "Modelle für andere Sprachen";
    case Phrase::modelsForeignAllFit: return "Jedes Modell der Liste kennt die gewählte Sprache";
    // One %d, at the start of the clause, before the statement that none of them can be chosen.
    case Phrase::modelsForeignCount: return "Es sind %d, und keines ist wählbar, solange Sie anders sprechen";
    case Phrase::modelsFilesGroup: return "Wo die Dateien liegen";
    case Phrase::modelsFolder: return "Modellordner";
    case Phrase::modelsFolderNote: return "Einmal geladen, arbeiten sie ohne Netz";
    case Phrase::modelsBarsNote:
        // Three pieces. The „~“ quoted inside is the same tilde that modelsApproximateSize puts in
        // front of a size.
        return "Ein dunkler Balken bedeutet, dass der Wert an einem russischen Korpus gemessen wurde. Ein "
               "blasser Balken mit „~“ ist eine Schätzung aus der Beschreibung des Modells: Beide lassen sich "
               "nicht vergleichen, weil sie auf verschiedenen Wegen entstanden sind.";
    case Phrase::modelsTimingsNote:
        // Quotes ohne Zeitmarken, which is how the modelsNoTimingsTag text begins, so the note
        // matches the tag the user sees.
        return "Bei einem Modell mit Wortzeitmarken landet der Pfad zum Screenshot mitten im Satz, dort, wo Sie "
               "ihn gemacht haben. Bei einem mit „ohne Zeitmarken“ gekennzeichneten Modell werden die "
               "Einfügungen stattdessen ans Ende angehängt. Der Text selbst bleibt davon unberührt.";
    // With 3 this tag reads 3 auf diesem Computer.
    case Phrase::modelsOnDiskTag: return "%d auf diesem Computer";
    case Phrase::modelsAtEndTag: return "am Ende";
    case Phrase::modelsAtEndHelp: return "Keine Wortzeitmarken: Einfügungen werden ans Ende des Textes angehängt";
    case Phrase::modelsInstalledHelp: return "Geladen, liegt auf diesem Computer";
    case Phrase::modelsNotInstalledHelp: return "Noch nicht geladen";
    case Phrase::modelsLanguageUnsupportedTag: return "Sprache nicht unterstützt";
    case Phrase::modelsStop: return "Stoppen";
    case Phrase::modelsDownload: return "Laden";
    case Phrase::modelsChoose: return "Auswählen";
    case Phrase::modelsDownloadFailed: return "Herunterladen fehlgeschlagen";
    case Phrase::modelsTryAgain: return "Erneut versuchen";
    case Phrase::modelsDismiss: return "Ausblenden";
    case Phrase::modelsChipHelp: return "Dieser Build ist für neuere Hardware gebaut als %@.";
    case Phrase::modelsDeleteFromDisk: return "Von diesem Computer löschen";
    case Phrase::modelsShowInFolder: return "Im Ordner zeigen";
    case Phrase::modelsAccuracy: return "Genauigkeit";
    case Phrase::modelsSpeed: return "Tempo";
    case Phrase::modelsScoresMeasured: return "An einem russischen Korpus gemessen, siehe docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Aus der Beschreibung des Modells geschätzt, nie an Russisch gemessen";
    // Puts the %@ text first and the word for estimated after a comma: with x it reads x,
    // geschätzt.
    case Phrase::modelsScoreEstimate: return "%@, geschätzt";
    case Phrase::modelsNoTimingsTag: return "ohne Zeitmarken, Einfügungen am Ende";
    case Phrase::modelsNotDownloadedTag: return "nicht geladen";
    // With 65 it reads Wird geladen, 65%, where %% gives one percent sign.
    case Phrase::modelsDownloading: return "Wird geladen, %d%%";
    // The tilde is plain text in front of the number: 950 gives ~950 MB.
    case Phrase::modelsApproximateSize: return "~%d MB";
    // One %d for the generation number: 2 gives braucht Generation 2 oder neuer.
    case Phrase::modelsNeedsChip: return "braucht Generation %d oder neuer";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "der Prozessor dieses Computers";
    case Phrase::familyOther: return "Die übrigen";
    // The family texts are fixed. Each gives a maker and a short trait, or, for familyOtherMaker,
    // a list of model names, and none has a directive.
    case Phrase::familyParakeetMaker: return "NVIDIA, schnell und mit Wortzeitmarken";
    case Phrase::familyGigaAMMaker: return "Sber, nur Russisch, dafür mit Satzzeichen";
    case Phrase::familyNemotronMaker: return "NVIDIA, Streaming";
    case Phrase::familyWhisperMaker: return "OpenAI, die bekanntesten, von 75 MB bis 3 GB";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // The language group labels write their counts into the literal, so 25 Sprachen never takes a
    // number from the caller.
    case Phrase::langs25: return "25 Sprachen";
    case Phrase::langs99: return "99 Sprachen";
    case Phrase::langs14: return "14 Sprachen";
    case Phrase::langs8AndRussian: return "8 Sprachen und Russisch";
    case Phrase::langsRussian: return "Russisch";
    case Phrase::langsEnglish: return "Englisch";
    case Phrase::langsJapanese: return "Japanisch";
    case Phrase::langsChinese: return "Chinesisch";
    // langsAsian lists language codes as plain text instead of translated names.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, komprimiert";
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, umgebauter Encoder";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, Russisch";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, komprimiert";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, komprimiert";
    // From here on each model has a Summary, mostly full sentences ending with a full stop, and a
    // Strength, a short phrase without one.
    case Phrase::modelV3Summary: return "Die Standardwahl: 25 europäische Sprachen, darunter Russisch.";
    case Phrase::modelV3Strength: return "Die beste Balance aus Genauigkeit und Tempo";
    case Phrase::modelGigaAMSummary:
        return "Das russische Modell von Sber. Es kann Russisch und sonst nichts und schreibt englische Wörter "
               "in kyrillischen Buchstaben. Satzzeichen und Großschreibung setzt es selbst.";
    case Phrase::modelGigaAMStrength: return "Russische Sprache mit Satzzeichen";
    case Phrase::modelNemotronMultilingualSummary:
        return "Ein Streaming-Modell: Es verarbeitet die Sprache, während sie ankommt, statt alles am Ende in "
               "einem Stück. Es versteht Russisch, auch wenn seine Modellkarte das nicht behauptet.";
    case Phrase::modelNemotronMultilingualStrength: return "Eine Alternative zu v3 für Russisch";
    case Phrase::modelUnifiedSummary:
        return "Setzt Satzzeichen und Großschreibung selbst. Nur Englisch, dort aber das genaueste überhaupt.";
    case Phrase::modelUnifiedStrength: return "Das genaueste für Englisch";
    case Phrase::modelV2Summary: return "Die vorige Generation. Genauer bei Englisch und kennt keine andere Sprache.";
    case Phrase::modelV2Strength: return "Genauigkeit bei Englisch";
    case Phrase::modelNemotronEnglishSummary:
        return "Streaming auf Englisch: dieselbe Architektur wie der mehrsprachige Build, mit dem Wortschatz "
               "nur einer Sprache, und genau das macht es schneller.";
    case Phrase::modelNemotronEnglishStrength: return "Englisch im Streaming";
    case Phrase::modelTdtCtc110mSummary: return "Sechsmal kleiner und spürbar schneller, aber nur Englisch.";
    case Phrase::modelTdtCtc110mStrength: return "Das schnellste und leichteste";
    case Phrase::modelEouSummary:
        return "Fünfmal leichter als jedes 0.6B-Modell, und es hört selbst, wo ein Satz endet. Der Wortschatz "
               "ist klein, daher stolpert es öfter über ungewöhnliche Wörter.";
    case Phrase::modelEouStrength: return "Das leichteste Modell mit Wortzeitmarken";
    case Phrase::modelTdtJaSummary: return "Ein eigenes Modell für Japanisch.";
    case Phrase::modelTdtJaStrength: return "Japanische Sprache";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "Der Turbo-Build von large-v3: ein viermal schlankerer Decoder, fast dieselbe Genauigkeit und "
               "spürbar schneller. Die vernünftige Wahl unter den großen Whisper-Modellen.";
    case Phrase::modelWhisperLargeV3TurboStrength:
        return "Das beste Preis-Leistungs-Verhältnis unter den großen Whisper-Modellen";
    case Phrase::modelWhisperTurboCompactSummary:
        // The sizes 630 MB and 1550 are written into the text, not passed through %d, so they do
        // not follow modelsApproximateSize.
        return "Derselbe Turbo, auf ein Drittel gepresst: 630 MB statt 1550, mit denselben 99 Sprachen und "
               "denselben Wortzeitmarken. Bei seltenen Wörtern und Namen patzt er etwas öfter.";
    case Phrase::modelWhisperTurboCompactStrength: return "Die beste Balance unter den großen Whisper-Modellen";
    case Phrase::modelWhisperTurboANESummary:
        return "Derselbe Turbo mit einem umgebauten Encoder. Er läuft auf dem Prozessor dieses Computers und ist "
               "hier der schnellste große Whisper.";
    case Phrase::modelWhisperTurboANEStrength: return "Der schnellste große Whisper";
    case Phrase::modelWhisperLargeV3Summary:
        return "Der genaueste Whisper und der schwerste: etwa 3 GB auf der Festplatte. Um ein Mehrfaches "
               "langsamer als Parakeet, dafür besser bei Lärm und Akzent.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper in seiner genauesten Form";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, nachtrainiert auf russischer Sprache: spürbar sicherer bei Fachbegriffen und Namen. "
               "Gebaut hat ihn nicht Zezovuv, sondern ein Dritter, und seine Qualität können wir nicht selbst "
               "prüfen; er ist also für alle, die selbst vergleichen möchten.";
    case Phrase::modelWhisperRussianStrength: return "Auf russische Sprache abgestimmt";
    case Phrase::modelWhisperLargeV3CompactSummary:
        // As with the compressed turbo, the sizes 950 MB and 2950 are fixed in the text.
        return "Der genaueste Whisper, auf ein Drittel gepresst: 950 MB statt 2950, mit denselben Sprachen und "
               "Wortzeitmarken. Läuft auf jedem Computer.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "Die Genauigkeit von large-v3 ohne die drei Gigabyte";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "Die vorige Generation des großen Whisper, komprimiert: 950 MB statt 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Ein bewährtes Modell ohne die drei Gigabyte";
    case Phrase::modelWhisperLargeV2Summary:
        return "Die vorige Generation des großen Whisper. Bei Russisch etwas schwächer als v3, bei manchen "
               "Sprachen aber noch immer der stabilere der beiden.";
    case Phrase::modelWhisperLargeV2Strength: return "Ein bewährtes großes Modell";
    case Phrase::modelWhisperMediumSummary:
        return "Die Mitte der Reihe: halb so schwer wie large, spürbar schneller, und es kann Russisch.";
    case Phrase::modelWhisperMediumStrength: return "Der Kompromiss innerhalb von Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "Die erste Whisper-Größe, bei der Russisch ordentlich klingt und man kaum warten muss.";
    case Phrase::modelWhisperSmallStrength: return "Ein leichter mehrsprachiger Whisper";
    case Phrase::modelWhisperBaseSummary:
        return "Ein sehr kleines Modell. Bei Russisch verwechselt es Wortendungen und seltene Wörter, dafür "
               "braucht es unter 150 MB.";
    case Phrase::modelWhisperBaseStrength: return "Das leichteste der mehrsprachigen Modelle";
    case Phrase::modelWhisperTinySummary:
        return "Das schnellste und ungenaueste. Gut, um zu prüfen, ob alles funktioniert, nicht zum ernsthaften "
               "Diktieren.";
    case Phrase::modelWhisperTinyStrength: return "Tempo um jeden Preis";
    case Phrase::modelWhisperMediumEnSummary:
        return "Dasselbe medium, nur auf Englisch trainiert. Russisch kennt es überhaupt nicht: In seinem "
               "Wortschatz gibt es keine Sprach-Tokens.";
    case Phrase::modelWhisperMediumEnStrength: return "Englisch in mittlerer Größe";
    case Phrase::modelWhisperSmallEnSummary:
        return "Der englische Build von small: dasselbe Gewicht, der ganze Wortschatz einer einzigen Sprache "
               "gewidmet.";
    case Phrase::modelWhisperSmallEnStrength: return "Englisch ohne überflüssiges Gewicht";
    case Phrase::modelWhisperBaseEnSummary:
        return "Der englische Build von base. Bei Englisch deutlich genauer als der mehrsprachige.";
    case Phrase::modelWhisperBaseEnStrength: return "Leichtes Englisch";
    case Phrase::modelWhisperTinyEnSummary:
        return "Der englische Build von tiny. Der kleinste von allen, und entsprechend oft irrt er sich.";
    case Phrase::modelWhisperTinyEnStrength: return "Der leichteste Whisper überhaupt";
    case Phrase::modelCanarySummary:
        return "Ein großes NVIDIA-Modell für 25 Sprachen, mit Satzzeichen. Die Portierung liefert keine "
               "Wortzeitmarken, daher kommen Einfügungen ans Ende des Textes.";
    case Phrase::modelCanaryStrength: return "Genauigkeit bei langen Sätzen";
    case Phrase::modelSenseVoiceSummary:
        return "Ein einziger Durchgang über das Audio statt Dekodierung Wort für Wort, und genau das macht es "
               "so schnell. Solide bei Chinesisch, Englisch, Japanisch und Koreanisch.";
    case Phrase::modelSenseVoiceStrength: return "Tempo bei asiatischen Sprachen";
    case Phrase::modelParaformerSummary: return "Ein eigenes Modell für Chinesisch, leicht und genau.";
    case Phrase::modelParaformerStrength: return "Chinesische Sprache";
    case Phrase::modelCohereSummary:
        // Two pieces; the space after so stays in the first one.
        return "Das schwerste und langsamste Modell hier: etwa 2 GB auf der Festplatte und ungefähr doppelt so "
               "schnell wie Echtzeit. Russisch kennt es nicht.";
    case Phrase::modelCohereStrength: return "Satzzeichen in 14 Sprachen";

    // Term dictionary page
    case Phrase::termsExplanation:
        // Four literal pieces form one paragraph. The examples in „“ quotes and the code form
        // useEffect are part of the text, and there is no directive.
        return "Sie sagen „use effect“, „git rebase“, „pull request“, und das Modell schreibt auf, was es "
               "gehört hat. Das Wörterbuch macht aus diesen Wörtern wieder Code: useEffect, git rebase, pull "
               "request. Ersetzt wird Wort für Wort, bevor die Pfade der Screenshots in den Text kommen, sodass "
               "die Screenshots genau dort bleiben, wo Sie sie gemacht haben.";
    case Phrase::termsReplaceGroup: return "Ersetzung";
    case Phrase::termsFixTerms: return "Begriffe korrigieren";
    case Phrase::termsOffHint: return "Der Text geht so durch, wie das Modell ihn gehört hat";
    case Phrase::termsNoneEnabled: return "Kein Begriff ist eingeschaltet, also wird nichts geändert";
    // termsInUse takes %@ rather than %d, so whatever stands before aktiv reaches it as text.
    case Phrase::termsInUse: return "%@ aktiv";
    case Phrase::termsNewGroup: return "Neuer Begriff";
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Hinzufügen";
    case Phrase::termsSearch: return "Begriff suchen";
    case Phrase::termsListGroup: return "Begriffe";
    // The same shape as modelsOthersGroupCount: title, comma, number.
    case Phrase::termsListGroupCount: return "Begriffe, %d";
    // Two %d in order: with 3 and 40 the line reads 3 von 40 gefunden.
    case Phrase::termsFoundOf: return "%d von %d gefunden";
    case Phrase::termsEmptyDictionary: return "Das Wörterbuch ist leer";
    case Phrase::termsNothingFound: return "Nichts gefunden";
    case Phrase::termsEmptyDictionaryDetail:
        return "Fügen Sie oben einen eigenen Begriff hinzu oder holen Sie den mitgelieferten Satz zurück";
    case Phrase::termsNothingFoundDetail:
        return "Die Suche umfasst beide Seiten eines Eintrags: das Gehörte und das Geschriebene";
    case Phrase::termsFooterRules:
        // Four pieces joined into one paragraph. Each piece but the last ends with the space that
        // separates it from the next.
        return "Beim Vergleich zählt die Groß- und Kleinschreibung nicht, und Satzzeichen neben einem Wort "
               "bleiben unangetastet. Passen mehrere Einträge, gewinnt der längste, sodass ein Begriff aus zwei "
               "Wörtern nie Wort für Wort ersetzt wird. Ein Begriff wird genau so geschrieben, wie Sie ihn "
               "festgelegt haben: useEffect bleibt useEffect auch am Satzanfang.";
    case Phrase::termsFooterForms:
        return "Einträge werden so verglichen, wie sie geschrieben sind. Ein Wort, das das Modell in einer "
               "anderen Form gehört hat, wird nicht erkannt: Fügen Sie diese Form als eigene Zeile hinzu.";
    case Phrase::termsRestoreDefaults: return "Standardsatz wiederherstellen";
    case Phrase::termsRestoreWarning: return "Ihre eigenen Einträge gehen dabei verloren";
    case Phrase::termsEnableEntry: return "Diesen Eintrag einschalten";
    case Phrase::termsDisableEntry: return "Diesen Eintrag ausschalten";
    case Phrase::termsDeleteEntry: return "Eintrag löschen";
    case Phrase::termsOwnTag: return "eigener";
    case Phrase::termsEnable: return "Einschalten";
    case Phrase::termsDisable: return "Ausschalten";
    case Phrase::termsDelete: return "Löschen";

    // Agent page
    case Phrase::agentHeading: return "Das Diktierte bearbeiten";
    case Phrase::agentExplanation:
        return "Das Wörterbuch korrigiert, was in ihm steht. Den Rest erledigt ein Agent: Namen aus Ihrem "
               "eigenen Projekt, Wortformen, Begriffe, die auf keiner Liste stehen. Er läuft über das Claude "
               "Code oder Codex, das Sie schon installiert haben, mit Ihrem eigenen Abo.";
    case Phrase::agentPrivacy:
        // Describes markers that take the place of screenshots and copied text. The ⟦1⟧ in
        // agentSample below is such a marker written out.
        return "Screenshots und kopierter Text werden dem Agenten nie gezeigt: An ihrer Stelle gehen "
               "Markierungen hinaus, und die Pfade werden danach hier wieder eingesetzt.";
    case Phrase::agentEnable: return "Text bearbeiten";
    case Phrase::agentAvailable: return "Kostet jedes Diktat ein paar Sekunden";
    // „%@“ puts the tool's text inside German quotes, as agentCheck and errorToolMissing also do.
    case Phrase::agentNotFound: return "„%@“ ist auf diesem Computer nicht zu finden";
    case Phrase::agentTool: return "Mit";
    case Phrase::agentModel: return "Modell";
    case Phrase::agentModelAsConfigured: return "Wie das Werkzeug eingestellt ist";
    // The same wording as agentModelAsConfigured, with %@ added after a colon.
    case Phrase::agentModelAsConfiguredNamed: return "Wie das Werkzeug eingestellt ist: %@";
    case Phrase::agentModelAliasHint: return "Immer die aktuelle Version";
    case Phrase::agentModelToolDecides: return "Das Werkzeug entscheidet";
    case Phrase::agentModelUnknown:
        return "Das Werkzeug hat nicht festgehalten, was es standardmäßig nutzt. Die Liste stammt vom Werkzeug "
               "selbst; jeder andere Name lässt sich eintippen.";
    case Phrase::agentFoundAt: return "Gefunden: %@";
    case Phrase::agentTimeout: return "Höchstens warten";
    // With 30 the hint reads 30 s, danach geht der Text so hinein, wie er ist. errorPolishTimedOut
    // also puts its %d before s.
    case Phrase::agentTimeoutHint: return "%d s, danach geht der Text so hinein, wie er ist";
    case Phrase::agentModesTitle: return "Was mit dem Diktat geschehen soll";
    // Ends with three full stops, not the single ellipsis character used by
    // hotkeyPressCombination.
    case Phrase::agentChecking: return "Wird geprüft...";
    case Phrase::agentCheck: return "„%@“ prüfen";
    case Phrase::agentSample:
        // The ⟦1⟧ is plain text, not a directive, so formatting leaves it in place.
        return "schau dir den Screenshot ⟦1⟧ an, der use effect feuert bei jedem Render, weil das "
               "Dependency-Array leer ist";
    // A sample file path with a German file name, kept as its own key.
    case Phrase::agentSampleShotName: return "/Users/name/Bildschirmfoto.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Wie diktiert";
    case Phrase::polishAsIsSummary: return "Nur Begriffe und Versprecher, Form und Sinn bleiben unangetastet";
    case Phrase::polishTaskTitle: return "Aufgabe";
    case Phrase::polishTaskSummary: return "Macht daraus einen Auftrag für einen Agenten: Ziel und Schritte";
    case Phrase::polishBugTitle: return "Bug";
    case Phrase::polishBugSummary: return "Was passiert, was erwartet war, wie man es nachstellt";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "Eine Commit-Nachricht: Betreffzeile und, wenn nötig, ein Rumpf";
    case Phrase::polishShortTitle: return "Kürzer";
    case Phrase::polishShortSummary: return "Derselbe Sinn in weniger Worten, ohne das laute Denken";
    case Phrase::polishEnglishTitle: return "Auf Englisch";
    case Phrase::polishEnglishSummary: return "Eine Übersetzung, Bezeichner und Befehle bleiben, wie sie sind";

    // Panel page
    case Phrase::panelPlacementGroup: return "Platzierung";
    case Phrase::panelAppearanceGroup: return "Aussehen";
    case Phrase::panelWhere: return "Wo das Panel sitzt";
    case Phrase::panelDragNote:
        return "Das Panel erscheint auf einem abgedunkelten Bildschirm und lässt sich dort verschieben.";
    case Phrase::panelDragNoteDesktopPlaces:
        // One long literal on a single line. It says the desktop decides where the panel window
        // appears, which matches the two DesktopPlaces anchor hints.
        return "Das Panel erscheint auf einem eigenen Bildschirm, nicht über einem abgedunkelten, und lässt sich dort verschieben: Ein Rand gibt ihm die Form einer Leiste oder einer Säule. Wo sein Fenster erscheint, entscheidet der Desktop.";
    case Phrase::panelArrange: return "Anordnen";
    case Phrase::panelResetTitle: return "Zurück an seinen Platz";
    case Phrase::panelResetHint: return "Falls es irgendwo gelandet ist, wo es nicht hingehört";
    case Phrase::panelReset: return "Zurücksetzen";
    case Phrase::panelShow: return "Anzeigen";
    case Phrase::panelShowHint: return "Eine Leiste über Ihren Fenstern, während ein Diktat läuft";
    case Phrase::panelSize: return "Größe";
    case Phrase::panelOpacity: return "Deckkraft";
    case Phrase::panelOpaque: return "Deckend";
    case Phrase::panelTheme: return "Design";
    // With 80 the result is 80%. The %% is needed so the percent sign is not read as the start of
    // a directive.
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "Am unteren Rand";
    case Phrase::anchorLeft: return "Am linken Rand";
    case Phrase::anchorRight: return "Am rechten Rand";
    case Phrase::anchorFree: return "Frei";
    case Phrase::anchorHintBottom: return "Liegt als Leiste am unteren Rand";
    case Phrase::anchorHintLeft: return "Steht als Säule am linken Rand";
    case Phrase::anchorHintRight: return "Steht als Säule am rechten Rand";
    case Phrase::anchorHintFree: return "Steht dort, wo es abgelegt wurde";
    // These two hints reuse the words of the fixed anchors: Leiste as in anchorHintBottom, Säule
    // as in the side hints.
    case Phrase::anchorHintBarDesktopPlaces: return "Eine Leiste, dort, wo der Desktop sein Fenster hinstellt";
    case Phrase::anchorHintColumnDesktopPlaces: return "Eine Säule, dort, wo der Desktop sein Fenster hinstellt";

    // Panel themes
    case Phrase::themeDark: return "Dunkel";
    case Phrase::themeLight: return "Hell";
    case Phrase::themeSystem: return "Wie das System";
    case Phrase::themeTerminal: return "Terminal";
    case Phrase::themeCyber: return "Cyber";
    case Phrase::themeRetro: return "Retro";

    // Placement mode
    case Phrase::placeDragTitle: return "Ziehen Sie das Panel mit der Maus";
    case Phrase::placeStateBottom: return "Am unteren Rand, als Leiste";
    case Phrase::placeStateLeft: return "Am linken Rand, als Säule";
    case Phrase::placeStateRight: return "Am rechten Rand, als Säule";
    case Phrase::placeStateFree: return "Frei, es rastet an einem Rand ein";
    case Phrase::placeCancel: return "Abbrechen";
    case Phrase::placeDone: return "Fertig";

    // Floating panel
    case Phrase::pillReady: return "Bereit";
    // pillDragMe uses the informal du form, while the other texts here address the user with Sie.
    case Phrase::pillDragMe: return "Zieh mich";
    // The %@ comes last, after a comma.
    case Phrase::pillDeleteHelp: return "Letzten Screenshot löschen, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Diese Kombination gehört einer anderen App";
    case Phrase::toastMicrophoneSilent: return "Vom Mikrofon kommt nichts. Prüfen Sie das Gerät in den Einstellungen";
    case Phrase::toastNoSpeech: return "Keine Sprache erkannt";
    case Phrase::toastPreparingModel:
        return "Das Modell wird für diesen Computer vorbereitet. Beim ersten Mal dauert das eine Minute oder "
               "länger.";
    case Phrase::toastModelWrongLanguage: return "„%@“ kann die gewählte Sprache nicht";
    case Phrase::toastModelChosen: return "„%@“ ausgewählt";
    case Phrase::toastLanguageChangedModel: return "Die Sprache hat gewechselt, jetzt ist „%@“ ausgewählt";
    // Three %@ in order: with a, b and c the toast reads „a“ läuft hier nicht (b), jetzt ist „c“
    // ausgewählt.
    case Phrase::toastModelNeedsNewerChip: return "„%@“ läuft hier nicht (%@), jetzt ist „%@“ ausgewählt";
    case Phrase::toastModelReady: return "„%@“ ist bereit";
    // Puts its %@ after a colon, as toastDeleteFailed and toastLoginItemFailed also do.
    case Phrase::toastDownloadFailed: return "Laden fehlgeschlagen: %@";
    case Phrase::toastDownloadStopped: return "Laden gestoppt";
    case Phrase::toastModelDeleted: return "„%@“ von diesem Computer gelöscht";
    case Phrase::toastDeleteFailed: return "Löschen fehlgeschlagen: %@";
    case Phrase::toastCopiedToClipboard: return "In die Zwischenablage kopiert";
    case Phrase::toastClipboardNoShots:
        return "Der Text liegt in der Zwischenablage. Screenshots kommen nur beim automatischen Einfügen mit";
    case Phrase::toastNeedsAccessibility:
        return "Der Text liegt in der Zwischenablage. Zum Einfügen braucht es die Eingabesteuerung";
    case Phrase::toastShotTrashed: return "Screenshot im Papierkorb";
    case Phrase::toastNothingToDelete: return "Es gibt nichts zu löschen";
    case Phrase::toastCopied: return "Kopiert";
    case Phrase::toastHistoryCleared: return "Die Liste ist leer";
    // Two %@: the first is quoted and the second is bare, so a and b give „a“ ist jetzt b.
    case Phrase::toastTermReplaced: return "„%@“ ist jetzt %@";
    case Phrase::toastTermAdded: return "Begriff hinzugefügt";
    case Phrase::toastTermsRestored: return "Der Standardsatz ist zurück";
    case Phrase::toastPlacementSaved: return "Platzierung gesichert";
    case Phrase::toastPanelReset: return "Das Panel steht wieder an seinem Platz";
    case Phrase::toastLoginItemFailed: return "Der Start bei der Anmeldung ließ sich nicht ändern: %@";
    case Phrase::toastMicrophoneGranted: return "Mikrofon erlaubt, Sie können diktieren";

    // Input device and failure messages
    case Phrase::inputNotFound: return "nicht gefunden";
    case Phrase::errorNoMicrophoneAccess: return "Kein Zugriff auf das Mikrofon";
    case Phrase::errorRecordingFormat: return "Das Aufnahmeformat ließ sich nicht einrichten";
    // %d in parentheses after Code: with 5 the text ends (Code 5).
    case Phrase::errorPickMicrophone: return "Das Mikrofon ließ sich nicht wählen (Code %d)";
    case Phrase::errorSoundServerLost:
        return "Die Verbindung zum Soundserver ist abgebrochen, daher wurde die Aufnahme beendet. Bitte diktieren Sie erneut";
    case Phrase::errorModelNotLoaded: return "Das Modell ist nicht geladen";
    case Phrase::errorNeedsAccessibility: return "Dafür braucht es die Eingabesteuerung";
    // Strg+V, the German label of the paste shortcut, is written into the text.
    case Phrase::errorCannotSendPaste: return "Strg+V ließ sich nicht senden";
    case Phrase::errorPasteKeysHeld:
        return "Es waren noch Tasten gedrückt, daher wurde der Text nicht eingefügt. Er liegt in der Zwischenablage";
    case Phrase::errorAnswerTypingDialog:
        // The product name is spliced in mid-sentence, and a semicolon joins the last two clauses.
        return "GNOME fragt in einem Dialog, ob " QUENDEL_PRODUCT_NAME " in andere Fenster tippen darf: Erlauben Sie es dort. Bis dahin wird nichts getippt; der Text steht im Verlauf.";
    case Phrase::errorPasteNotTaken: return "Das Fenster hat das Einfügen nicht angenommen. Der Text liegt in der Zwischenablage";
    case Phrase::errorPasteNeedsFocusedWindow:
        // The macro stands directly before -Fenster and forms one hyphenated word with it. Panel →
        // Anzeigen names the German texts of navPanel and panelShow.
        return "Nicht eingefügt: GNOME lässt andere Fenster die Zwischenablage nur aus einem " QUENDEL_PRODUCT_NAME "-Fenster mit Fokus lesen, und keines hatte ihn. Mit angezeigtem Panel (Panel → Anzeigen) wird der Text eingefügt; er steht im Verlauf.";
    case Phrase::errorToolMissing: return "„%@“ ist nicht zu finden. Prüfen Sie, ob es installiert ist";
    // %d before s: 20 gives Die Nachbearbeitung war in 20 s nicht fertig.
    case Phrase::errorPolishTimedOut: return "Die Nachbearbeitung war in %d s nicht fertig";
    case Phrase::errorPolishFailed: return "Die Nachbearbeitung ist fehlgeschlagen";
    case Phrase::errorMarksLost: return "Das Modell hat die Einfügungen verloren, der Text blieb, wie er war";
    // Each of the three archive messages here has one %@ inside the sentence.
    case Phrase::errorHubListing: return "Die Dateiliste für %@ ließ sich nicht lesen";
    case Phrase::errorHubEmpty: return "In %@ liegen keine Modelldateien";
    case Phrase::errorHubFile: return "Die Datei %@ wurde nicht geladen";
    case Phrase::errorNoConnection:
        return "Keine Verbindung zum Modellarchiv. Prüfen Sie die Internetverbindung und versuchen Sie es erneut";
    case Phrase::errorHubNoModel:
        return "Das Modellarchiv hat dieses Modell nicht, oder seine Antwort ließ sich nicht lesen";
    case Phrase::errorHubBusy:
        return "Das Modellarchiv begrenzt gerade die Anfragen. Versuchen Sie es in ein paar Minuten erneut";
    case Phrase::errorDownloadDamaged: return "Eine geladene Datei war beschädigt. Versuchen Sie es erneut";
    case Phrase::errorDiskWrite:
        return "Die Dateien des Modells ließen sich nicht auf die Festplatte schreiben. Prüfen Sie den freien Speicher";
    case Phrase::errorUnexpected: return "Etwas ist schiefgegangen. Details stehen im Protokoll";
    // %@ in parentheses at the end, after the GigaAM: prefix shared by all four GigaAM messages.
    case Phrase::errorGigaContract: return "GigaAM: Das Modell gibt etwas anderes zurück als erwartet (%@)";
    // Only the line count found is a directive. The other number is fixed in the text.
    case Phrase::errorGigaVocabulary: return "GigaAM: Der Wortschatz hat %d Zeilen statt 256";
    // Three directives, %@ then two %d: with f, 10 and 20 it reads GigaAM: f enthält 10 Bytes
    // statt 20.
    case Phrase::errorGigaTable: return "GigaAM: %@ enthält %d Bytes statt %d";
    // One %d, placed before Punkte.
    case Phrase::errorGigaSetup: return "GigaAM: Die Transformation über %d Punkte ließ sich nicht anlegen";
    // These five have no GigaAM: prefix and are short noun phrases. Two of them carry a %d: 4
    // gives 4 Klassen.
    case Phrase::errorGigaInputs: return "Eingänge";
    case Phrase::errorGigaOutputs: return "Ausgänge";
    case Phrase::errorGigaNoLogits: return "keine Logits";
    case Phrase::errorGigaClasses: return "%d Klassen";
    case Phrase::errorGigaLogitType: return "Logits vom Typ %d";
    }
    // Reached only when the key matches no case, which a cast from an out-of-range integer can
    // produce. The caller then gets an empty view.
    return {};
}

}  // namespace quendel
