// Spanish interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

std::string_view spanishText(Phrase key) {
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Historial";
    case Phrase::navModels: return "Modelos";
    case Phrase::navTerms: return "Diccionario";
    case Phrase::navAgent: return "Agente";
    case Phrase::navPanel: return "Panel";
    case Phrase::navSettings: return "Ajustes";
    case Phrase::navAbout: return "Acerca de";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Cargando modelo %d%%";
    case Phrase::statusPreparingModel: return "Preparando el modelo";
    case Phrase::statusListening: return "Escuchando";
    case Phrase::statusTranscribing: return "Transcribiendo";
    case Phrase::statusPolishing: return "Editando";
    case Phrase::statusHotkeyTaken: return "Atajo ocupado";
    case Phrase::menuStartDictation: return "Empezar a dictar";

    // First-run onboarding
    case Phrase::onboardingSkip: return "Omitir";
    case Phrase::onboardingStepPermissions: return "Permisos";
    case Phrase::onboardingStepModel: return "Modelo de reconocimiento";
    case Phrase::onboardingReady: return "Listo para dictar";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateAvailable: return "La actualización %@ está disponible";
    case Phrase::updateCurrent: return "Tiene la última versión";
    case Phrase::updateInstalling: return "Instalando, la app se reiniciará";
    case Phrase::updateFeedUnavailable: return "No se pudo preguntar por actualizaciones. Compruebe la conexión.";
    case Phrase::updateBadChecksum: return "El archivo llegó dañado. No se instaló nada, inténtelo de nuevo.";
    case Phrase::updateNotOurs: return "Esa actualización no está firmada por nosotros. No se instaló.";
    case Phrase::updateNotNotarised: return "Esa actualización no está certificada por Apple. No se instaló.";
    case Phrase::updateCannotOpen: return "No se pudo abrir la imagen descargada.";
    case Phrase::updateCannotReplace: return "No se pudo sustituir la app. Sigue la versión de antes.";

    // Settings page
    case Phrase::settingsDeviceNow: return "Ahora: %@";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyUnknownKey: return "Esa tecla no se puede asignar";
    case Phrase::hotkeyShadowsTyping:
        return "Esta tecla dejará de escribir en las demás apps mientras " QUENDEL_PRODUCT_NAME " esté abierto";
    case Phrase::hotkeyPressCombination: return "Pulse una combinación…";
    case Phrase::hotkeyUnsupportedKey: return "Esa tecla no es compatible";
    case Phrase::hotkeyNeedsModifier:
        return "Añada ⌘, ⌃ o ⌥, o cualquier campo de texto se tragará la combinación antes";
    case Phrase::hotkeyMainButtonsTaken: return "Los botones izquierdo y derecho son del sistema";
    case Phrase::hotkeyMouseWheel: return "Ratón ⦿";
    case Phrase::hotkeyMouseButton: return "Ratón %@";
    case Phrase::modifierLeftCommand: return "⌘ izquierdo";
    case Phrase::modifierRightCommand: return "⌘ derecho";
    case Phrase::modifierLeftOption: return "⌥ izquierdo";
    case Phrase::modifierRightOption: return "⌥ derecho";
    case Phrase::modifierLeftControl: return "⌃ izquierdo";
    case Phrase::modifierRightControl: return "⌃ derecho";
    case Phrase::modifierLeftShift: return "⇧ izquierdo";
    case Phrase::modifierRightShift: return "⇧ derecho";

    // Screenshot paste modes

    // About page and permissions
    case Phrase::permMicrophone: return "Micrófono";
    case Phrase::permAccessibility: return "Accesibilidad";
    case Phrase::permAllow: return "Permitir";
    case Phrase::permGranted: return "permiso concedido";

    // History page and its summary
    case Phrase::historyNothingFound: return "Nada coincide con «%@»";
    case Phrase::historyRevealInFinder: return "Mostrar en Finder: %@";
    case Phrase::historyActivityHelp: return "Dictados de los últimos %d días, hoy a la derecha";
    case Phrase::statCharacters: return "caracteres";
    case Phrase::statMinutesSaved: return "minutos ahorrados";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dictado";
    case Phrase::countDictationFew: return "dictados";
    case Phrase::countDictationMany: return "dictados";
    case Phrase::countWordOne: return "palabra";
    case Phrase::countWordFew: return "palabras";
    case Phrase::countWordMany: return "palabras";
    case Phrase::countShotOne: return "captura";
    case Phrase::countShotFew: return "capturas";
    case Phrase::countShotMany: return "capturas";
    case Phrase::countTermOne: return "término";
    case Phrase::countTermFew: return "términos";
    case Phrase::countTermMany: return "términos";

    // Models page
    case Phrase::modelsOthersGroupCount: return "Otros modelos, %d";
    case Phrase::modelsForeignCount: return "Hay %d, y ninguno se puede elegir mientras hable otro idioma";
    case Phrase::modelsOnDiskTag: return "%d en disco";
    case Phrase::modelsDownload: return "Descargar";
    case Phrase::modelsChipHelp: return "Esta versión se compiló para un Neural Engine más nuevo. Tiene %@.";
    case Phrase::modelsScoreEstimate: return "%@, estimada";
    case Phrase::modelsDownloading: return "Descargando, %d%%";
    case Phrase::modelsApproximateSize: return "~%d MB";
    case Phrase::modelsNeedsChip: return "necesita un M%d o posterior";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "un procesador Intel";

    // Catalogue texts of the speech models

    // Term dictionary page
    case Phrase::termsInUse: return "%@ en uso";
    case Phrase::termsListGroupCount: return "Términos, %d";
    case Phrase::termsFoundOf: return "%d de %d encontrados";

    // Agent page
    case Phrase::agentNotFound: return "No se encontró «%@» en este Mac";
    case Phrase::agentModelAsConfiguredNamed: return "Lo que tenga configurado la herramienta: %@";
    case Phrase::agentModelAliasHint: return "Siempre la versión actual";
    case Phrase::agentFoundAt: return "Encontrado: %@";
    case Phrase::agentTimeoutHint: return "%d s, después el texto entra tal cual";
    case Phrase::agentCheck: return "Comprobar «%@»";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Tal cual";
    case Phrase::polishAsIsSummary: return "Solo términos y tropiezos, la forma y el sentido no se tocan";
    case Phrase::polishTaskTitle: return "Tarea";
    case Phrase::polishTaskSummary: return "Lo convierte en un encargo para un agente: el objetivo y los pasos";
    case Phrase::polishBugTitle: return "Error";
    case Phrase::polishBugSummary: return "Qué pasa, qué se esperaba, cómo reproducirlo";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "Un mensaje de commit: un título y, si hace falta, un cuerpo";
    case Phrase::polishShortTitle: return "Más corto";
    case Phrase::polishShortSummary: return "Lo mismo en menos palabras, sin el pensar en voz alta";
    case Phrase::polishEnglishTitle: return "Al inglés";
    case Phrase::polishEnglishSummary: return "Una traducción, dejando identificadores y comandos como están";

    // Panel page
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints

    // Panel themes

    // Placement mode
    case Phrase::placeDone: return "Hecho";

    // Floating panel
    case Phrase::pillReady: return "Listo";
    case Phrase::pillDragMe: return "Arrástrame";
    case Phrase::pillDeleteHelp: return "Borrar la última captura, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Esa combinación es de otra app";
    case Phrase::toastMicrophoneSilent: return "No llega nada del micrófono. Revise el dispositivo en Ajustes";
    case Phrase::toastNoSpeech: return "No se reconoció ninguna voz";
    case Phrase::toastPreparingModel:
        return "Preparando el modelo para su chip. La primera vez tarda un minuto o más.";
    case Phrase::toastModelWrongLanguage: return "«%@» no conoce el idioma que eligió";
    case Phrase::toastModelChosen: return "«%@» seleccionado";
    case Phrase::toastLanguageChangedModel: return "Cambió el idioma, así que ahora está «%@»";
    case Phrase::toastModelNeedsNewerChip: return "«%@» no funciona en %@, así que ahora está «%@»";
    case Phrase::toastModelReady: return "«%@» está listo";
    case Phrase::toastDownloadFailed: return "No se pudo descargar: %@";
    case Phrase::toastDownloadStopped: return "Descarga detenida";
    case Phrase::toastModelDeleted: return "«%@» borrado del disco";
    case Phrase::toastDeleteFailed: return "No se pudo borrar: %@";
    case Phrase::toastCopiedToClipboard: return "Copiado al portapapeles";
    case Phrase::toastClipboardNoShots:
        return "El texto está en el portapapeles. Las capturas solo se adjuntan si el pegado es automático";
    case Phrase::toastNeedsAccessibility:
        return "El texto está en el portapapeles. Pegarlo por usted necesita Accesibilidad";
    case Phrase::toastShotTrashed: return "Captura enviada a la Papelera";
    case Phrase::toastNothingToDelete: return "No hay nada que borrar";
    case Phrase::toastCopied: return "Copiado";
    case Phrase::toastHistoryCleared: return "Lista vaciada";
    case Phrase::toastTermReplaced: return "«%@» ahora es %@";
    case Phrase::toastTermAdded: return "Término añadido";
    case Phrase::toastTermsRestored: return "El conjunto inicial ha vuelto";
    case Phrase::toastPlacementSaved: return "Colocación guardada";
    case Phrase::toastPanelReset: return "El panel vuelve a su sitio";
    case Phrase::toastLoginItemFailed: return "No se pudo cambiar el inicio automático: %@";
    case Phrase::toastMicrophoneGranted: return "Micrófono concedido, ya puede dictar";

    // Input device and failure messages
    case Phrase::inputNotFound: return "no encontrado";
    case Phrase::errorNoMicrophoneAccess: return "Sin acceso al micrófono";
    case Phrase::errorRecordingFormat: return "No se pudo preparar el formato de grabación";
    case Phrase::errorPickMicrophone: return "No se pudo seleccionar el micrófono (código %d)";
    case Phrase::errorModelNotLoaded: return "El modelo no está cargado";
    case Phrase::errorNeedsAccessibility: return "Esto necesita Accesibilidad";
    case Phrase::errorCannotSendPaste: return "No se pudo enviar ⌘V";
    case Phrase::errorToolMissing: return "No se encontró «%@». Compruebe que está instalado";
    case Phrase::errorPolishTimedOut: return "La edición no terminó en %d s";
    case Phrase::errorPolishFailed: return "La edición falló";
    case Phrase::errorMarksLost: return "El modelo perdió las inserciones, así que el texto se quedó como estaba";
    case Phrase::errorHubListing: return "No se pudo leer la lista de archivos de %@";
    case Phrase::errorHubEmpty: return "%@ no contiene archivos de modelo";
    case Phrase::errorHubFile: return "El archivo %@ no se descargó";
    case Phrase::errorGigaContract: return "GigaAM: el modelo devuelve algo distinto de lo esperado (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM: el vocabulario tiene %d líneas en vez de 256";
    case Phrase::errorGigaTable: return "GigaAM: %@ contiene %d bytes en vez de %d";
    case Phrase::errorGigaSetup: return "GigaAM: Accelerate no creó una transformada de %d puntos";
    case Phrase::errorGigaInputs: return "entradas";
    case Phrase::errorGigaOutputs: return "salidas";
    case Phrase::errorGigaNoLogits: return "sin logits";
    case Phrase::errorGigaClasses: return "%d clases";
    case Phrase::errorGigaLogitType: return "logits de tipo %d";
    default: return englishText(key);  // not translated yet
    }
    return {};
}

}  // namespace quendel
