// Polish interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

std::string_view polishText(Phrase key) {
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Historia";
    case Phrase::navModels: return "Modele";
    case Phrase::navTerms: return "Słownik";
    case Phrase::navAgent: return "Agent";
    case Phrase::navPanel: return "Panel";
    case Phrase::navSettings: return "Ustawienia";
    case Phrase::navAbout: return "O programie";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Wczytywanie modelu %d%%";
    case Phrase::statusPreparingModel: return "Przygotowuję model";
    case Phrase::statusListening: return "Słucham";
    case Phrase::statusTranscribing: return "Rozpoznaję";
    case Phrase::statusPolishing: return "Poprawiam tekst";
    case Phrase::statusHotkeyTaken: return "Skrót zajęty";
    case Phrase::menuStartDictation: return "Zacznij dyktowanie";

    // First-run onboarding
    case Phrase::onboardingSkip: return "Pomiń";
    case Phrase::onboardingStepPermissions: return "Uprawnienia";
    case Phrase::onboardingStepModel: return "Model rozpoznawania";
    case Phrase::onboardingReady: return "Można dyktować";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateAvailable: return "Jest aktualizacja %@";
    case Phrase::updateCurrent: return "Masz najnowszą wersję";
    case Phrase::updateInstalling: return "Instaluję, aplikacja się zrestartuje";
    case Phrase::updateFeedUnavailable: return "Nie udało się zapytać o aktualizacje. Sprawdź sieć.";
    case Phrase::updateBadChecksum:
        return "Plik pobrał się uszkodzony. Nic nie zostało zainstalowane, spróbuj jeszcze raz.";
    case Phrase::updateNotOurs: return "Ta aktualizacja nie jest podpisana przez nas. Nie została zainstalowana.";
    case Phrase::updateNotNotarised:
        return "Ta aktualizacja nie jest poświadczona przez Apple. Nie została zainstalowana.";
    case Phrase::updateCannotOpen: return "Nie udało się otworzyć pobranego obrazu.";
    case Phrase::updateCannotReplace: return "Nie udało się podmienić aplikacji. Zostaje poprzednia wersja.";

    // Settings page
    case Phrase::settingsDeviceNow: return "Teraz: %@";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyUnknownKey: return "Tego klawisza nie da się przypisać";
    case Phrase::hotkeyShadowsTyping:
        return "Ten klawisz przestanie pisać w innych programach, dopóki " QUENDEL_PRODUCT_NAME " jest uruchomiony";
    case Phrase::hotkeyPressCombination: return "Naciśnij kombinację…";
    case Phrase::hotkeyUnsupportedKey: return "Ten klawisz nie jest obsługiwany";
    case Phrase::hotkeyNeedsModifier:
        return "Dodaj ⌘, ⌃ albo ⌥, inaczej kombinację przechwyci pierwsze lepsze pole tekstowe";
    case Phrase::hotkeyMainButtonsTaken: return "Lewy i prawy przycisk należą do systemu";
    case Phrase::hotkeyMouseWheel: return "Mysz ⦿";
    case Phrase::hotkeyMouseButton: return "Mysz %@";
    case Phrase::modifierLeftCommand: return "Lewy ⌘";
    case Phrase::modifierRightCommand: return "Prawy ⌘";
    case Phrase::modifierLeftOption: return "Lewy ⌥";
    case Phrase::modifierRightOption: return "Prawy ⌥";
    case Phrase::modifierLeftControl: return "Lewy ⌃";
    case Phrase::modifierRightControl: return "Prawy ⌃";
    case Phrase::modifierLeftShift: return "Lewy ⇧";
    case Phrase::modifierRightShift: return "Prawy ⇧";

    // Screenshot paste modes

    // About page and permissions
    case Phrase::permMicrophone: return "Mikrofon";
    case Phrase::permAccessibility: return "Dostępność";
    case Phrase::permAllow: return "Zezwól";
    case Phrase::permGranted: return "przyznano";

    // History page and its summary
    case Phrase::historyNothingFound: return "Nic nie pasuje do „%@”";
    case Phrase::historyRevealInFinder: return "Pokaż w Finderze: %@";
    case Phrase::historyActivityHelp: return "Dyktowania z ostatnich %d dni, dzisiaj po prawej";
    case Phrase::statCharacters: return "znaków";
    case Phrase::statMinutesSaved: return "zaoszczędzonych minut";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dyktowanie";
    case Phrase::countDictationFew: return "dyktowania";
    case Phrase::countDictationMany: return "dyktowań";
    case Phrase::countWordOne: return "słowo";
    case Phrase::countWordFew: return "słowa";
    case Phrase::countWordMany: return "słów";
    case Phrase::countShotOne: return "zrzut";
    case Phrase::countShotFew: return "zrzuty";
    case Phrase::countShotMany: return "zrzutów";
    case Phrase::countTermOne: return "termin";
    case Phrase::countTermFew: return "terminy";
    case Phrase::countTermMany: return "terminów";

    // Models page
    case Phrase::modelsOthersGroupCount: return "Inne modele, %d";
    case Phrase::modelsForeignCount: return "Jest ich %d i żadnego nie da się wybrać, dopóki mówisz w innym języku";
    case Phrase::modelsOnDiskTag: return "%d na dysku";
    case Phrase::modelsDownload: return "Pobierz";
    case Phrase::modelsChipHelp: return "Ta kompilacja powstała pod nowszy Neural Engine. Masz %@.";
    case Phrase::modelsScoreEstimate: return "%@, szacunkowo";
    case Phrase::modelsDownloading: return "Pobieranie, %d%%";
    case Phrase::modelsApproximateSize: return "~%d MB";
    case Phrase::modelsNeedsChip: return "wymaga M%d lub nowszego";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "procesor Intel";

    // Catalogue texts of the speech models

    // Term dictionary page
    case Phrase::termsInUse: return "%@ w użyciu";
    case Phrase::termsListGroupCount: return "Terminy, %d";
    case Phrase::termsFoundOf: return "Znaleziono %d z %d";

    // Agent page
    case Phrase::agentNotFound: return "Nie znaleziono „%@” na tym Macu";
    case Phrase::agentModelAsConfiguredNamed: return "Tak, jak ustawione w narzędziu: %@";
    case Phrase::agentModelAliasHint: return "Zawsze bieżąca wersja";
    case Phrase::agentFoundAt: return "Znaleziono: %@";
    case Phrase::agentTimeoutHint: return "%d s, potem tekst wchodzi taki, jaki jest";
    case Phrase::agentCheck: return "Sprawdź „%@”";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Jak podyktowano";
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
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints

    // Panel themes

    // Placement mode
    case Phrase::placeDone: return "Gotowe";

    // Floating panel
    case Phrase::pillReady: return "Gotowy";
    case Phrase::pillDragMe: return "Przeciągnij mnie";
    case Phrase::pillDeleteHelp: return "Usuń ostatni zrzut ekranu, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Ta kombinacja należy do innej aplikacji";
    case Phrase::toastMicrophoneSilent: return "Z mikrofonu nic nie dochodzi. Sprawdź urządzenie w Ustawieniach";
    case Phrase::toastNoSpeech: return "Nie rozpoznano mowy";
    case Phrase::toastPreparingModel:
        return "Przygotowuję model pod twój procesor. Za pierwszym razem zajmuje to minutę albo więcej.";
    case Phrase::toastModelWrongLanguage: return "„%@” nie zna wybranego języka";
    case Phrase::toastModelChosen: return "Wybrano „%@”";
    case Phrase::toastLanguageChangedModel: return "Język się zmienił, więc teraz wybrano „%@”";
    case Phrase::toastModelNeedsNewerChip: return "„%@” nie działa na %@, więc teraz wybrano „%@”";
    case Phrase::toastModelReady: return "„%@” jest gotowy";
    case Phrase::toastDownloadFailed: return "Nie udało się pobrać: %@";
    case Phrase::toastDownloadStopped: return "Pobieranie zatrzymane";
    case Phrase::toastModelDeleted: return "„%@” usunięty z dysku";
    case Phrase::toastDeleteFailed: return "Nie udało się usunąć: %@";
    case Phrase::toastCopiedToClipboard: return "Skopiowano do schowka";
    case Phrase::toastClipboardNoShots:
        return "Tekst jest w schowku. Zrzuty dołączają się tylko przy automatycznym wklejaniu";
    case Phrase::toastNeedsAccessibility: return "Tekst jest w schowku. Wklejanie za ciebie wymaga Dostępności";
    case Phrase::toastShotTrashed: return "Zrzut przeniesiony do Kosza";
    case Phrase::toastNothingToDelete: return "Nie ma czego usuwać";
    case Phrase::toastCopied: return "Skopiowano";
    case Phrase::toastHistoryCleared: return "Lista wyczyszczona";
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
    case Phrase::errorPickMicrophone: return "Nie udało się wybrać mikrofonu (kod %d)";
    case Phrase::errorModelNotLoaded: return "Model nie jest wczytany";
    case Phrase::errorNeedsAccessibility: return "To wymaga Dostępności";
    case Phrase::errorCannotSendPaste: return "Nie udało się wysłać ⌘V";
    case Phrase::errorToolMissing: return "Nie znaleziono „%@”. Sprawdź, czy jest zainstalowany";
    case Phrase::errorPolishTimedOut: return "Poprawianie nie zmieściło się w %d s";
    case Phrase::errorPolishFailed: return "Poprawianie się nie udało";
    case Phrase::errorMarksLost: return "Model zgubił wstawki, więc tekst został taki, jaki był";
    case Phrase::errorHubListing: return "Nie udało się odczytać listy plików %@";
    case Phrase::errorHubEmpty: return "W %@ nie ma plików modelu";
    case Phrase::errorHubFile: return "Plik %@ się nie pobrał";
    case Phrase::errorGigaContract: return "GigaAM: model zwraca coś innego, niż oczekiwano (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM: słownik ma %d wierszy zamiast 256";
    case Phrase::errorGigaTable: return "GigaAM: %@ ma %d bajtów zamiast %d";
    case Phrase::errorGigaSetup: return "GigaAM: Accelerate nie utworzył przekształcenia na %d punktów";
    case Phrase::errorGigaInputs: return "wejścia";
    case Phrase::errorGigaOutputs: return "wyjścia";
    case Phrase::errorGigaNoLogits: return "brak logitów";
    case Phrase::errorGigaClasses: return "%d klas";
    case Phrase::errorGigaLogitType: return "logity typu %d";
    default: return englishText(key);  // not translated yet
    }
    return {};
}

}  // namespace quendel
