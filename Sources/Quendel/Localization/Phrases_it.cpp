// Italian interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

std::string_view italianText(Phrase key) {
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Cronologia";
    case Phrase::navModels: return "Modelli";
    case Phrase::navTerms: return "Dizionario";
    case Phrase::navAgent: return "Agente";
    case Phrase::navPanel: return "Pannello";
    case Phrase::navSettings: return "Impostazioni";
    case Phrase::navAbout: return "Informazioni";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Carico il modello %d%%";
    case Phrase::statusPreparingModel: return "Preparo il modello";
    case Phrase::statusListening: return "In ascolto";
    case Phrase::statusTranscribing: return "Trascrivo";
    case Phrase::statusPolishing: return "Correggo";
    case Phrase::statusHotkeyTaken: return "Scorciatoia occupata";
    case Phrase::menuStartDictation: return "Avvia dettatura";

    // First-run onboarding
    case Phrase::onboardingSkip: return "Salta";
    case Phrase::onboardingStepPermissions: return "Permessi";
    case Phrase::onboardingStepModel: return "Modello di riconoscimento";
    case Phrase::onboardingReady: return "Pronto per dettare";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateAvailable: return "L'aggiornamento %@ è disponibile";
    case Phrase::updateCurrent: return "Ha già l'ultima versione";
    case Phrase::updateInstalling: return "Installo, l'app si riavvia";
    case Phrase::updateFeedUnavailable:
        return "Non è stato possibile chiedere degli aggiornamenti. Controlli la rete.";
    case Phrase::updateBadChecksum: return "Il file è arrivato danneggiato. Non è stato installato, riprovi.";
    case Phrase::updateNotOurs: return "Questo aggiornamento non è firmato da noi. Non installato.";
    case Phrase::updateNotNotarised: return "Questo aggiornamento non è autenticato da Apple. Non installato.";
    case Phrase::updateCannotOpen: return "Non è stato possibile aprire l'immagine scaricata.";
    case Phrase::updateCannotReplace: return "Non è stato possibile sostituire l'app. Resta la versione di prima.";

    // Settings page
    case Phrase::settingsDeviceNow: return "Attuale: %@";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyUnknownKey: return "Questo tasto non si può assegnare";
    case Phrase::hotkeyShadowsTyping:
        return "Questo tasto smetterà di scrivere in tutte le altre app finché " QUENDEL_PRODUCT_NAME " è in funzione";
    case Phrase::hotkeyPressCombination: return "Prema una combinazione…";
    case Phrase::hotkeyUnsupportedKey: return "Questo tasto non è supportato";
    case Phrase::hotkeyNeedsModifier:
        return "Aggiunga ⌘, ⌃ o ⌥, altrimenti la combinazione se la prende il primo campo di testo";
    case Phrase::hotkeyMainButtonsTaken: return "Il tasto sinistro e il destro sono del sistema";
    case Phrase::hotkeyMouseWheel: return "Mouse ⦿";
    case Phrase::hotkeyMouseButton: return "Mouse %@";
    case Phrase::modifierLeftCommand: return "⌘ sinistro";
    case Phrase::modifierRightCommand: return "⌘ destro";
    case Phrase::modifierLeftOption: return "⌥ sinistro";
    case Phrase::modifierRightOption: return "⌥ destro";
    case Phrase::modifierLeftControl: return "⌃ sinistro";
    case Phrase::modifierRightControl: return "⌃ destro";
    case Phrase::modifierLeftShift: return "⇧ sinistro";
    case Phrase::modifierRightShift: return "⇧ destro";

    // Screenshot paste modes

    // About page and permissions
    case Phrase::permMicrophone: return "Microfono";
    case Phrase::permAccessibility: return "Accessibilità";
    case Phrase::permAllow: return "Consenti";
    case Phrase::permGranted: return "concesso";

    // History page and its summary
    case Phrase::historyNothingFound: return "Nessun risultato per «%@»";
    case Phrase::historyRevealInFinder: return "Mostra nel Finder: %@";
    case Phrase::historyActivityHelp: return "Dettature degli ultimi %d giorni, oggi a destra";
    case Phrase::statCharacters: return "caratteri";
    case Phrase::statMinutesSaved: return "minuti risparmiati";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dettatura";
    case Phrase::countDictationFew: return "dettature";
    case Phrase::countDictationMany: return "dettature";
    case Phrase::countWordOne: return "parola";
    case Phrase::countWordFew: return "parole";
    case Phrase::countWordMany: return "parole";
    case Phrase::countShotOne: return "schermata";
    case Phrase::countShotFew: return "schermate";
    case Phrase::countShotMany: return "schermate";
    case Phrase::countTermOne: return "termine";
    case Phrase::countTermFew: return "termini";
    case Phrase::countTermMany: return "termini";

    // Models page
    case Phrase::modelsOthersGroupCount: return "Altri modelli, %d";
    case Phrase::modelsForeignCount: return "Sono %d e non si possono scegliere finché parla un'altra lingua";
    case Phrase::modelsOnDiskTag: return "%d su disco";
    case Phrase::modelsDownload: return "Scarica";
    case Phrase::modelsChipHelp: return "Questa build è compilata per un Neural Engine più recente. Questo Mac ha %@.";
    case Phrase::modelsScoreEstimate: return "%@, stima";
    case Phrase::modelsDownloading: return "Scarico, %d%%";
    case Phrase::modelsApproximateSize: return "~%d MB";
    case Phrase::modelsNeedsChip: return "serve un M%d o più recente";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "un processore Intel";

    // Catalogue texts of the speech models

    // Term dictionary page
    case Phrase::termsInUse: return "%@ in uso";
    case Phrase::termsListGroupCount: return "Termini, %d";
    case Phrase::termsFoundOf: return "Trovati %d su %d";

    // Agent page
    case Phrase::agentNotFound: return "«%@» non trovato su questo Mac";
    case Phrase::agentModelAsConfiguredNamed: return "Come è configurato lo strumento: %@";
    case Phrase::agentModelAliasHint: return "Sempre la versione corrente";
    case Phrase::agentFoundAt: return "Trovato: %@";
    case Phrase::agentTimeoutHint: return "%d s, poi il testo entra così com'è";
    case Phrase::agentCheck: return "Controlla «%@»";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Come dettato";
    case Phrase::polishAsIsSummary: return "Solo termini e sviste, la forma e il senso restano intatti";
    case Phrase::polishTaskTitle: return "Compito";
    case Phrase::polishTaskSummary: return "Lo trasforma in una consegna per un agente: obiettivo e passi";
    case Phrase::polishBugTitle: return "Bug";
    case Phrase::polishBugSummary: return "Cosa succede, cosa ci si aspettava, come riprodurlo";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "Un messaggio di commit: la riga dell'oggetto e, se serve, il corpo";
    case Phrase::polishShortTitle: return "Più corto";
    case Phrase::polishShortSummary: return "Lo stesso senso con meno parole, senza i pensieri ad alta voce";
    case Phrase::polishEnglishTitle: return "In inglese";
    case Phrase::polishEnglishSummary: return "Una traduzione, identificatori e comandi restano come sono";

    // Panel page
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints

    // Panel themes

    // Placement mode
    case Phrase::placeDone: return "Fatto";

    // Floating panel
    case Phrase::pillReady: return "Pronto";
    case Phrase::pillDragMe: return "Trascinami";
    case Phrase::pillDeleteHelp: return "Elimina l'ultima schermata, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "La combinazione è di un'altra app";
    case Phrase::toastMicrophoneSilent:
        return "Dal microfono non arriva niente. Controlli il dispositivo nelle impostazioni";
    case Phrase::toastNoSpeech: return "Nessun parlato riconosciuto";
    case Phrase::toastPreparingModel:
        return "Preparo il modello per il suo chip. La prima volta ci vuole un minuto o più.";
    case Phrase::toastModelWrongLanguage: return "«%@» non conosce la lingua scelta";
    case Phrase::toastModelChosen: return "Scelto «%@»";
    case Phrase::toastLanguageChangedModel: return "La lingua è cambiata, ora è scelto «%@»";
    case Phrase::toastModelNeedsNewerChip: return "«%@» non gira su %@, ora è scelto «%@»";
    case Phrase::toastModelReady: return "«%@» è pronto";
    case Phrase::toastDownloadFailed: return "Download non riuscito: %@";
    case Phrase::toastDownloadStopped: return "Download interrotto";
    case Phrase::toastModelDeleted: return "«%@» eliminato dal disco";
    case Phrase::toastDeleteFailed: return "Eliminazione non riuscita: %@";
    case Phrase::toastCopiedToClipboard: return "Copiato negli appunti";
    case Phrase::toastClipboardNoShots:
        return "Il testo è negli appunti. Le schermate si allegano solo quando l'incolla è automatico";
    case Phrase::toastNeedsAccessibility:
        return "Il testo è negli appunti. Per incollare al posto suo serve l'accessibilità";
    case Phrase::toastShotTrashed: return "Schermata nel Cestino";
    case Phrase::toastNothingToDelete: return "Non c'è niente da eliminare";
    case Phrase::toastCopied: return "Copiato";
    case Phrase::toastHistoryCleared: return "Elenco svuotato";
    case Phrase::toastTermReplaced: return "«%@» ora è %@";
    case Phrase::toastTermAdded: return "Termine aggiunto";
    case Phrase::toastTermsRestored: return "Il set predefinito è tornato";
    case Phrase::toastPlacementSaved: return "Posizione salvata";
    case Phrase::toastPanelReset: return "Il pannello è tornato al suo posto";
    case Phrase::toastLoginItemFailed: return "Non sono riuscito a cambiare l'avvio automatico: %@";
    case Phrase::toastMicrophoneGranted: return "Microfono concesso, può dettare";

    // Input device and failure messages
    case Phrase::inputNotFound: return "non trovato";
    case Phrase::errorNoMicrophoneAccess: return "Nessun accesso al microfono";
    case Phrase::errorRecordingFormat: return "Non sono riuscito a impostare il formato di registrazione";
    case Phrase::errorPickMicrophone: return "Non sono riuscito a scegliere il microfono (codice %d)";
    case Phrase::errorModelNotLoaded: return "Il modello non è caricato";
    case Phrase::errorNeedsAccessibility: return "Serve l'accessibilità";
    case Phrase::errorCannotSendPaste: return "Non sono riuscito a inviare ⌘V";
    case Phrase::errorToolMissing: return "«%@» non trovato. Controlli che sia installato";
    case Phrase::errorPolishTimedOut: return "La correzione non è finita entro %d s";
    case Phrase::errorPolishFailed: return "Correzione non riuscita";
    case Phrase::errorMarksLost: return "Il modello ha perso gli inserimenti, il testo è rimasto com'era";
    case Phrase::errorHubListing: return "Non sono riuscito a leggere l'elenco dei file di %@";
    case Phrase::errorHubEmpty: return "In %@ non ci sono file del modello";
    case Phrase::errorHubFile: return "Il file %@ non è stato scaricato";
    case Phrase::errorGigaContract: return "GigaAM: il modello restituisce qualcosa di diverso dall'atteso (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM: il vocabolario ha %d righe invece di 256";
    case Phrase::errorGigaTable: return "GigaAM: in %@ ci sono %d byte invece di %d";
    case Phrase::errorGigaSetup: return "GigaAM: Accelerate non ha creato una trasformata a %d punti";
    case Phrase::errorGigaInputs: return "ingressi";
    case Phrase::errorGigaOutputs: return "uscite";
    case Phrase::errorGigaNoLogits: return "nessun logit";
    case Phrase::errorGigaClasses: return "%d classi";
    case Phrase::errorGigaLogitType: return "logit di tipo %d";
    default: return englishText(key);  // not translated yet
    }
    return {};
}

}  // namespace quendel
