// French interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

std::string_view frenchText(Phrase key) {
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Historique";
    case Phrase::navModels: return "Modèles";
    case Phrase::navTerms: return "Dictionnaire";
    case Phrase::navAgent: return "Agent";
    case Phrase::navPanel: return "Panneau";
    case Phrase::navSettings: return "Réglages";
    case Phrase::navAbout: return "À propos";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Chargement du modèle %d%%";
    case Phrase::statusPreparingModel: return "Préparation du modèle";
    case Phrase::statusListening: return "À l'écoute";
    case Phrase::statusTranscribing: return "Transcription";
    case Phrase::statusPolishing: return "Correction";
    case Phrase::statusHotkeyTaken: return "Raccourci occupé";
    case Phrase::menuStartDictation: return "Démarrer la dictée";

    // First-run onboarding
    case Phrase::onboardingSkip: return "Passer";
    case Phrase::onboardingStepPermissions: return "Autorisations";
    case Phrase::onboardingStepModel: return "Modèle de reconnaissance";
    case Phrase::onboardingReady: return "Prêt à dicter";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateAvailable: return "La mise à jour %@ est disponible";
    case Phrase::updateCurrent: return "Vous avez la dernière version";
    case Phrase::updateInstalling: return "Installation, l'application va redémarrer";
    case Phrase::updateFeedUnavailable: return "Impossible de demander les mises à jour. Vérifiez le réseau.";
    case Phrase::updateBadChecksum: return "Le fichier est arrivé endommagé. Rien n'a été installé, réessayez.";
    case Phrase::updateNotOurs: return "Cette mise à jour n'est pas signée par nous. Rien n'a été installé.";
    case Phrase::updateNotNotarised: return "Cette mise à jour n'est pas certifiée par Apple. Rien n'a été installé.";
    case Phrase::updateCannotOpen: return "Impossible d'ouvrir l'image téléchargée.";
    case Phrase::updateCannotReplace:
        return "Impossible de remplacer l'application. La version actuelle reste en place.";

    // Settings page
    case Phrase::settingsDeviceNow: return "Actuellement : %@";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyUnknownKey: return "Cette touche ne peut pas être assignée";
    case Phrase::hotkeyShadowsTyping:
        return "Cette touche cessera de s'écrire dans toutes les autres applications tant que " QUENDEL_PRODUCT_NAME " est lancé";
    case Phrase::hotkeyPressCombination: return "Appuyez sur une combinaison…";
    case Phrase::hotkeyUnsupportedKey: return "Cette touche n'est pas prise en charge";
    case Phrase::hotkeyNeedsModifier:
        return "Ajoutez ⌘, ⌃ ou ⌥, sinon le moindre champ de texte avalera la combinaison avant vous";
    case Phrase::hotkeyMainButtonsTaken: return "Les boutons gauche et droit appartiennent au système";
    case Phrase::hotkeyMouseWheel: return "Souris ⦿";
    case Phrase::hotkeyMouseButton: return "Souris %@";
    case Phrase::modifierLeftCommand: return "⌘ gauche";
    case Phrase::modifierRightCommand: return "⌘ droite";
    case Phrase::modifierLeftOption: return "⌥ gauche";
    case Phrase::modifierRightOption: return "⌥ droite";
    case Phrase::modifierLeftControl: return "⌃ gauche";
    case Phrase::modifierRightControl: return "⌃ droite";
    case Phrase::modifierLeftShift: return "⇧ gauche";
    case Phrase::modifierRightShift: return "⇧ droite";

    // Screenshot paste modes

    // About page and permissions
    case Phrase::permMicrophone: return "Micro";
    case Phrase::permAccessibility: return "Accessibilité";
    case Phrase::permAllow: return "Autoriser";
    case Phrase::permGranted: return "accordé";

    // History page and its summary
    case Phrase::historyNothingFound: return "Rien ne correspond à « %@ »";
    case Phrase::historyRevealInFinder: return "Afficher dans le Finder : %@";
    case Phrase::historyActivityHelp: return "Dictées des %d derniers jours, aujourd'hui à droite";
    case Phrase::statCharacters: return "caractères";
    case Phrase::statMinutesSaved: return "minutes gagnées";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dictée";
    case Phrase::countDictationFew: return "dictées";
    case Phrase::countDictationMany: return "dictées";
    case Phrase::countWordOne: return "mot";
    case Phrase::countWordFew: return "mots";
    case Phrase::countWordMany: return "mots";
    case Phrase::countShotOne: return "capture";
    case Phrase::countShotFew: return "captures";
    case Phrase::countShotMany: return "captures";
    case Phrase::countTermOne: return "terme";
    case Phrase::countTermFew: return "termes";
    case Phrase::countTermMany: return "termes";

    // Models page
    case Phrase::modelsOthersGroupCount: return "Autres modèles, %d";
    case Phrase::modelsForeignCount: return "Il y en a %d, non sélectionnables tant que vous parlez une autre langue";
    case Phrase::modelsOnDiskTag: return "%d sur le disque";
    case Phrase::modelsDownload: return "Télécharger";
    case Phrase::modelsChipHelp: return "Cette version est compilée pour un Neural Engine plus récent. Vous avez %@.";
    case Phrase::modelsScoreEstimate: return "%@, estimé";
    case Phrase::modelsDownloading: return "Téléchargement, %d%%";
    case Phrase::modelsApproximateSize: return "~%d Mo";
    case Phrase::modelsNeedsChip: return "demande un M%d ou plus récent";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "un processeur Intel";

    // Catalogue texts of the speech models

    // Term dictionary page
    case Phrase::termsInUse: return "%@ en service";
    case Phrase::termsListGroupCount: return "Termes, %d";
    case Phrase::termsFoundOf: return "Résultats : %d sur %d";

    // Agent page
    case Phrase::agentNotFound: return "Impossible de trouver « %@ » sur ce Mac";
    case Phrase::agentModelAsConfiguredNamed: return "Le réglage de l'outil : %@";
    case Phrase::agentModelAliasHint: return "Toujours la version courante";
    case Phrase::agentFoundAt: return "Trouvé : %@";
    case Phrase::agentTimeoutHint: return "%d s, ensuite le texte est inséré tel quel";
    case Phrase::agentCheck: return "Vérifier « %@ »";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Tel quel";
    case Phrase::polishAsIsSummary: return "Les termes et les fautes seulement, la forme et le sens ne bougent pas";
    case Phrase::polishTaskTitle: return "Tâche";
    case Phrase::polishTaskSummary: return "En fait une consigne pour un agent : l'objectif et les étapes";
    case Phrase::polishBugTitle: return "Bug";
    case Phrase::polishBugSummary: return "Ce qui arrive, ce qui était attendu, comment le reproduire";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "Un message de commit : une ligne de titre et, si besoin, un corps";
    case Phrase::polishShortTitle: return "Plus court";
    case Phrase::polishShortSummary: return "Le même sens en moins de mots, sans les réflexions à voix haute";
    case Phrase::polishEnglishTitle: return "Vers l'anglais";
    case Phrase::polishEnglishSummary: return "Une traduction, identifiants et commandes laissés tels quels";

    // Panel page
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints

    // Panel themes

    // Placement mode
    case Phrase::placeDone: return "Terminé";

    // Floating panel
    case Phrase::pillReady: return "Prêt";
    case Phrase::pillDragMe: return "Déplacez-moi";
    case Phrase::pillDeleteHelp: return "Supprimer la dernière capture, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Cette combinaison appartient à une autre application";
    case Phrase::toastMicrophoneSilent: return "Rien ne vient du micro. Vérifiez l'appareil dans les réglages";
    case Phrase::toastNoSpeech: return "Aucune parole reconnue";
    case Phrase::toastPreparingModel:
        return "Préparation du modèle pour votre puce. La première fois prend une minute ou plus.";
    case Phrase::toastModelWrongLanguage: return "« %@ » ne connaît pas la langue choisie";
    case Phrase::toastModelChosen: return "« %@ » sélectionné";
    case Phrase::toastLanguageChangedModel: return "La langue a changé, « %@ » est maintenant sélectionné";
    case Phrase::toastModelNeedsNewerChip: return "« %@ » ne tourne pas sur %@, « %@ » prend la suite";
    case Phrase::toastModelReady: return "« %@ » est prêt";
    case Phrase::toastDownloadFailed: return "Échec du téléchargement : %@";
    case Phrase::toastDownloadStopped: return "Téléchargement arrêté";
    case Phrase::toastModelDeleted: return "« %@ » supprimé du disque";
    case Phrase::toastDeleteFailed: return "Échec de la suppression : %@";
    case Phrase::toastCopiedToClipboard: return "Copié dans le presse-papiers";
    case Phrase::toastClipboardNoShots:
        return "Le texte est dans le presse-papiers. Les captures ne sont jointes qu'avec le collage automatique";
    case Phrase::toastNeedsAccessibility:
        return "Le texte est dans le presse-papiers. Coller à votre place demande l'Accessibilité";
    case Phrase::toastShotTrashed: return "Capture mise à la corbeille";
    case Phrase::toastNothingToDelete: return "Il n'y a rien à supprimer";
    case Phrase::toastCopied: return "Copié";
    case Phrase::toastHistoryCleared: return "La liste est vidée";
    case Phrase::toastTermReplaced: return "« %@ » devient %@";
    case Phrase::toastTermAdded: return "Terme ajouté";
    case Phrase::toastTermsRestored: return "Le jeu par défaut est de retour";
    case Phrase::toastPlacementSaved: return "Emplacement enregistré";
    case Phrase::toastPanelReset: return "Le panneau est revenu en place";
    case Phrase::toastLoginItemFailed: return "Impossible de changer l'ouverture au démarrage : %@";
    case Phrase::toastMicrophoneGranted: return "Micro autorisé, vous pouvez dicter";

    // Input device and failure messages
    case Phrase::inputNotFound: return "introuvable";
    case Phrase::errorNoMicrophoneAccess: return "Pas d'accès au micro";
    case Phrase::errorRecordingFormat: return "Impossible de régler le format d'enregistrement";
    case Phrase::errorPickMicrophone: return "Impossible de sélectionner le micro (code %d)";
    case Phrase::errorModelNotLoaded: return "Le modèle n'est pas chargé";
    case Phrase::errorNeedsAccessibility: return "Cela demande l'Accessibilité";
    case Phrase::errorCannotSendPaste: return "Impossible d'envoyer ⌘V";
    case Phrase::errorToolMissing: return "Impossible de trouver « %@ ». Vérifiez qu'il est installé";
    case Phrase::errorPolishTimedOut: return "La correction n'a pas fini en %d s";
    case Phrase::errorPolishFailed: return "La correction a échoué";
    case Phrase::errorMarksLost: return "Le modèle a perdu les insertions, le texte est resté tel quel";
    case Phrase::errorHubListing: return "Impossible de lire la liste des fichiers de %@";
    case Phrase::errorHubEmpty: return "%@ ne contient aucun fichier de modèle";
    case Phrase::errorHubFile: return "Le fichier %@ n'a pas été téléchargé";
    case Phrase::errorGigaContract: return "GigaAM : le modèle renvoie autre chose que prévu (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM : le vocabulaire a %d lignes au lieu de 256";
    case Phrase::errorGigaTable: return "GigaAM : %@ contient %d octets au lieu de %d";
    case Phrase::errorGigaSetup: return "GigaAM : Accelerate n'a pas créé la transformée sur %d points";
    case Phrase::errorGigaInputs: return "entrées";
    case Phrase::errorGigaOutputs: return "sorties";
    case Phrase::errorGigaNoLogits: return "pas de logits";
    case Phrase::errorGigaClasses: return "%d classes";
    case Phrase::errorGigaLogitType: return "logits de type %d";
    default: return englishText(key);  // not translated yet
    }
    return {};
}

}  // namespace quendel
