// German interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

std::string_view germanText(Phrase key) {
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
    case Phrase::statusHotkeyTaken: return "Kürzel belegt";
    case Phrase::menuStartDictation: return "Diktat starten";

    // First-run onboarding
    case Phrase::onboardingSkip: return "Überspringen";
    case Phrase::onboardingStepPermissions: return "Berechtigungen";
    case Phrase::onboardingStepModel: return "Erkennungsmodell";
    case Phrase::onboardingReady: return "Bereit zum Diktieren";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateAvailable: return "Update %@ ist verfügbar";
    case Phrase::updateCurrent: return "Sie haben die neueste Version";
    case Phrase::updateInstalling: return "Wird installiert, die App startet neu";
    case Phrase::updateFeedUnavailable: return "Konnten nicht nach Updates fragen. Prüfen Sie das Netz.";
    case Phrase::updateBadChecksum:
        return "Die Datei kam beschädigt an. Nicht installiert, versuchen Sie es noch einmal.";
    case Phrase::updateNotOurs: return "Dieses Update ist nicht von uns signiert. Nicht installiert.";
    case Phrase::updateNotNotarised: return "Dieses Update ist nicht von Apple beglaubigt. Nicht installiert.";
    case Phrase::updateCannotOpen: return "Das geladene Image ließ sich nicht öffnen.";
    case Phrase::updateCannotReplace: return "Die App ließ sich nicht ersetzen. Es bleibt die bisherige Version.";

    // Settings page
    case Phrase::settingsDeviceNow: return "Jetzt: %@";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyUnknownKey: return "Diese Taste lässt sich nicht belegen";
    case Phrase::hotkeyShadowsTyping:
        return "Diese Taste schreibt in allen anderen Apps nicht mehr, solange " QUENDEL_PRODUCT_NAME " läuft";
    case Phrase::hotkeyPressCombination: return "Kombination drücken…";
    case Phrase::hotkeyUnsupportedKey: return "Diese Taste wird nicht unterstützt";
    case Phrase::hotkeyNeedsModifier:
        return "Nehmen Sie ⌘, ⌃ oder ⌥ dazu, sonst schnappt sich jedes Textfeld die Kombination zuerst";
    case Phrase::hotkeyMainButtonsTaken: return "Linke und rechte Taste gehören dem System";
    case Phrase::hotkeyMouseWheel: return "Maus ⦿";
    case Phrase::hotkeyMouseButton: return "Maus %@";
    case Phrase::modifierLeftCommand: return "Links ⌘";
    case Phrase::modifierRightCommand: return "Rechts ⌘";
    case Phrase::modifierLeftOption: return "Links ⌥";
    case Phrase::modifierRightOption: return "Rechts ⌥";
    case Phrase::modifierLeftControl: return "Links ⌃";
    case Phrase::modifierRightControl: return "Rechts ⌃";
    case Phrase::modifierLeftShift: return "Links ⇧";
    case Phrase::modifierRightShift: return "Rechts ⇧";

    // Screenshot paste modes

    // About page and permissions
    case Phrase::permMicrophone: return "Mikrofon";
    case Phrase::permAccessibility: return "Bedienungshilfen";
    case Phrase::permAllow: return "Erlauben";
    case Phrase::permGranted: return "erteilt";

    // History page and its summary
    case Phrase::historyNothingFound: return "Nichts passt zu „%@“";
    case Phrase::historyRevealInFinder: return "Im Finder zeigen: %@";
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

    // Models page
    case Phrase::modelsOthersGroupCount: return "Andere Modelle, %d";
    case Phrase::modelsForeignCount: return "Es sind %d, und keines ist wählbar, solange Sie anders sprechen";
    case Phrase::modelsOnDiskTag: return "%d auf dem Mac";
    case Phrase::modelsDownload: return "Laden";
    case Phrase::modelsChipHelp: return "Dieser Build ist für eine neuere Neural Engine gebaut. Bei Ihnen: %@.";
    case Phrase::modelsScoreEstimate: return "%@, geschätzt";
    case Phrase::modelsDownloading: return "Wird geladen, %d%%";
    case Phrase::modelsApproximateSize: return "~%d MB";
    case Phrase::modelsNeedsChip: return "braucht M%d oder neuer";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "ein Intel-Prozessor";

    // Catalogue texts of the speech models

    // Term dictionary page
    case Phrase::termsInUse: return "%@ aktiv";
    case Phrase::termsListGroupCount: return "Begriffe, %d";
    case Phrase::termsFoundOf: return "%d von %d gefunden";

    // Agent page
    case Phrase::agentNotFound: return "„%@“ ist auf diesem Mac nicht zu finden";
    case Phrase::agentModelAsConfiguredNamed: return "Wie das Werkzeug eingestellt ist: %@";
    case Phrase::agentModelAliasHint: return "Immer die aktuelle Version";
    case Phrase::agentFoundAt: return "Gefunden: %@";
    case Phrase::agentTimeoutHint: return "%d s, danach geht der Text so hinein, wie er ist";
    case Phrase::agentCheck: return "„%@“ prüfen";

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
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints

    // Panel themes

    // Placement mode
    case Phrase::placeDone: return "Fertig";

    // Floating panel
    case Phrase::pillReady: return "Bereit";
    case Phrase::pillDragMe: return "Zieh mich";
    case Phrase::pillDeleteHelp: return "Letzten Screenshot löschen, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Diese Kombination gehört einer anderen App";
    case Phrase::toastMicrophoneSilent: return "Vom Mikrofon kommt nichts. Prüfen Sie das Gerät in den Einstellungen";
    case Phrase::toastNoSpeech: return "Keine Sprache erkannt";
    case Phrase::toastPreparingModel:
        return "Das Modell wird für Ihren Chip vorbereitet. Beim ersten Mal dauert das eine Minute oder länger.";
    case Phrase::toastModelWrongLanguage: return "„%@“ kann die gewählte Sprache nicht";
    case Phrase::toastModelChosen: return "„%@“ ausgewählt";
    case Phrase::toastLanguageChangedModel: return "Die Sprache hat gewechselt, jetzt ist „%@“ ausgewählt";
    case Phrase::toastModelNeedsNewerChip: return "„%@“ braucht einen neueren Chip als %@, jetzt ist „%@“ ausgewählt";
    case Phrase::toastModelReady: return "„%@“ ist bereit";
    case Phrase::toastDownloadFailed: return "Laden fehlgeschlagen: %@";
    case Phrase::toastDownloadStopped: return "Laden gestoppt";
    case Phrase::toastModelDeleted: return "„%@“ vom Mac gelöscht";
    case Phrase::toastDeleteFailed: return "Löschen fehlgeschlagen: %@";
    case Phrase::toastCopiedToClipboard: return "In die Zwischenablage kopiert";
    case Phrase::toastClipboardNoShots:
        return "Der Text liegt in der Zwischenablage. Screenshots kommen nur beim automatischen Einfügen mit";
    case Phrase::toastNeedsAccessibility:
        return "Der Text liegt in der Zwischenablage. Zum Einfügen braucht es die Bedienungshilfen";
    case Phrase::toastShotTrashed: return "Screenshot im Papierkorb";
    case Phrase::toastNothingToDelete: return "Es gibt nichts zu löschen";
    case Phrase::toastCopied: return "Kopiert";
    case Phrase::toastHistoryCleared: return "Die Liste ist leer";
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
    case Phrase::errorPickMicrophone: return "Das Mikrofon ließ sich nicht wählen (Code %d)";
    case Phrase::errorModelNotLoaded: return "Das Modell ist nicht geladen";
    case Phrase::errorNeedsAccessibility: return "Dafür braucht es die Bedienungshilfen";
    case Phrase::errorCannotSendPaste: return "⌘V ließ sich nicht senden";
    case Phrase::errorToolMissing: return "„%@“ ist nicht zu finden. Prüfen Sie, ob es installiert ist";
    case Phrase::errorPolishTimedOut: return "Die Nachbearbeitung war in %d s nicht fertig";
    case Phrase::errorPolishFailed: return "Die Nachbearbeitung ist fehlgeschlagen";
    case Phrase::errorMarksLost: return "Das Modell hat die Einfügungen verloren, der Text blieb, wie er war";
    case Phrase::errorHubListing: return "Die Dateiliste für %@ ließ sich nicht lesen";
    case Phrase::errorHubEmpty: return "In %@ liegen keine Modelldateien";
    case Phrase::errorHubFile: return "Die Datei %@ wurde nicht geladen";
    case Phrase::errorGigaContract: return "GigaAM: Das Modell gibt etwas anderes zurück als erwartet (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM: Der Wortschatz hat %d Zeilen statt 256";
    case Phrase::errorGigaTable: return "GigaAM: %@ enthält %d Bytes statt %d";
    case Phrase::errorGigaSetup: return "GigaAM: Accelerate hat keine Transformation über %d Punkte erstellt";
    case Phrase::errorGigaInputs: return "Eingänge";
    case Phrase::errorGigaOutputs: return "Ausgänge";
    case Phrase::errorGigaNoLogits: return "keine Logits";
    case Phrase::errorGigaClasses: return "%d Klassen";
    case Phrase::errorGigaLogitType: return "Logits vom Typ %d";
    default: return englishText(key);  // not translated yet
    }
    return {};
}

}  // namespace quendel
