// Polish interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Looks up the Polish wording for one Phrase key. Every case returns a string literal, and
// literals live for the whole run of the program, so the returned view never dangles and callers
// may keep it without copying. Placeholders such as %d and %@ stay in the text as written. This
// function does no formatting and no allocation, so whatever fills them in must supply one
// argument per placeholder, in order.
std::string_view polishText(Phrase key) {
    // Each case returns at once, so no case falls through to the next. The grouping and order of
    // the cases below therefore affect only how the file reads, not the result. A key that matches
    // no case leaves the switch and reaches the empty return at the end.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Historia";
    // Other texts quote this page title. For example, aboutInterfaceLanguageHint sends the user to
    // the page „Modele”. If one spelling changes, the quoted copy has to change with it, or the
    // pointer leads to a page that does not exist.
    case Phrase::navModels: return "Modele";
    // Polish letters such as ł are not ASCII, so this literal takes more bytes than letters. In
    // UTF-8, "Słownik" is 7 letters but 8 bytes, and the returned view's size() reports 8. Code
    // that measures or cuts these texts must count bytes or decode UTF-8.
    case Phrase::navTerms: return "Słownik";
    case Phrase::navAgent: return "Agent";
    case Phrase::navPanel: return "Panel";
    case Phrase::navSettings: return "Ustawienia";
    // hotkeyAccessibilityWarning sends the user to this page by its quoted title, „O programie”.
    // That quote must match this text exactly.
    case Phrase::navAbout: return "O programie";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Wczytywanie modelu %d%%";
    // Unlike the loading and downloading status lines around it, this status takes no argument.
    // Passing it a progress number would leave that number unused.
    case Phrase::statusPreparingModel: return "Przygotowuję model";
    case Phrase::statusListening: return "Słucham";
    case Phrase::statusTranscribing: return "Rozpoznaję";
    case Phrase::statusPolishing: return "Poprawiam tekst";
    case Phrase::statusModelMissing: return "Model nie jest pobrany";
    // In printf-style formatting, %d takes an integer and the doubled %% prints one literal
    // percent sign. A value of 42 therefore yields "Pobieranie modelu 42%". A single trailing %
    // would instead begin an incomplete conversion.
    case Phrase::statusDownloadingModel: return "Pobieranie modelu %d%%";
    case Phrase::statusHotkeyTaken: return "Skrót zajęty";
    case Phrase::sidebarSpeakHint: return "aby dyktować";
    case Phrase::menuStartDictation: return "Zacznij dyktowanie";
    case Phrase::menuStopDictation: return "Zakończ dyktowanie";
    // QUENDEL_PRODUCT_NAME sits between string literals with no operator, so it must expand to a
    // string literal. The language joins adjacent literals into one static text: "Zakończ "
    // followed by the product name. The space before the closing quote is what separates the verb
    // from the name.
    case Phrase::menuQuit: return "Zakończ " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Dwa kroki i możesz dyktować";
    case Phrase::onboardingSkip: return "Pomiń";
    case Phrase::onboardingStepPermissions: return "Uprawnienia";
    case Phrase::onboardingStepModel: return "Model rozpoznawania";
    case Phrase::onboardingModelHint:
        return "Pobiera się raz i zostaje na dysku. Potem internet nie jest już potrzebny.";
    case Phrase::onboardingReady: return "Można dyktować";
    // This is the hold wording: keep the key pressed, release it, and the text appears. The toggle
    // wording below is a separate key describing press, then press again. Both carry exactly one
    // %@ placeholder, so either can be formatted with the same single argument.
    case Phrase::onboardingReadyHint: return "Przytrzymaj %@ i mów. Puść, a tekst pojawi się w aktywnym oknie.";
    case Phrase::onboardingReadyHintToggle:
        return "Naciśnij %@ i mów. Naciśnij ponownie, a tekst pojawi się w aktywnym oknie.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Aktualizacje";
    // Has one %@ placeholder. A translation that drops or repeats it would no longer line up with
    // the argument supplied for it.
    case Phrase::updateAvailable: return "Jest aktualizacja %@";
    case Phrase::updateInstall: return "Zainstaluj";
    case Phrase::updateCheckNow: return "Sprawdź";
    case Phrase::updateChecking: return "Sprawdzanie";
    case Phrase::updateCurrent: return "Masz najnowszą wersję";
    // Differs from updateCurrent, which says the check ran and found nothing newer. This text says
    // updates are switched off in this build altogether, so no check is offered.
    case Phrase::updateOff: return "W tej wersji aktualizacje są wyłączone";
    case Phrase::updateDownloading: return "Pobieranie";
    // Tells the user ahead of time that the application will restart, so the window closing during
    // install is expected.
    case Phrase::updateInstalling: return "Instaluję, aplikacja się zrestartuje";
    // The six failure texts tell the user what state the application is left in.
    // updateBadChecksum, updateNotOurs and updateNotNotarised each say nothing was installed.
    // updateCannotReplace says the previous version stays. A reworded text must keep that promise,
    // because it is the only sign of the outcome the user gets.
    case Phrase::updateFeedUnavailable: return "Nie udało się zapytać o aktualizacje. Sprawdź sieć.";
    case Phrase::updateBadChecksum:
        return "Plik pobrał się uszkodzony. Nic nie zostało zainstalowane, spróbuj jeszcze raz.";
    case Phrase::updateNotOurs: return "Ta aktualizacja nie jest podpisana przez nas. Nie została zainstalowana.";
    case Phrase::updateNotNotarised:
        return "Ta aktualizacja nie przeszła sprawdzenia przez system. Nie została zainstalowana.";
    case Phrase::updateCannotOpen: return "Nie udało się otworzyć pobranego obrazu.";
    case Phrase::updateCannotReplace: return "Nie udało się podmienić aplikacji. Zostaje poprzednia wersja.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Skróty";
    case Phrase::settingsDictate: return "Dyktowanie";
    // Hold-mode hint; settingsDictateToggleHint below describes the toggle mode. Like most
    // one-line hints on this page, both end without a full stop, whereas longer hints such as
    // settingsAppIconHint end with one.
    case Phrase::settingsDictateHint: return "Przytrzymaj klawisz, a aplikacja słucha. Puść, a wklei tekst";
    case Phrase::settingsDictateToggleHint:
        return "Naciśnij klawisz, a aplikacja słucha. Naciśnij ponownie, a wklei tekst";
    case Phrase::settingsDeleteShot: return "Usuń zrzut";
    // "Kosza" is the Trash. This hint and toastShotTrashed both say the screenshot goes there
    // rather than being erased outright.
    case Phrase::settingsDeleteShotHint: return "Ostatni zrzut z dyktowania trafi do Kosza";
    case Phrase::settingsKeyMode: return "Działanie klawisza";
    case Phrase::settingsCapturedGroup: return "Co trafia do tekstu";
    case Phrase::settingsScreenshots: return "Zrzuty ekranu";
    // Long texts are split into adjacent literals that the compiler joins. The trailing space
    // inside the first piece ("w ") is what keeps the two words apart; dropping it would run them
    // together in the shown text.
    case Phrase::settingsScreenshotsHint:
        return "Zrzut zrobiony podczas dyktowania trafia do zdania jako ścieżka pliku, dokładnie w miejscu, w "
               "którym powstał";
    case Phrase::settingsClipboard: return "Schowek";
    // Same split-literal layout as the screenshot hint above. The space sits at the end of the
    // first piece ("kodzie ").
    case Phrase::settingsClipboardHint:
        return "To, co skopiujesz podczas dyktowania, trafi jako tekst w to samo miejsce. Przydatne przy kodzie "
               "i komunikatach o błędach";
    case Phrase::settingsMicrophoneGroup: return "Mikrofon";
    case Phrase::settingsDevice: return "Urządzenie";
    case Phrase::settingsDeviceNow: return "Teraz: %@";
    case Phrase::settingsSystemDefault: return "Domyślne systemowe";
    case Phrase::settingsLevel: return "Poziom";
    // The two level hints differ only in the first verb, hold versus press, matching the two key
    // modes. Both say the bars should move, which is how a user confirms the microphone is heard.
    case Phrase::settingsLevelHint: return "Przytrzymaj klawisz dyktowania i mów. Paski powinny się ruszać";
    case Phrase::settingsLevelToggleHint: return "Naciśnij klawisz dyktowania i mów. Paski powinny się ruszać";
    // Heading for the choice between pasteOnlyPath and pasteAttach further down.
    // settingsShotInText labels that choice inside this group.
    case Phrase::settingsPasteGroup: return "Jak wklejać zrzuty";
    case Phrase::settingsShotInText: return "Zrzut w tekście";
    case Phrase::settingsAppearanceGroup: return "Wygląd";
    case Phrase::settingsAppIcon: return "Ikona na pasku zadań";
    case Phrase::settingsAppIconHint:
        // The colon introduces the reason the file-manager icon stays dark. Only the taskbar icon
        // follows the choice offered by iconDark and iconLight.
        return "Zmienia się od razu. W menedżerze plików ikona pozostaje ciemna: tam ustala ją sama kompilacja.";
    case Phrase::iconDark: return "Ciemna";
    case Phrase::iconLight: return "Jasna";
    case Phrase::settingsBehaviourGroup: return "Zachowanie";
    case Phrase::settingsAutoPaste: return "Wklejaj od razu";
    case Phrase::settingsAutoPasteHint: return "W przeciwnym razie tekst trafi tylko do schowka";
    case Phrase::settingsLevelMeter: return "Poziom wejścia";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Naciśnij klawisz";
    // Lists every kind of input the capture accepts — key, combination, a lone modifier, a side
    // mouse button — and that Esc cancels. Esc is therefore the one key a user can never assign
    // through this capture.
    case Phrase::hotkeyRecordingHelp:
        return "Naciśnij klawisz, kombinację, modyfikator taki jak prawy Super albo boczny przycisk myszy. Esc "
               "anuluje";
    case Phrase::hotkeySetHelp: return "Ustaw klawisz";
    case Phrase::hotkeyAccessibilityWarning:
        // „ and ” are the Polish opening and closing quotation marks, both non-ASCII, so this
        // literal has more bytes than characters. The quoted title must stay identical to the
        // navAbout text, "O programie".
        return "To działa przez symulację klawiatury. Jeśli nic się nie dzieje, przyznaj ją na stronie „O programie”";
    // hotkeyUnknownKey and hotkeyUnsupportedKey, a few lines apart, are separate keys with close
    // wording. Each is returned only for its own key, so changing one leaves the other as it was.
    case Phrase::hotkeyUnknownKey: return "Tego klawisza nie da się przypisać";
    case Phrase::hotkeyShadowsTyping:
        // The product name sits mid-sentence here, with spaces kept inside both neighbouring
        // literals ("dopóki " and " jest"). This lets the joined text read naturally whatever name
        // the macro expands to.
        return "Ten klawisz przestanie pisać w innych programach, dopóki " QUENDEL_PRODUCT_NAME " jest uruchomiony";
    case Phrase::hotkeyPressCombination: return "Naciśnij kombinację…";
    case Phrase::hotkeyUnsupportedKey: return "Ten klawisz nie jest obsługiwany";
    case Phrase::hotkeyNeedsModifier:
        // Names the same three modifiers — Ctrl, Alt and Super — that the modifier texts below
        // use, so the advice matches the labels shown for captured keys.
        return "Dodaj Ctrl, Alt albo Super, inaczej kombinację przechwyci pierwsze lepsze pole tekstowe";
    case Phrase::hotkeyMainButtonsTaken: return "Lewy i prawy przycisk należą do systemu";
    // ⦿ is a non-ASCII symbol taking three bytes in UTF-8. "Mysz ⦿" is therefore 6 characters but
    // 8 bytes long.
    case Phrase::hotkeyMouseWheel: return "Mysz ⦿";
    // One %@ completes the label. An argument "4", for example, yields "Mysz 4".
    case Phrase::hotkeyMouseButton: return "Mysz %@";
    // Enumerators named Command and Option are shown as Super and Alt. These are the key names the
    // hotkey help texts above use. Left and right get separate texts, matching
    // hotkeyRecordingHelp's example of the right Super key.
    case Phrase::modifierLeftCommand: return "Lewy Super";
    case Phrase::modifierRightCommand: return "Prawy Super";
    case Phrase::modifierLeftOption: return "Lewy Alt";
    case Phrase::modifierRightOption: return "Prawy Alt";
    case Phrase::modifierLeftControl: return "Lewy Ctrl";
    case Phrase::modifierRightControl: return "Prawy Ctrl";
    case Phrase::modifierLeftShift: return "Lewy Shift";
    case Phrase::modifierRightShift: return "Prawy Shift";
    // The mode names are nouns — holding, pressing — so they read as option labels. The two hint
    // texts below spell out what each mode does.
    case Phrase::hotkeyModeHold: return "Przytrzymanie";
    case Phrase::hotkeyModeToggle: return "Naciśnięcie";
    case Phrase::hotkeyModeHoldHint: return "Nagrywa, dopóki klawisz jest wciśnięty. Puść, a tekst się pojawi";
    // Both mode hints describe the same result, text appearing or being pasted; they differ only
    // in how recording starts and stops.
    case Phrase::hotkeyModeToggleHint: return "Naciśnij, aby zacząć. Naciśnij ponownie, aby wkleić";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Tylko ścieżka pliku";
    // pasteOnlyPathHint explains why the path-only mode exists: a terminal accepts plain text and
    // nothing more.
    case Phrase::pasteAttach: return "Dołącz sam zrzut";
    case Phrase::pasteOnlyPathHint: return "Tekst zawiera ścieżkę do zrzutu i nic więcej. Tyle przyjmie terminal.";
    // Describes the order in which the attach mode assembles the result: the sentence up to the
    // screenshot, then the screenshot, then the rest. It also states that no file path appears in
    // the text.
    case Phrase::pasteAttachHint:
        return "Zrzut trafia tam, gdzie go zrobiono: najpierw zdanie do tego miejsca, potem zrzut, potem "
               "reszta. Żadnej ścieżki w tekście.";

    // About page and permissions
    case Phrase::aboutTagline:
        // Promises that recognition runs on this computer. modelsFolderNote and
        // onboardingModelHint repeat that downloaded models work without a network.
        return "Dyktowanie ze zrzutami ekranu w środku zdania. Całe rozpoznawanie odbywa się na tym komputerze.";
    case Phrase::aboutNeedsGroup: return "Czego potrzebuje aplikacja";
    case Phrase::permMicrophone: return "Mikrofon";
    // Each permission has a name text and a "Why" text stating what fails without it. For the
    // microphone, silence and an empty transcript; for keyboard simulation (permAccessibilityWhy),
    // delivery to the clipboard only.
    case Phrase::permMicrophoneWhy: return "Bez niego system przekazuje ciszę i transkrypcja wychodzi pusta.";
    case Phrase::permAccessibility: return "Symulacja klawiatury";
    case Phrase::permAccessibilityWhy: return "Bez niej tekst nie dotrze do aktywnego okna i trafi tylko do schowka.";
    case Phrase::permOpenSystemSettings: return "Otwórz ustawienia pulpitu";
    case Phrase::permAllow: return "Zezwól";
    // Lowercase and without a full stop, so it reads as a status word shown beside a permission
    // name rather than as a sentence.
    case Phrase::permGranted: return "przyznano";
    // Covers the case where the sound server has no recording source at all. permMicrophoneSilent
    // below covers a source that exists but delivers only silence. The two call for different
    // actions from the user.
    case Phrase::permMicrophoneNoSource:
        return "Serwer dźwięku nie ma żadnego źródła nagrywania. Podłącz mikrofon albo włącz wejście w ustawieniach "
               "dźwięku pulpitu (lub w pavucontrol).";
    case Phrase::permMicrophoneSilent:
        return "Wejście przekazuje tylko ciszę: jest wyciszone albo wybrano niewłaściwe. Wyłącz wyciszenie albo "
               "wybierz mikrofon w ustawieniach dźwięku pulpitu (lub w pavucontrol).";
    case Phrase::permCheckAgain: return "Sprawdź ponownie";
    case Phrase::permPasteNoDisplay:
        // Shown when the session has no X11 display, so the paste shortcut cannot be sent.
        // permPasteNoXTest below covers a display that exists but lacks the XTEST extension.
        return "Ta sesja nie ma ekranu X11, więc nie da się wysłać skrótu wklejania. Zaloguj się do sesji X11 albo "
               "włącz XWayland w sesji Wayland.";
    case Phrase::permPasteNoXTest:
        return "Serwer X nie ma rozszerzenia XTEST, które wysyła skrót wklejania. Włącz XTEST w konfiguracji serwera "
               "X.";
    case Phrase::aboutNoPromptGroup: return "Jeśli prośba o zgodę się nie pojawia";
    case Phrase::aboutApplyGranted: return "Zastosuj przyznane uprawnienia";
    case Phrase::aboutApplyGrantedHint:
        // States two separate conditions: the application reads the desktop setup only at start,
        // hence aboutRelaunch; and a new group membership needs a fresh login, which no relaunch
        // replaces.
        return "Aplikacja przy starcie sprawdza, jak usłyszeć skrót i wpisać tekst: uruchom ją ponownie po zmianie "
               "ustawień pulpitu. Przynależność do nowej grupy działa dopiero po ponownym zalogowaniu.";
    case Phrase::aboutRelaunch: return "Uruchom ponownie";
    case Phrase::aboutMicNote:
        // The product name macro appears twice. Each time the surrounding literals carry the
        // spaces, and all five pieces join into one literal at compile time.
        return "Jeśli " QUENDEL_PRODUCT_NAME " słyszy tylko ciszę, otwórz ustawienia dźwięku pulpitu (albo "
               "pavucontrol) i sprawdź, czy wybrane jest właściwe wejście, czy nie jest wyciszone i czy nagrywanie "
               QUENDEL_PRODUCT_NAME " nie jest wyciszone.";
    case Phrase::aboutLanguageGroup: return "Język aplikacji";
    case Phrase::aboutInterfaceLanguage: return "Język interfejsu";
    // The quoted page title „Modele” must match the navModels text.
    case Phrase::aboutInterfaceLanguageHint: return "Język, którym mówisz, ustawia się osobno, na stronie „Modele”";
    case Phrase::aboutFoldersGroup: return "Foldery i dane";
    case Phrase::aboutShotFolder: return "Folder zrzutów";
    case Phrase::aboutShotFolderNote:
        // Says that only new screenshots saved in this folder reach the text. The user's
        // screenshot tool has to be pointed at it.
        return "Nowe zrzuty w tym folderze trafiają do tekstu: ustaw swoje narzędzie do zrzutów, by zapisywało je "
               "tutaj";
    case Phrase::aboutHistoryList: return "Lista dyktowań";
    // Clearing the dictation list, offered by aboutClear, leaves the screenshot files where they
    // are. This hint tells the user so before they press it.
    case Phrase::aboutHistoryListHint: return "Pliki zrzutów zostają na swoim miejscu";
    case Phrase::aboutClear: return "Wyczyść";
    case Phrase::pathRowShow: return "Pokaż";

    // Desktop session
    case Phrase::settingsSession: return "Sesja pulpitu";
    // The session texts fall into three kinds by wording: labels (Skrót, Wklejanie tekstu,
    // Schowek), names of the ways each job is done, and status or advice lines. roadLine joins a
    // label with a value.
    case Phrase::roadHotkey: return "Skrót";
    case Phrase::roadTextDelivery: return "Wklejanie tekstu";
    case Phrase::roadClipboard: return "Schowek";
    // Two %@ placeholders filled in order, label first. With "Skrót" and "brak", for example, it
    // yields "Skrót: brak".
    case Phrase::roadLine: return "%@: %@";
    case Phrase::roadNone: return "brak";
    case Phrase::roadX11Hotkeys: return "przechwytywanie klawiszy X11";
    case Phrase::roadPortalShortcuts: return "portal pulpitu (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "usługa skrótów KDE";
    // The command inside the parentheses is shown to the user verbatim as what to bind. It must be
    // copied character for character to work.
    case Phrase::roadDesktopCommand: return "własny skrót pulpitu (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "symulowane wejście KWin";
    case Phrase::roadDesktopCommandSteps:
        // The first %@ sits inside escaped double quotes (\") that stay in the text, and is the
        // command; the second %@ is the keys. Placeholders fill in order, so a rewording that
        // swapped them would show the command where the keys belong. This text is one long
        // literal, unlike the split ones elsewhere.
        return "GNOME uruchamia skrót jako własny skrót klawiszowy: otwórz Ustawienia, Klawiatura, Wyświetl i dostosuj skróty, Własne skróty i dodaj skrót z poleceniem \"%@\" i klawiszami %@. Włącza i wyłącza dyktowanie (tryb stuknięcia: GNOME nie zgłasza puszczenia klawisza).";
    case Phrase::roadDesktopShortcutSetUp: return "Skonfiguruj w GNOME";
    // Lowercase status fragments like this one complete a roadLine value rather than standing as
    // sentences.
    case Phrase::roadDesktopShortcutNotSetUp: return "jeszcze nie skonfigurowano w skrótach klawiszowych GNOME";
    case Phrase::roadDesktopShortcutFailed: return "GNOME nie przyjął skrótu";
    case Phrase::roadSwayBindings: return "skróty klawiszowe sway";
    case Phrase::roadSwayBindsHotkey:
        // %@ names the key already bound in the sway configuration. The text gives two ways out:
        // pick another key, or remove the sway binding.
        return "konfiguracja sway już przypisuje %@, więc skrót zostaje dla sway: wybierz inny albo usuń to przypisanie z konfiguracji sway";
    case Phrase::roadSwayConfigUnreadable:
        // The %@ in parentheses carries the reason the configuration could not be read in full.
        // The rest of the text explains why nothing is bound in sway as a result.
        return "konfiguracji sway nie da się odczytać w całości (%@), a skrót przypisany w sway mógłby zastąpić jedno z jej przypisań, więc żaden nie jest tam przypisany";
    case Phrase::roadDesktopCommandBusy:
        return "Poprzednie dyktowanie jest jeszcze zamieniane na tekst: naciśnij skrót ponownie, gdy się zakończy";
    // The device paths /dev/input and /dev/uinput in these labels are shown as written, so the
    // user can check access to exactly those nodes.
    case Phrase::roadInputDevices: return "urządzenia wejściowe (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "portal pulpitu (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "wirtualna klawiatura Wayland";
    case Phrase::roadUinput: return "urządzenie wirtualnej klawiatury (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "schowek X11";
    case Phrase::roadDataControl: return "sterowanie danymi Wayland (data control)";
    case Phrase::roadWaylandClipboard: return "schowek Wayland (gdy okno aplikacji ma fokus)";
    case Phrase::roadBound: return "pulpit przypisał %@";
    // These three texts report the outcomes of the desktop's confirmation dialog: still waiting,
    // closed without binding, refused. roadBound covers the success case with the bound key.
    case Phrase::roadAwaitingConfirmation: return "potwierdź skrót w oknie pulpitu";
    case Phrase::roadBindCancelled: return "okno pulpitu zamknięto bez przypisania";
    case Phrase::roadBindDenied: return "pulpit odmówił skrótu";
    // $USER is plain text inside a C++ literal, not expanded here. The user's shell expands it
    // when the shown command is run. The text also says a new login is needed, because the group
    // change takes effect only then.
    case Phrase::roadHotkeyNoRoad:
        return "W tej sesji Wayland skróty globalne nie działają. Dołącz do grupy input (sudo usermod -aG input "
               "$USER) i zaloguj się ponownie.";
    // The portal accepts only key combinations. A lone modifier or a mouse button therefore needs
    // the input group route, and the same command as above is repeated.
    case Phrase::roadHotkeyKeysOnly:
        return "Portal skrótów pulpitu przyjmuje tylko kombinacje klawiszy. Pojedynczy modyfikator lub przycisk myszy wymaga "
               "grupy input (sudo usermod -aG input $USER) i ponownego zalogowania.";
    // The portal package names are shown as written, so the user can install them by those exact
    // names.
    case Phrase::permPasteNoWaylandRoad:
        return "Ta sesja Wayland nie daje sposobu na wpisanie skrótu wklejania. Zainstaluj portal swojego pulpitu "
               "(xdg-desktop-portal-gnome lub xdg-desktop-portal-kde) i zaloguj się ponownie.";
    case Phrase::permPasteAnswerDialog:
        return "Pulpit pyta w oknie dialogowym, czy " QUENDEL_PRODUCT_NAME " może pisać w innych oknach: zezwól na to tam.";
    case Phrase::permPasteDeclined:
        // „Zezwól” and „Symulacja klawiatury” quote the permAllow and permAccessibility texts. All
        // three must stay worded alike, or the user will not find the button.
        return "Okno dialogowe pulpitu nie pozwoliło " QUENDEL_PRODUCT_NAME " pisać w innych oknach. Aby pytanie padło jeszcze raz, naciśnij „Zezwól” obok „Symulacja klawiatury”.";

    // History page and its summary
    case Phrase::historyToday: return "Dzisiaj";
    case Phrase::historyShowMore: return "Pokaż więcej";
    case Phrase::historyYesterday: return "Wczoraj";
    // The week filter names a fixed seven days in its text, while historyActivityHelp takes its
    // day count as %d.
    case Phrase::historyWeek: return "7 dni";
    case Phrase::historyAllTime: return "Cały czas";
    case Phrase::historySearch: return "Szukaj w tekście";
    case Phrase::historyClear: return "Wyczyść historię";
    // The search text fills %@ between Polish quotation marks, so the user sees exactly what found
    // nothing.
    case Phrase::historyNothingFound: return "Nic nie pasuje do „%@”";
    case Phrase::historyEmptyTitle: return "Jeszcze nic nie podyktowano";
    // historyEmptyHold and historyEmptyTap are alternatives for the two key modes.
    // historyEmptyAndSpeak carries the only full stop among these fragments.
    case Phrase::historyEmptyHold: return "Przytrzymaj";
    case Phrase::historyEmptyTap: return "Naciśnij";
    case Phrase::historyEmptyAndSpeak: return "i mów.";
    // Points to the Settings page by the same name the navSettings text uses.
    case Phrase::historyEmptySetHotkey: return "Aby dyktować, najpierw ustaw skrót: strona Ustawienia mówi, jak.";
    case Phrase::historyEmptyShots:
        // %@ stands for the folder the screenshot is saved in. The path fills it as given, inside
        // the parentheses.
        return "Zrób po drodze zrzut ekranu klawiszem Print Screen (zapisze się w %@), a jego ścieżka trafi do tekstu "
               "dokładnie tam, gdzie go zrobiono.";
    case Phrase::historyCopy: return "Kopiuj";
    case Phrase::historyRemove: return "Usuń z listy";
    case Phrase::historyRevealInFolder: return "Pokaż w folderze: %@";
    // %d is the number of days. For example, 30 yields "Dyktowania z ostatnich 30 dni, dzisiaj po
    // prawej".
    case Phrase::historyActivityHelp: return "Dyktowania z ostatnich %d dni, dzisiaj po prawej";
    case Phrase::statCharacters: return "znaków";
    case Phrase::statMinutesSaved: return "zaoszczędzonych minut";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dyktowanie";
    case Phrase::countDictationFew: return "dyktowania";
    case Phrase::countDictationMany: return "dyktowań";
    // The same rule gives 1 słowo, 4 słowa, 14 słów and 24 słowa.
    case Phrase::countWordOne: return "słowo";
    case Phrase::countWordFew: return "słowa";
    case Phrase::countWordMany: return "słów";
    case Phrase::countShotOne: return "zrzut";
    case Phrase::countShotFew: return "zrzuty";
    case Phrase::countShotMany: return "zrzutów";
    case Phrase::countTermOne: return "termin";
    case Phrase::countTermFew: return "terminy";
    case Phrase::countTermMany: return "terminów";
    // The adjective changes with the noun here: "zaoszczędzona minuta" for 1, "zaoszczędzone
    // minuty" for 2 to 4.
    case Phrase::countMinuteSavedOne: return "zaoszczędzona minuta";
    case Phrase::countMinuteSavedFew: return "zaoszczędzone minuty";

    // Models page
    case Phrase::modelsSpeechGroup: return "Język mowy";
    case Phrase::modelsSpeechQuestion: return "W jakim języku mówisz";
    case Phrase::modelsSpeechHint: return "Modele, które go nie znają, znikają z listy";
    // Offered as one of the speech-language choices, in place of naming a language.
    case Phrase::modelsDetectLanguage: return "Niech rozpozna sam";
    case Phrase::modelsRunningGroup: return "Teraz działa";
    case Phrase::modelsChosenGroup: return "Wybrany model";
    case Phrase::modelsOthersGroup: return "Inne modele";
    // %d fills the count after the comma. For example, 12 yields "Inne modele, 12".
    case Phrase::modelsOthersGroupCount: return "Inne modele, %d";
    case Phrase::modelsSearch: return "Znajdź model";
    case Phrase::modelsForeignTitle: return "Modele dla innych języków";
    case Phrase::modelsForeignAllFit: return "Każdy model z listy zna wybrany język";
    // %d is the number of models hidden because they do not know the chosen language.
    // modelsForeignAllFit covers the case where none are hidden.
    case Phrase::modelsForeignCount: return "Jest ich %d i żadnego nie da się wybrać, dopóki mówisz w innym języku";
    case Phrase::modelsFilesGroup: return "Gdzie są pliki";
    case Phrase::modelsFolder: return "Folder modeli";
    case Phrase::modelsFolderNote: return "Po pobraniu działają bez sieci";
    case Phrase::modelsBarsNote:
        // The dark bar is a measured score and the pale bar with "~" is an estimate.
        // modelsScoresMeasured, modelsScoresEstimated and modelsScoreEstimate below label the same
        // split.
        return "Ciemny pasek oznacza, że wynik zmierzono na rosyjskim korpusie. Blady pasek z „~” to szacunek "
               "wzięty z opisu samego modelu: nie da się ich porównać, bo uzyskano je na różne sposoby.";
    case Phrase::modelsTimingsNote:
        // The quoted „bez czasów” matches the start of modelsNoTimingsTag, which marks such models
        // in the list.
        return "W modelu, który podaje czasy słów, ścieżka do zrzutu trafia do środka zdania, tam, gdzie go "
               "zrobiono. W modelu oznaczonym „bez czasów” wstawki są zamiast tego dopisywane na końcu. Sam "
               "tekst na tym nie cierpi.";
    // %d counts models on disk. For example, 3 yields "3 na dysku".
    case Phrase::modelsOnDiskTag: return "%d na dysku";
    case Phrase::modelsAtEndTag: return "na końcu";
    case Phrase::modelsAtEndHelp: return "Bez czasów słów: wstawki są dopisywane na końcu tekstu";
    case Phrase::modelsInstalledHelp: return "Pobrany, leży na dysku";
    case Phrase::modelsNotInstalledHelp: return "Jeszcze nie pobrano";
    case Phrase::modelsLanguageUnsupportedTag: return "język nieobsługiwany";
    case Phrase::modelsStop: return "Zatrzymaj";
    case Phrase::modelsDownload: return "Pobierz";
    case Phrase::modelsChoose: return "Wybierz";
    case Phrase::modelsDownloadFailed: return "Nie udało się pobrać";
    case Phrase::modelsTryAgain: return "Ponów";
    case Phrase::modelsDismiss: return "Ukryj";
    // %@ names the user's hardware in the sentence's last slot.
    case Phrase::modelsChipHelp: return "Ta kompilacja powstała pod nowszy sprzęt. Masz %@.";
    case Phrase::modelsDeleteFromDisk: return "Usuń z dysku";
    case Phrase::modelsShowInFolder: return "Pokaż w folderze";
    case Phrase::modelsAccuracy: return "dokładność";
    case Phrase::modelsSpeed: return "szybkość";
    case Phrase::modelsScoresMeasured: return "Zmierzone na rosyjskim korpusie, zobacz docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Oszacowane z opisu modelu, nigdy nie mierzone na rosyjskim";
    // Appends "estimated" after the value filling %@, matching the pale "~" bar described in
    // modelsBarsNote.
    case Phrase::modelsScoreEstimate: return "%@, szacunkowo";
    case Phrase::modelsNoTimingsTag: return "bez czasów, wstawki na końcu";
    case Phrase::modelsNotDownloadedTag: return "niepobrany";
    // %d and the doubled %% give "Pobieranie, 7%" for 7.
    case Phrase::modelsDownloading: return "Pobieranie, %d%%";
    // The tilde marks the size as approximate. A value of 630 yields "~630 MB".
    case Phrase::modelsApproximateSize: return "~%d MB";
    // %d is the lowest hardware generation the model needs.
    case Phrase::modelsNeedsChip: return "wymaga generacji %d lub nowszej";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "procesor tego komputera";
    // Heading for models outside the named families. familyOtherMaker lists what falls under it.
    case Phrase::familyOther: return "Pozostałe";
    case Phrase::familyParakeetMaker: return "NVIDIA, szybkie i z czasami słów";
    case Phrase::familyGigaAMMaker: return "Sber, tylko rosyjski, za to z interpunkcją";
    case Phrase::familyNemotronMaker: return "NVIDIA, strumieniowe";
    case Phrase::familyWhisperMaker: return "OpenAI, najbardziej znane, od 75 MB do 3 GB";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // The language counts are fixed in these texts rather than taking a %d. They change only by
    // editing the literal.
    case Phrase::langs25: return "25 języków";
    case Phrase::langs99: return "99 języków";
    case Phrase::langs14: return "14 języków";
    case Phrase::langs8AndRussian: return "8 języków i rosyjski";
    case Phrase::langsRussian: return "rosyjski";
    case Phrase::langsEnglish: return "angielski";
    case Phrase::langsJapanese: return "japoński";
    case Phrase::langsChinese: return "chiński";
    // Lists language codes rather than names, unlike the other langs texts.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, skompresowany";
    // Catalogue names for model variants; each model also has a Summary of one or more sentences
    // and a short Strength phrase with no final punctuation.
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, przebudowany enkoder";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, rosyjski";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, skompresowany";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, skompresowany";
    // Marks this model as the default choice. Other summaries, such as
    // modelNemotronMultilingualStrength, are written against it as "v3".
    case Phrase::modelV3Summary: return "Domyślny: 25 języków europejskich, w tym rosyjski.";
    case Phrase::modelV3Strength: return "Najlepsza równowaga dokładności i szybkości";
    case Phrase::modelGigaAMSummary:
        return "Rosyjski model Sbera. Zna rosyjski i nic poza nim, a angielskie słowa zapisuje cyrylicą. Sam "
               "stawia znaki interpunkcyjne i wielkie litery.";
    case Phrase::modelGigaAMStrength: return "Rosyjska mowa z interpunkcją";
    case Phrase::modelNemotronMultilingualSummary:
        return "Model strumieniowy: przetwarza mowę na bieżąco, a nie jednym kawałkiem na końcu. Rozumie "
               "rosyjski, choć jego karta modelu tego nie deklaruje.";
    case Phrase::modelNemotronMultilingualStrength: return "Alternatywa dla v3 po rosyjsku";
    case Phrase::modelUnifiedSummary:
        return "Sam stawia znaki interpunkcyjne i wielkie litery. Tylko angielski, ale najdokładniejszy, jaki "
               "jest.";
    case Phrase::modelUnifiedStrength: return "Najdokładniejszy po angielsku";
    case Phrase::modelV2Summary:
        return "Poprzednia generacja. Dokładniejsza po angielsku i nie zna żadnego innego języka.";
    case Phrase::modelV2Strength: return "Dokładność po angielsku";
    case Phrase::modelNemotronEnglishSummary:
        return "Strumieniowy angielski: ta sama architektura co wersja wielojęzyczna, ze słownikiem jednego "
               "języka, i właśnie dlatego jest szybsza.";
    case Phrase::modelNemotronEnglishStrength: return "Strumieniowy angielski";
    case Phrase::modelTdtCtc110mSummary: return "Sześć razy mniejszy i wyraźnie szybszy, ale tylko angielski.";
    case Phrase::modelTdtCtc110mStrength: return "Najszybszy i najlżejszy";
    case Phrase::modelEouSummary:
        return "Pięć razy lżejszy od każdego modelu 0.6B i sam słyszy, gdzie kończy się wypowiedź. Słownik jest "
               "mały, więc częściej potyka się na nietypowych słowach.";
    case Phrase::modelEouStrength: return "Najlżejszy model z czasami słów";
    case Phrase::modelTdtJaSummary: return "Osobny model dla japońskiego.";
    case Phrase::modelTdtJaStrength: return "Mowa japońska";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "Wersja turbo large-v3: czterokrotnie chudszy dekoder, prawie ta sama dokładność i wyraźnie "
               "szybciej. Rozsądny wybór wśród dużych Whisperów.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "Najlepszy stosunek jakości do ceny wśród dużych Whisperów";
    case Phrase::modelWhisperTurboCompactSummary:
        // The sizes and language counts in summaries are fixed text. This function does not
        // compute them from any model, so they only change by editing the literal.
        return "Ten sam turbo, ściśnięty do jednej trzeciej: 630 MB zamiast 1550, z tymi samymi 99 językami i "
               "tymi samymi czasami słów. Nieco częściej myli się na rzadkich słowach i nazwach.";
    case Phrase::modelWhisperTurboCompactStrength: return "Najlepsza równowaga wśród dużych Whisperów";
    case Phrase::modelWhisperTurboANESummary:
        return "Ten sam turbo z przebudowanym enkoderem. Działa na procesorze tego komputera i jest tu najszybszym "
               "dużym Whisperem.";
    case Phrase::modelWhisperTurboANEStrength: return "Najszybszy duży Whisper";
    case Phrase::modelWhisperLargeV3Summary:
        return "Najdokładniejszy Whisper i najcięższy: około 3 GB na dysku. Kilka razy wolniejszy od Parakeet, "
               "za to lepiej radzi sobie z szumem i akcentem.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper w najdokładniejszej postaci";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo dotrenowany na rosyjskiej mowie: wyraźnie pewniejszy przy terminach i nazwach. Zbudował "
               "go ktoś z zewnątrz, a nie Zezovuv, i nie możemy sami sprawdzić jego jakości, więc to wybór dla "
               "tych, którzy chcą porównać sami.";
    case Phrase::modelWhisperRussianStrength: return "Dostrojony do rosyjskiej mowy";
    case Phrase::modelWhisperLargeV3CompactSummary:
        return "Najdokładniejszy Whisper ściśnięty do jednej trzeciej: 950 MB zamiast 2950, z tymi samymi "
               "językami i czasami słów. Działa na każdym komputerze.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "Dokładność large-v3 bez trzech gigabajtów";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "Poprzednia generacja dużego Whispera, skompresowana: 950 MB zamiast 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Sprawdzony model bez trzech gigabajtów";
    case Phrase::modelWhisperLargeV2Summary:
        return "Poprzednia generacja dużego Whispera. Po rosyjsku nieco słabszy od v3, a w niektórych językach "
               "wciąż stabilniejszy z tych dwóch.";
    case Phrase::modelWhisperLargeV2Strength: return "Sprawdzony duży model";
    case Phrase::modelWhisperMediumSummary:
        return "Środek gamy: o połowę lżejszy od large, wyraźnie szybszy i zna rosyjski.";
    case Phrase::modelWhisperMediumStrength: return "Kompromis w obrębie Whispera";
    case Phrase::modelWhisperSmallSummary:
        return "Pierwszy rozmiar Whispera, w którym rosyjski brzmi przyzwoicie, a czekać prawie nie trzeba.";
    case Phrase::modelWhisperSmallStrength: return "Lekki wielojęzyczny Whisper";
    case Phrase::modelWhisperBaseSummary:
        return "Bardzo mały model. Po rosyjsku myli końcówki i rzadkie słowa, za to zajmuje poniżej 150 MB.";
    case Phrase::modelWhisperBaseStrength: return "Najlżejszy z modeli wielojęzycznych";
    case Phrase::modelWhisperTinySummary:
        return "Najszybszy i najmniej dokładny. Dobry do sprawdzenia, czy wszystko działa, nie do poważnego "
               "dyktowania.";
    case Phrase::modelWhisperTinyStrength: return "Szybkość za wszelką cenę";
    case Phrase::modelWhisperMediumEnSummary:
        return "Ten sam medium, trenowany tylko na angielskim. Rosyjskiego nie zna wcale: w jego słowniku nie "
               "ma tokenów języka.";
    case Phrase::modelWhisperMediumEnStrength: return "Angielski w średnim rozmiarze";
    case Phrase::modelWhisperSmallEnSummary:
        return "Angielska wersja small: ta sama waga, a cały słownik oddany jednemu językowi.";
    case Phrase::modelWhisperSmallEnStrength: return "Angielski bez zbędnej wagi";
    case Phrase::modelWhisperBaseEnSummary:
        return "Angielska wersja base. Po angielsku wyraźnie dokładniejsza od wielojęzycznej.";
    case Phrase::modelWhisperBaseEnStrength: return "Lekki angielski";
    case Phrase::modelWhisperTinyEnSummary:
        return "Angielska wersja tiny. Najmniejsza ze wszystkich i odpowiednio często się myli.";
    case Phrase::modelWhisperTinyEnStrength: return "Najlżejszy Whisper, jaki jest";
    case Phrase::modelCanarySummary:
        // This summary ties the model to the end-of-text placement that modelsAtEndTag and
        // modelsNoTimingsTag mark for models without word timings.
        return "Duży model NVIDIA na 25 języków, z interpunkcją. Port nie podaje czasów słów, więc wstawki "
               "trafiają na koniec tekstu.";
    case Phrase::modelCanaryStrength: return "Dokładność przy długich zdaniach";
    case Phrase::modelSenseVoiceSummary:
        return "Jedno przejście po dźwięku zamiast dekodowania słowo po słowie, dlatego jest tak szybki. "
               "Solidny w chińskim, angielskim, japońskim i koreańskim.";
    case Phrase::modelSenseVoiceStrength: return "Szybkość w językach azjatyckich";
    case Phrase::modelParaformerSummary: return "Osobny model dla chińskiego, lekki i dokładny.";
    case Phrase::modelParaformerStrength: return "Mowa chińska";
    case Phrase::modelCohereSummary:
        return "Najcięższy i najwolniejszy model tutaj: około 2 GB na dysku i mniej więcej dwa razy szybciej "
               "niż w czasie rzeczywistym. Nie zna rosyjskiego.";
    case Phrase::modelCohereStrength: return "Interpunkcja w 14 językach";

    // Term dictionary page
    case Phrase::termsExplanation:
        // The spoken sample "use effect" here is the same one termsHeardPlaceholder shows in the
        // new-term field.
        return "Mówisz „use effect”, „git rebase”, „pull request”, a model zapisuje to, co usłyszał. Słownik "
               "zamienia te słowa z powrotem na kod: useEffect, git rebase, pull request. Zamiana idzie słowo "
               "po słowie, zanim ścieżki do zrzutów trafią do tekstu, więc zrzuty zostają dokładnie tam, gdzie "
               "je zrobiono.";
    case Phrase::termsReplaceGroup: return "Zamiana";
    case Phrase::termsFixTerms: return "Poprawiaj terminy";
    case Phrase::termsOffHint: return "Tekst idzie tak, jak usłyszał go model";
    // Shown when replacement is on but every entry is switched off, so turning the switch on
    // changes nothing yet.
    case Phrase::termsNoneEnabled: return "Żaden termin nie jest włączony, więc nic się nie zmieni";
    // Takes one %@ rather than %d, so whatever fills it is inserted as given, before "w użyciu".
    case Phrase::termsInUse: return "%@ w użyciu";
    case Phrase::termsNewGroup: return "Nowy termin";
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Dodaj";
    case Phrase::termsSearch: return "Znajdź termin";
    case Phrase::termsListGroup: return "Terminy";
    case Phrase::termsListGroupCount: return "Terminy, %d";
    // Two %d values filled in order, found count first, then the total. For example, 2 and 15
    // yield "Znaleziono 2 z 15".
    case Phrase::termsFoundOf: return "Znaleziono %d z %d";
    case Phrase::termsEmptyDictionary: return "Słownik jest pusty";
    case Phrase::termsNothingFound: return "Nic nie znaleziono";
    case Phrase::termsEmptyDictionaryDetail:
        // Offers the same two ways out as the controls on this page: add an entry above, or use
        // termsRestoreDefaults.
        return "Dodaj powyżej własny termin albo przywróć zestaw, z którym przyszła aplikacja";
    case Phrase::termsNothingFoundDetail:
        return "Wyszukiwanie obejmuje obie strony wpisu: to, co usłyszano, i to, co zostanie zapisane";
    case Phrase::termsFooterRules:
        return "Przy porównywaniu wielkość liter nie ma znaczenia, a znaki interpunkcyjne obok słowa zostają na "
               "miejscu. Gdy pasuje kilka wpisów, wygrywa najdłuższy, więc termin z dwóch słów nigdy nie jest "
               "zamieniany słowo po słowie. Termin zapisuje się dokładnie tak, jak go ustawiono: useEffect "
               "zostaje useEffect także na początku zdania.";
    case Phrase::termsFooterForms:
        return "Wpisy są porównywane tak, jak są zapisane. Słowa, które model usłyszał w innej formie, słownik "
               "nie złapie: dodaj tę formę jako osobny wiersz.";
    case Phrase::termsRestoreDefaults: return "Przywróć domyślny zestaw";
    // Shown with termsRestoreDefaults. It warns that restoring the default set removes the user's
    // own entries, which termsOwnTag marks as "twój".
    case Phrase::termsRestoreWarning: return "Twoje własne wpisy przy tym znikną";
    case Phrase::termsEnableEntry: return "Włącz ten wpis";
    case Phrase::termsDisableEntry: return "Wyłącz ten wpis";
    case Phrase::termsDeleteEntry: return "Usuń wpis";
    case Phrase::termsOwnTag: return "twój";
    // These are the short labels for enabling, disabling and deleting an entry. termsEnableEntry,
    // termsDisableEntry and termsDeleteEntry above give the longer "this entry" wording.
    case Phrase::termsEnable: return "Włącz";
    case Phrase::termsDisable: return "Wyłącz";
    case Phrase::termsDelete: return "Usuń";

    // Agent page
    case Phrase::agentHeading: return "Poprawianie podyktowanego tekstu";
    case Phrase::agentExplanation:
        return "Słownik poprawia to, co jest w nim zapisane. Resztą zajmuje się agent: nazwy z twojego "
               "projektu, formy słów, terminy, których nie ma na żadnej liście. Działa przez zainstalowany już "
               "u ciebie Claude Code albo Codex, w ramach twojej subskrypcji.";
    case Phrase::agentPrivacy:
        // Says screenshots and copied text are replaced by markers before the agent sees the text.
        // errorMarksLost reports the case where those markers do not come back.
        return "Zrzuty i skopiowany tekst nigdy nie są pokazywane agentowi: zamiast nich idą znaczniki, a "
               "ścieżki są potem wstawiane z powrotem już tutaj.";
    case Phrase::agentEnable: return "Poprawiaj tekst";
    case Phrase::agentAvailable: return "Dodaje kilka sekund do każdego dyktowania";
    case Phrase::agentNotFound: return "Nie znaleziono „%@” na tym komputerze";
    case Phrase::agentTool: return "Czym";
    case Phrase::agentModel: return "Model";
    case Phrase::agentModelAsConfigured: return "Tak, jak ustawione w narzędziu";
    // Same as agentModelAsConfigured with ": %@" added, so a known model name can be shown after
    // the colon.
    case Phrase::agentModelAsConfiguredNamed: return "Tak, jak ustawione w narzędziu: %@";
    case Phrase::agentModelAliasHint: return "Zawsze bieżąca wersja";
    case Phrase::agentModelToolDecides: return "Decyduje narzędzie";
    case Phrase::agentModelUnknown:
        return "Narzędzie nie zapisało, czego używa domyślnie. Lista pochodzi od samego narzędzia; możesz "
               "wpisać dowolną inną nazwę.";
    case Phrase::agentFoundAt: return "Znaleziono: %@";
    case Phrase::agentTimeout: return "Czekaj nie dłużej niż";
    // %d is the limit in seconds. For example, 20 yields "20 s, potem tekst wchodzi taki, jaki
    // jest", read after the agentTimeout label. errorPolishTimedOut uses the same "%d s".
    case Phrase::agentTimeoutHint: return "%d s, potem tekst wchodzi taki, jaki jest";
    case Phrase::agentModesTitle: return "Co zrobić z dyktowaniem";
    case Phrase::agentChecking: return "Sprawdzam...";
    case Phrase::agentCheck: return "Sprawdź „%@”";
    case Phrase::agentSample:
        // ⟦1⟧ is the marker form agentPrivacy describes, standing in the sample sentence where a
        // screenshot would go.
        return "zobacz zrzut ⟦1⟧ use effect odpala się przy każdym renderze, bo tablica zależności jest pusta";
    // A sample screenshot path shown as literal text, not a file this function reads.
    case Phrase::agentSampleShotName: return "/Users/ty/Zrzut ekranu.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Jak podyktowano";
    // Each of the six modes has a Title and a one-line Summary. polishAsIsSummary limits changes
    // to terms and slips of the tongue, leaving form and meaning untouched.
    case Phrase::polishAsIsSummary: return "Tylko terminy i przejęzyczenia, forma i sens zostają nietknięte";
    case Phrase::polishTaskTitle: return "Zadanie";
    case Phrase::polishTaskSummary: return "Zamienia to w zlecenie dla agenta: cel i kroki";
    case Phrase::polishBugTitle: return "Błąd";
    case Phrase::polishBugSummary: return "Co się dzieje, czego oczekiwano, jak to powtórzyć";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "Opis commita: linia tematu i, jeśli trzeba, treść";
    case Phrase::polishShortTitle: return "Krócej";
    case Phrase::polishShortSummary: return "Ten sam sens w mniejszej liczbie słów, bez myślenia na głos";
    case Phrase::polishEnglishTitle: return "Na angielski";
    case Phrase::polishEnglishSummary: return "Tłumaczenie, identyfikatory i polecenia zostają bez zmian";

    // Panel page
    case Phrase::panelPlacementGroup: return "Położenie";
    case Phrase::panelAppearanceGroup: return "Wygląd";
    case Phrase::panelWhere: return "Gdzie stoi panel";
    case Phrase::panelDragNote: return "Panel pojawi się na przyciemnionym ekranie i będzie można go przeciągnąć.";
    case Phrase::panelDragNoteDesktopPlaces:
        // Variant of panelDragNote for desktops that place the window themselves. It says the
        // panel appears on its own screen, not the dimmed one, and that the desktop picks where.
        return "Panel pojawi się na własnym ekranie, nie na przyciemnionym, i będzie można go przeciągnąć: krawędź nada mu kształt paska albo kolumny. Gdzie pokaże się jego okno, wybiera pulpit.";
    case Phrase::panelArrange: return "Ustaw";
    case Phrase::panelResetTitle: return "Przywróć na miejsce";
    case Phrase::panelResetHint: return "Jeśli trafił nie tam, gdzie trzeba";
    case Phrase::panelReset: return "Resetuj";
    case Phrase::panelShow: return "Pokazuj";
    case Phrase::panelShowHint: return "Pasek nad oknami, gdy trwa dyktowanie";
    case Phrase::panelSize: return "Rozmiar";
    case Phrase::panelOpacity: return "Krycie";
    case Phrase::panelOpaque: return "Nieprzezroczysty";
    case Phrase::panelTheme: return "Motyw";
    // %d and the doubled %% give "85%" for 85.
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "Wzdłuż dolnej krawędzi";
    // Four anchors, each with a label and a hint. The bottom hint describes a bar; the left and
    // right hints describe a column.
    case Phrase::anchorLeft: return "Przy lewej krawędzi";
    case Phrase::anchorRight: return "Przy prawej krawędzi";
    case Phrase::anchorFree: return "Dowolnie";
    case Phrase::anchorHintBottom: return "Leży jako pasek wzdłuż dolnej krawędzi";
    case Phrase::anchorHintLeft: return "Stoi jako kolumna przy lewej krawędzi";
    case Phrase::anchorHintRight: return "Stoi jako kolumna przy prawej krawędzi";
    case Phrase::anchorHintFree: return "Stoi tam, gdzie go zostawiono";
    // These two hints replace the positional ones when the desktop decides where the panel window
    // appears. They say only bar or column, with no edge.
    case Phrase::anchorHintBarDesktopPlaces: return "Pasek, tam gdzie pulpit umieści jego okno";
    case Phrase::anchorHintColumnDesktopPlaces: return "Kolumna, tam gdzie pulpit umieści jego okno";

    // Panel themes
    case Phrase::themeDark: return "Ciemny";
    case Phrase::themeLight: return "Jasny";
    case Phrase::themeSystem: return "Jak w systemie";
    case Phrase::themeTerminal: return "Terminal";
    case Phrase::themeCyber: return "Cyber";
    case Phrase::themeRetro: return "Retro";

    // Placement mode
    case Phrase::placeDragTitle: return "Przeciągnij panel myszą";
    case Phrase::placeStateBottom: return "Przy dolnej krawędzi, leży jako pasek";
    case Phrase::placeStateLeft: return "Przy lewej krawędzi, stoi jako kolumna";
    case Phrase::placeStateRight: return "Przy prawej krawędzi, stoi jako kolumna";
    // The free state says the panel will stick to an edge, unlike anchorHintFree, which says it
    // stays where it was left.
    case Phrase::placeStateFree: return "Swobodnie, przyklei się do krawędzi";
    case Phrase::placeCancel: return "Anuluj";
    case Phrase::placeDone: return "Gotowe";

    // Floating panel
    case Phrase::pillReady: return "Gotowy";
    case Phrase::pillDragMe: return "Przeciągnij mnie";
    // %@ follows the comma after the action.
    case Phrase::pillDeleteHelp: return "Usuń ostatni zrzut ekranu, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Ta kombinacja należy do innej aplikacji";
    // Points the user to the device choice under Settings, named by the same word as the
    // navSettings text.
    case Phrase::toastMicrophoneSilent: return "Z mikrofonu nic nie dochodzi. Sprawdź urządzenie w Ustawieniach";
    case Phrase::toastNoSpeech: return "Nie rozpoznano mowy";
    case Phrase::toastPreparingModel:
        // Warns that the first preparation can take a minute or more, so the wait is not mistaken
        // for a hang.
        return "Przygotowuję model pod ten komputer. Za pierwszym razem zajmuje to minutę albo więcej.";
    case Phrase::toastModelWrongLanguage: return "„%@” nie zna wybranego języka";
    case Phrase::toastModelChosen: return "Wybrano „%@”";
    case Phrase::toastLanguageChangedModel: return "Język się zmienił, więc teraz wybrano „%@”";
    // Three %@ placeholders filled in order: the rejected model, the hardware it does not run on,
    // then the model chosen instead.
    case Phrase::toastModelNeedsNewerChip: return "„%@” nie działa na %@, więc teraz wybrano „%@”";
    case Phrase::toastModelReady: return "„%@” jest gotowy";
    case Phrase::toastDownloadFailed: return "Nie udało się pobrać: %@";
    case Phrase::toastDownloadStopped: return "Pobieranie zatrzymane";
    case Phrase::toastModelDeleted: return "„%@” usunięty z dysku";
    case Phrase::toastDeleteFailed: return "Nie udało się usunąć: %@";
    case Phrase::toastCopiedToClipboard: return "Skopiowano do schowka";
    case Phrase::toastClipboardNoShots:
        return "Tekst jest w schowku. Zrzuty dołączają się tylko przy automatycznym wklejaniu";
    // Like toastClipboardNoShots, this names where the text ended up — the clipboard — when
    // automatic pasting did not happen.
    case Phrase::toastNeedsAccessibility: return "Tekst jest w schowku. Wklejanie za ciebie wymaga symulacji klawiatury";
    case Phrase::toastShotTrashed: return "Zrzut przeniesiony do Kosza";
    case Phrase::toastNothingToDelete: return "Nie ma czego usuwać";
    case Phrase::toastCopied: return "Skopiowano";
    case Phrase::toastHistoryCleared: return "Lista wyczyszczona";
    // Two %@ in order: the heard words in quotation marks, then the replacement without them.
    case Phrase::toastTermReplaced: return "„%@” to teraz %@";
    case Phrase::toastTermAdded: return "Termin dodany";
    case Phrase::toastTermsRestored: return "Domyślny zestaw wrócił";
    case Phrase::toastPlacementSaved: return "Położenie zapisane";
    case Phrase::toastPanelReset: return "Panel wrócił na miejsce";
    case Phrase::toastLoginItemFailed: return "Nie udało się zmienić uruchamiania przy logowaniu: %@";
    case Phrase::toastMicrophoneGranted: return "Mikrofon przyznany, można dyktować";

    // Input device and failure messages
    case Phrase::inputNotFound: return "nie znaleziono";
    case Phrase::errorNoMicrophoneAccess: return "Brak dostępu do mikrofonu";
    case Phrase::errorRecordingFormat: return "Nie udało się ustawić formatu nagrania";
    // %d fills the code inside the parentheses. For example, -1 yields "(kod -1)".
    case Phrase::errorPickMicrophone: return "Nie udało się wybrać mikrofonu (kod %d)";
    case Phrase::errorSoundServerLost:
        return "Utracono połączenie z serwerem dźwięku, więc nagrywanie zostało przerwane. Podyktuj ponownie";
    case Phrase::errorModelNotLoaded: return "Model nie jest wczytany";
    case Phrase::errorNeedsAccessibility: return "To wymaga symulacji klawiatury";
    // The key combination is spelled out as fixed text in this message.
    case Phrase::errorCannotSendPaste: return "Nie udało się wysłać Ctrl+V";
    case Phrase::errorPasteKeysHeld:
        return "Klawisze były wciąż wciśnięte, więc tekst nie został wklejony. Jest w schowku";
    case Phrase::errorAnswerTypingDialog:
        // The product name sits mid-sentence between literals that carry its spaces. The text ends
        // by saying the dictation is kept in history, so nothing is lost while typing is blocked.
        return "GNOME pyta w oknie dialogowym, czy " QUENDEL_PRODUCT_NAME " może pisać w innych oknach: zezwól na to tam. Do tego czasu nic nie zostanie wpisane; tekst jest w historii.";
    case Phrase::errorPasteNotTaken: return "Okno nie przyjęło wklejenia. Tekst jest w schowku";
    case Phrase::errorPasteNeedsFocusedWindow:
        // "Panel → Pokazuj" points to the panelShow switch on the panel page. The arrow is one
        // non-ASCII character, and "Pokazuj" must match that switch's text.
        return "Nie wklejono: GNOME pozwala innym oknom czytać schowek tylko z okna " QUENDEL_PRODUCT_NAME " mającego fokus, a żadne go nie miało. Przy pokazanym panelu (Panel → Pokazuj) tekst zostaje wklejony; jest w historii.";
    case Phrase::errorToolMissing: return "Nie znaleziono „%@”. Sprawdź, czy jest zainstalowany";
    // %d is the timeout in seconds, the same "%d s" form as agentTimeoutHint.
    case Phrase::errorPolishTimedOut: return "Poprawianie nie zmieściło się w %d s";
    case Phrase::errorPolishFailed: return "Poprawianie się nie udało";
    case Phrase::errorMarksLost: return "Model zgubił wstawki, więc tekst został taki, jaki był";
    // These three repository messages each take one %@ for the name of what failed: the listing,
    // the model or the file.
    case Phrase::errorHubListing: return "Nie udało się odczytać listy plików %@";
    case Phrase::errorHubEmpty: return "W %@ nie ma plików modelu";
    case Phrase::errorHubFile: return "Plik %@ się nie pobrał";
    case Phrase::errorNoConnection:
        return "Brak połączenia z repozytorium modeli. Sprawdź połączenie z internetem i spróbuj ponownie";
    case Phrase::errorHubNoModel:
        return "Repozytorium modeli nie ma takiego modelu albo jego odpowiedzi nie da się odczytać";
    case Phrase::errorHubBusy: return "Repozytorium modeli ogranicza zapytania. Spróbuj ponownie za kilka minut";
    case Phrase::errorDownloadDamaged: return "Pobrany plik był uszkodzony. Spróbuj ponownie";
    case Phrase::errorDiskWrite: return "Nie udało się zapisać plików modelu na dysku. Sprawdź wolne miejsce";
    case Phrase::errorUnexpected: return "Coś poszło nie tak. Szczegóły są w dzienniku";
    case Phrase::errorGigaContract: return "GigaAM: model zwraca coś innego, niż oczekiwano (%@)";
    // The expected row count is fixed in the text; only the actual count arrives through %d.
    case Phrase::errorGigaVocabulary: return "GigaAM: słownik ma %d wierszy zamiast 256";
    // Three placeholders filled in order: the table name (%@), its actual size, then the expected
    // size, both %d.
    case Phrase::errorGigaTable: return "GigaAM: %@ ma %d bajtów zamiast %d";
    case Phrase::errorGigaSetup: return "GigaAM: nie udało się przygotować przekształcenia na %d punktów";
    // These lowercase fragments carry no sentence punctuation, so they read only when placed
    // inside another message.
    case Phrase::errorGigaInputs: return "wejścia";
    case Phrase::errorGigaOutputs: return "wyjścia";
    case Phrase::errorGigaNoLogits: return "brak logitów";
    case Phrase::errorGigaClasses: return "%d klas";
    case Phrase::errorGigaLogitType: return "logity typu %d";
    }
    // Reached only when the key matched no case above. It yields an empty view, length zero,
    // rather than any fallback text.
    return {};
}

}  // namespace quendel
