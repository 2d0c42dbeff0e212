// Portuguese interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

std::string_view portugueseText(Phrase key) {
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Histórico";
    case Phrase::navModels: return "Modelos";
    case Phrase::navTerms: return "Dicionário";
    case Phrase::navAgent: return "Agente";
    case Phrase::navPanel: return "Painel";
    case Phrase::navSettings: return "Definições";
    case Phrase::navAbout: return "Sobre";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "A carregar modelo %d%%";
    case Phrase::statusPreparingModel: return "A preparar o modelo";
    case Phrase::statusListening: return "À escuta";
    case Phrase::statusTranscribing: return "A transcrever";
    case Phrase::statusPolishing: return "A rever o texto";
    case Phrase::statusHotkeyTaken: return "Atalho ocupado";
    case Phrase::menuStartDictation: return "Começar a ditar";

    // First-run onboarding
    case Phrase::onboardingSkip: return "Ignorar";
    case Phrase::onboardingStepPermissions: return "Permissões";
    case Phrase::onboardingStepModel: return "Modelo de reconhecimento";
    case Phrase::onboardingReady: return "Pronto para ditar";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateAvailable: return "A atualização %@ está disponível";
    case Phrase::updateCurrent: return "Tem a versão mais recente";
    case Phrase::updateInstalling: return "A instalar, a aplicação vai reiniciar";
    case Phrase::updateFeedUnavailable: return "Não foi possível perguntar por atualizações. Verifique a ligação.";
    case Phrase::updateBadChecksum: return "O ficheiro chegou danificado. Não foi instalado, tente outra vez.";
    case Phrase::updateNotOurs: return "Esta atualização não está assinada por nós. Não foi instalada.";
    case Phrase::updateNotNotarised: return "Esta atualização não está certificada pela Apple. Não foi instalada.";
    case Phrase::updateCannotOpen: return "Não foi possível abrir a imagem transferida.";
    case Phrase::updateCannotReplace: return "Não foi possível substituir a aplicação. Fica a versão anterior.";

    // Settings page
    case Phrase::settingsDeviceNow: return "Agora: %@";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyUnknownKey: return "Essa tecla não pode ser atribuída";
    case Phrase::hotkeyShadowsTyping:
        return "Esta tecla deixa de escrever nas outras aplicações enquanto o " QUENDEL_PRODUCT_NAME " estiver a correr";
    case Phrase::hotkeyPressCombination: return "Prima uma combinação…";
    case Phrase::hotkeyUnsupportedKey: return "Essa tecla não é suportada";
    case Phrase::hotkeyNeedsModifier:
        return "Junte ⌘, ⌃ ou ⌥, senão qualquer campo de texto engole a combinação primeiro";
    case Phrase::hotkeyMainButtonsTaken: return "Os botões esquerdo e direito pertencem ao sistema";
    case Phrase::hotkeyMouseWheel: return "Rato ⦿";
    case Phrase::hotkeyMouseButton: return "Rato %@";
    case Phrase::modifierLeftCommand: return "⌘ esquerdo";
    case Phrase::modifierRightCommand: return "⌘ direito";
    case Phrase::modifierLeftOption: return "⌥ esquerdo";
    case Phrase::modifierRightOption: return "⌥ direito";
    case Phrase::modifierLeftControl: return "⌃ esquerdo";
    case Phrase::modifierRightControl: return "⌃ direito";
    case Phrase::modifierLeftShift: return "⇧ esquerdo";
    case Phrase::modifierRightShift: return "⇧ direito";

    // Screenshot paste modes

    // About page and permissions
    case Phrase::permMicrophone: return "Microfone";
    case Phrase::permAccessibility: return "Acessibilidade";
    case Phrase::permAllow: return "Permitir";
    case Phrase::permGranted: return "com permissão";

    // History page and its summary
    case Phrase::historyNothingFound: return "Nada corresponde a «%@»";
    case Phrase::historyRevealInFinder: return "Mostrar no Finder: %@";
    case Phrase::historyActivityHelp: return "Ditados dos últimos %d dias, hoje à direita";
    case Phrase::statCharacters: return "caracteres";
    case Phrase::statMinutesSaved: return "minutos poupados";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "ditado";
    case Phrase::countDictationFew: return "ditados";
    case Phrase::countDictationMany: return "ditados";
    case Phrase::countWordOne: return "palavra";
    case Phrase::countWordFew: return "palavras";
    case Phrase::countWordMany: return "palavras";
    case Phrase::countShotOne: return "captura";
    case Phrase::countShotFew: return "capturas";
    case Phrase::countShotMany: return "capturas";
    case Phrase::countTermOne: return "termo";
    case Phrase::countTermFew: return "termos";
    case Phrase::countTermMany: return "termos";

    // Models page
    case Phrase::modelsOthersGroupCount: return "Outros modelos, %d";
    case Phrase::modelsForeignCount: return "São %d, e nenhum pode ser escolhido enquanto falar outro idioma";
    case Phrase::modelsOnDiskTag: return "%d no disco";
    case Phrase::modelsDownload: return "Transferir";
    case Phrase::modelsChipHelp: return "Esta compilação foi feita para um Neural Engine mais recente. Tem %@.";
    case Phrase::modelsScoreEstimate: return "%@, estimativa";
    case Phrase::modelsDownloading: return "A transferir, %d%%";
    case Phrase::modelsApproximateSize: return "~%d MB";
    case Phrase::modelsNeedsChip: return "precisa de M%d ou mais recente";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "um processador Intel";

    // Catalogue texts of the speech models

    // Term dictionary page
    case Phrase::termsInUse: return "%@ em uso";
    case Phrase::termsListGroupCount: return "Termos, %d";
    case Phrase::termsFoundOf: return "%d de %d encontrados";

    // Agent page
    case Phrase::agentNotFound: return "Não foi possível encontrar «%@» neste Mac";
    case Phrase::agentModelAsConfiguredNamed: return "O que a ferramenta tiver configurado: %@";
    case Phrase::agentModelAliasHint: return "Sempre a versão atual";
    case Phrase::agentFoundAt: return "Encontrado: %@";
    case Phrase::agentTimeoutHint: return "%d s, passado esse tempo o texto entra tal como está";
    case Phrase::agentCheck: return "Verificar «%@»";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Tal como ditado";
    case Phrase::polishAsIsSummary: return "Só termos e enganos, a forma e o sentido ficam como estão";
    case Phrase::polishTaskTitle: return "Tarefa";
    case Phrase::polishTaskSummary: return "Transforma num pedido para um agente: o objetivo e os passos";
    case Phrase::polishBugTitle: return "Bug";
    case Phrase::polishBugSummary: return "O que acontece, o que era esperado, como reproduzir";
    case Phrase::polishCommitTitle: return "Commit";
    case Phrase::polishCommitSummary: return "Uma mensagem de commit: a linha de assunto e, se preciso, o corpo";
    case Phrase::polishShortTitle: return "Mais curto";
    case Phrase::polishShortSummary: return "O mesmo sentido em menos palavras, sem o pensar alto";
    case Phrase::polishEnglishTitle: return "Para inglês";
    case Phrase::polishEnglishSummary: return "Uma tradução, com identificadores e comandos tal como estão";

    // Panel page
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints

    // Panel themes

    // Placement mode
    case Phrase::placeDone: return "Pronto";

    // Floating panel
    case Phrase::pillReady: return "Pronto";
    case Phrase::pillDragMe: return "Arraste-me";
    case Phrase::pillDeleteHelp: return "Apagar a última captura, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Essa combinação pertence a outra aplicação";
    case Phrase::toastMicrophoneSilent: return "Não vem nada do microfone. Verifique o dispositivo nas Definições";
    case Phrase::toastNoSpeech: return "Não se reconheceu nenhuma fala";
    case Phrase::toastPreparingModel:
        return "A preparar o modelo para o seu chip. Da primeira vez demora um minuto ou mais.";
    case Phrase::toastModelWrongLanguage: return "«%@» não conhece o idioma que escolheu";
    case Phrase::toastModelChosen: return "«%@» selecionado";
    case Phrase::toastLanguageChangedModel: return "O idioma mudou, por isso passou a estar selecionado «%@»";
    case Phrase::toastModelNeedsNewerChip: return "«%@» não funciona com %@, por isso passou a estar selecionado «%@»";
    case Phrase::toastModelReady: return "«%@» está pronto";
    case Phrase::toastDownloadFailed: return "Não foi possível transferir: %@";
    case Phrase::toastDownloadStopped: return "Transferência interrompida";
    case Phrase::toastModelDeleted: return "«%@» apagado do disco";
    case Phrase::toastDeleteFailed: return "Não foi possível apagar: %@";
    case Phrase::toastCopiedToClipboard: return "Copiado para a área de transferência";
    case Phrase::toastClipboardNoShots:
        return "O texto está na área de transferência. As capturas só são anexadas quando a colagem é automática";
    case Phrase::toastNeedsAccessibility:
        return "O texto está na área de transferência. Para colar por si é precisa a Acessibilidade";
    case Phrase::toastShotTrashed: return "Captura enviada para a Reciclagem";
    case Phrase::toastNothingToDelete: return "Não há nada para apagar";
    case Phrase::toastCopied: return "Copiado";
    case Phrase::toastHistoryCleared: return "A lista ficou limpa";
    case Phrase::toastTermReplaced: return "«%@» passa a ser %@";
    case Phrase::toastTermAdded: return "Termo adicionado";
    case Phrase::toastTermsRestored: return "O conjunto original está de volta";
    case Phrase::toastPlacementSaved: return "Posição guardada";
    case Phrase::toastPanelReset: return "O painel voltou ao lugar";
    case Phrase::toastLoginItemFailed: return "Não foi possível mudar o arranque com o sistema: %@";
    case Phrase::toastMicrophoneGranted: return "Microfone permitido, já pode ditar";

    // Input device and failure messages
    case Phrase::inputNotFound: return "não encontrado";
    case Phrase::errorNoMicrophoneAccess: return "Sem acesso ao microfone";
    case Phrase::errorRecordingFormat: return "Não foi possível preparar o formato de gravação";
    case Phrase::errorPickMicrophone: return "Não foi possível selecionar o microfone (código %d)";
    case Phrase::errorModelNotLoaded: return "O modelo não está carregado";
    case Phrase::errorNeedsAccessibility: return "Isto precisa da Acessibilidade";
    case Phrase::errorCannotSendPaste: return "Não foi possível enviar ⌘V";
    case Phrase::errorToolMissing: return "Não foi possível encontrar «%@». Confirme que está instalado";
    case Phrase::errorPolishTimedOut: return "A revisão não acabou em %d s";
    case Phrase::errorPolishFailed: return "A revisão falhou";
    case Phrase::errorMarksLost: return "O modelo perdeu as inserções, por isso o texto ficou como estava";
    case Phrase::errorHubListing: return "Não foi possível ler a lista de ficheiros de %@";
    case Phrase::errorHubEmpty: return "%@ não tem ficheiros do modelo";
    case Phrase::errorHubFile: return "O ficheiro %@ não foi transferido";
    case Phrase::errorGigaContract: return "GigaAM: o modelo devolve algo diferente do esperado (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM: o vocabulário tem %d linhas em vez de 256";
    case Phrase::errorGigaTable: return "GigaAM: %@ tem %d bytes em vez de %d";
    case Phrase::errorGigaSetup: return "GigaAM: o Accelerate não criou uma transformada de %d pontos";
    case Phrase::errorGigaInputs: return "entradas";
    case Phrase::errorGigaOutputs: return "saídas";
    case Phrase::errorGigaNoLogits: return "sem logits";
    case Phrase::errorGigaClasses: return "%d classes";
    case Phrase::errorGigaLogitType: return "logits do tipo %d";
    default: return englishText(key);  // not translated yet
    }
    return {};
}

}  // namespace quendel
