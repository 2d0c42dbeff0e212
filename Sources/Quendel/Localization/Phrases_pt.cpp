// Portuguese interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Looks up the Portuguese text for a Phrase key with a single switch that has one return per case,
// so there is no table to build and nothing is allocated. Each non-empty view points into a string
// literal, and string literals have static storage. Callers may therefore keep the returned view
// for the rest of the program. Any key without a case leaves the switch and gets the empty view
// from the final return.
std::string_view portugueseText(Phrase key) {
    // There is no default label. A Phrase value with no matching case skips every return below and
    // ends at the final return after the switch. This includes a value cast from an integer
    // outside the enumeration. Adding a new Phrase key means adding its case here, or the
    // Portuguese interface shows an empty string for it.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Histórico";
    // Each sidebar text stands alone. Several later texts name a page by these same words inside
    // «» quotes, so renaming a page here means checking those texts too.
    case Phrase::navModels: return "Modelos";
    case Phrase::navTerms: return "Dicionário";
    case Phrase::navAgent: return "Agente";
    case Phrase::navPanel: return "Painel";
    case Phrase::navSettings: return "Definições";
    case Phrase::navAbout: return "Sobre";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "A carregar modelo %d%%";
    // The loading status just above takes one integer. Under printf-style formatting %% prints a
    // single percent sign, so 42 yields "A carregar modelo 42%". This status takes no argument.
    case Phrase::statusPreparingModel: return "A preparar o modelo";
    case Phrase::statusListening: return "À escuta";
    case Phrase::statusTranscribing: return "A transcrever";
    case Phrase::statusPolishing: return "A rever o texto";
    case Phrase::statusModelMissing: return "Modelo não transferido";
    // Takes one integer, in the same pattern as the loading status. For example, 7 formats to "A
    // transferir modelo 7%". Passing no integer to a printf-style formatter would read a missing
    // argument.
    case Phrase::statusDownloadingModel: return "A transferir modelo %d%%";
    case Phrase::statusHotkeyTaken: return "Atalho ocupado";
    case Phrase::sidebarSpeakHint: return "para ditar";
    case Phrase::menuStartDictation: return "Começar a ditar";
    case Phrase::menuStopDictation: return "Parar de ditar";
    // QUENDEL_PRODUCT_NAME sits between literals with no operator, so it must expand to a string
    // literal. The compiler joins the pieces into one literal, which keeps the static lifetime the
    // returned view relies on.
    case Phrase::menuQuit: return "Sair do " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Dois passos e já pode ditar";
    case Phrase::onboardingSkip: return "Ignorar";
    case Phrase::onboardingStepPermissions: return "Permissões";
    case Phrase::onboardingStepModel: return "Modelo de reconhecimento";
    // Longer texts put the return on the line after the case label. The result is still one
    // literal, and it needs no placeholders.
    case Phrase::onboardingModelHint:
        return "Transferido uma vez e guardado no disco. Depois disso não precisa de internet.";
    case Phrase::onboardingReady: return "Pronto para ditar";
    // Holds one %@ for the hotkey text. The toggle variant below carries the same single
    // placeholder in the same place, so the two can be swapped without changing the formatting
    // arguments.
    case Phrase::onboardingReadyHint: return "Mantenha premido %@ e fale. Solte, e o texto aparece na janela ativa.";
    case Phrase::onboardingReadyHintToggle:
        return "Prima %@ e fale. Prima de novo, e o texto aparece na janela ativa.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Atualizações";
    // Holds one %@ for the offered version. The next few texts are short button and state labels
    // that take no arguments.
    case Phrase::updateAvailable: return "A atualização %@ está disponível";
    case Phrase::updateInstall: return "Instalar";
    case Phrase::updateCheckNow: return "Verificar";
    case Phrase::updateChecking: return "A verificar";
    case Phrase::updateCurrent: return "Tem a versão mais recente";
    case Phrase::updateOff: return "As atualizações estão desligadas nesta versão";
    case Phrase::updateDownloading: return "A transferir";
    case Phrase::updateInstalling: return "A instalar, a aplicação vai reiniciar";
    // From here to updateCannotReplace, each text reports a failed update step. Each one also
    // tells the user the resulting state: nothing was installed, or the previous version stays.
    case Phrase::updateFeedUnavailable: return "Não foi possível perguntar por atualizações. Verifique a ligação.";
    case Phrase::updateBadChecksum: return "O ficheiro chegou danificado. Não foi instalado, tente outra vez.";
    case Phrase::updateNotOurs: return "Esta atualização não está assinada por nós. Não foi instalada.";
    case Phrase::updateNotNotarised: return "Esta atualização não passou na verificação do sistema. Não foi instalada.";
    case Phrase::updateCannotOpen: return "Não foi possível abrir a imagem transferida.";
    case Phrase::updateCannotReplace: return "Não foi possível substituir a aplicação. Fica a versão anterior.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Atalhos";
    case Phrase::settingsDictate: return "Ditar";
    // This text and the next form a hold/toggle pair. The first says to keep the key pressed and
    // release it. The second says to press twice. Neither takes an argument.
    case Phrase::settingsDictateHint: return "Mantenha a tecla premida e a aplicação ouve. Solte e ela cola o texto";
    case Phrase::settingsDictateToggleHint: return "Prima a tecla e a aplicação ouve. Prima outra vez e ela cola o texto";
    case Phrase::settingsDeleteShot: return "Apagar captura";
    case Phrase::settingsDeleteShotHint: return "A última captura do ditado vai para a Reciclagem";
    case Phrase::settingsKeyMode: return "Comportamento da tecla";
    case Phrase::settingsCapturedGroup: return "O que vai parar ao texto";
    case Phrase::settingsScreenshots: return "Capturas de ecrã";
    case Phrase::settingsScreenshotsHint:
        // Adjacent literals on separate source lines are joined into one string at compile time.
        // The space before the line break belongs to the text, so deleting it would run the two
        // words together in the interface.
        return "Uma captura feita enquanto dita entra na frase como caminho do ficheiro, exatamente no ponto em "
               "que a fez";
    case Phrase::settingsClipboard: return "Área de transferência";
    case Phrase::settingsClipboardHint:
        // Also split across two literals. The trailing space after "de" is what separates it from
        // "erro" once the compiler joins them.
        return "O que copiar enquanto dita entra como texto nesse mesmo ponto. Útil para código e mensagens de "
               "erro";
    case Phrase::settingsMicrophoneGroup: return "Microfone";
    case Phrase::settingsDevice: return "Dispositivo";
    // One %@ follows the colon. Everything else in the text is fixed.
    case Phrase::settingsDeviceNow: return "Agora: %@";
    case Phrase::settingsSystemDefault: return "Predefinição do sistema";
    case Phrase::settingsLevel: return "Nível";
    // This text and the next form another hold/toggle pair, differing only in how the dictation
    // key is used. Both describe the same level bars.
    case Phrase::settingsLevelHint: return "Mantenha premida a tecla de ditado e fale. As barras devem mexer-se";
    case Phrase::settingsLevelToggleHint: return "Prima a tecla de ditado e fale. As barras devem mexer-se";
    case Phrase::settingsPasteGroup: return "Como as capturas são coladas";
    case Phrase::settingsShotInText: return "Captura no texto";
    // Returns the same word as panelAppearanceGroup further down, but through a separate key.
    // Editing one leaves the other unchanged.
    case Phrase::settingsAppearanceGroup: return "Aspeto";
    case Phrase::settingsAppIcon: return "Ícone na barra de tarefas";
    case Phrase::settingsAppIconHint:
        // The split falls after "que", and the space sits at the end of the first literal. The
        // joined text ends with a period, unlike the neighbouring hints.
        return "Muda de imediato. No gestor de ficheiros o ícone continua escuro: aí é a própria compilação que "
               "o define.";
    // The icon colour names are spelled like themeDark and themeLight below, but they are
    // independent keys.
    case Phrase::iconDark: return "Escuro";
    case Phrase::iconLight: return "Claro";
    case Phrase::settingsBehaviourGroup: return "Comportamento";
    case Phrase::settingsAutoPaste: return "Colar de imediato";
    case Phrase::settingsAutoPasteHint: return "Caso contrário, o texto só vai para a área de transferência";
    case Phrase::settingsLevelMeter: return "Nível de entrada";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Prima uma tecla";
    // One sentence split over two literals, with the space kept at the end of the first.
    case Phrase::hotkeyRecordingHelp:
        return "Prima uma tecla, uma combinação, um modificador como a Super direita ou um botão lateral do "
               "rato. Esc cancela";
    case Phrase::hotkeySetHelp: return "Definir a tecla";
    case Phrase::hotkeyAccessibilityWarning:
        // «Sobre» repeats the text of navAbout, so the reader can find that page by its sidebar
        // label. If the sidebar word changes, this text no longer points at a visible label.
        return "Isto funciona através da introdução simulada. Se não acontecer nada, conceda-a na página «Sobre»";
    case Phrase::hotkeyUnknownKey: return "Essa tecla não pode ser atribuída";
    case Phrase::hotkeyShadowsTyping:
        // The product name macro sits in the middle of the sentence. The surrounding literals
        // supply the spaces on both sides, so the macro must not add its own.
        return "Esta tecla deixa de escrever nas outras aplicações enquanto o " QUENDEL_PRODUCT_NAME " estiver a correr";
    case Phrase::hotkeyPressCombination: return "Prima uma combinação…";
    case Phrase::hotkeyUnsupportedKey: return "Essa tecla não é suportada";
    case Phrase::hotkeyNeedsModifier:
        return "Junte Ctrl, Alt ou Super, senão qualquer campo de texto engole a combinação primeiro";
    case Phrase::hotkeyMainButtonsTaken: return "Os botões esquerdo e direito pertencem ao sistema";
    // Non-ASCII characters like the one here and the accented letters throughout come out as UTF-8
    // bytes only if both the source and execution character sets are UTF-8. The string_view holds
    // whatever bytes the literal was encoded to.
    case Phrase::hotkeyMouseWheel: return "Rato ⦿";
    // One %@ for the button after the word for mouse. The wheel text above has no placeholder.
    case Phrase::hotkeyMouseButton: return "Rato %@";
    // The Command keys return Super texts, and the Option keys return Alt texts. Users see the
    // texts, not the key names, so each left/right pair must stay distinct for the two sides to be
    // told apart.
    case Phrase::modifierLeftCommand: return "Super esquerdo";
    case Phrase::modifierRightCommand: return "Super direito";
    case Phrase::modifierLeftOption: return "Alt esquerdo";
    case Phrase::modifierRightOption: return "Alt direito";
    case Phrase::modifierLeftControl: return "Ctrl esquerdo";
    case Phrase::modifierRightControl: return "Ctrl direito";
    case Phrase::modifierLeftShift: return "Shift esquerdo";
    case Phrase::modifierRightShift: return "Shift direito";
    // The two mode names are paired with the two mode hints that follow them: hold first, then
    // toggle.
    case Phrase::hotkeyModeHold: return "Manter premido";
    case Phrase::hotkeyModeToggle: return "Premir";
    case Phrase::hotkeyModeHoldHint: return "Grava enquanto a tecla estiver premida. Solte e o texto aparece";
    case Phrase::hotkeyModeToggleHint: return "Prima para começar. Prima outra vez para colar";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Só o caminho do ficheiro";
    // Two screenshot paste modes, each with a hint below. The hints describe the text that
    // results: only a path, or the image placed between the parts of the sentence.
    case Phrase::pasteAttach: return "Anexar a captura";
    case Phrase::pasteOnlyPathHint:
        return "O texto leva o caminho da captura e nada mais. É o que um terminal consegue aceitar.";
    case Phrase::pasteAttachHint:
        // Split after "depois o resto." The space at the end of the first literal separates the
        // two sentences once they are joined.
        return "A captura fica onde a fez: primeiro a frase até esse ponto, depois a captura, depois o resto. "
               "Nenhum caminho no texto.";

    // About page and permissions
    case Phrase::aboutTagline:
        // The tagline is one literal with no placeholders.
        return "Ditado com capturas de ecrã dentro da frase. Todo o reconhecimento acontece neste computador.";
    case Phrase::aboutNeedsGroup: return "O que a aplicação precisa";
    case Phrase::permMicrophone: return "Microfone";
    // Each permission has a name and a "why" text. This text and permAccessibilityWhy explain what
    // the user loses without the permission, not how to grant it.
    case Phrase::permMicrophoneWhy: return "Sem ele, o sistema só entrega silêncio e a transcrição sai vazia.";
    case Phrase::permAccessibility: return "Introdução simulada";
    case Phrase::permAccessibilityWhy:
        return "Sem ela, o texto não consegue chegar à janela ativa e vai só para a área de transferência.";
    case Phrase::permOpenSystemSettings: return "Abrir as definições do ambiente de trabalho";
    // The button label «Permitir» is quoted verbatim inside permPasteDeclined further down.
    // Changing the label here without changing that text would leave the instruction naming a
    // button that no longer exists.
    case Phrase::permAllow: return "Permitir";
    case Phrase::permGranted: return "com permissão";
    case Phrase::permMicrophoneNoSource:
        // Two sentences split across literals. The parenthetical tool name is plain text and is
        // not looked up anywhere in this file.
        return "O servidor de som não tem nenhuma fonte de entrada. Ligue um microfone ou ative uma entrada nas "
               "definições de som do ambiente de trabalho (ou no pavucontrol).";
    case Phrase::permMicrophoneSilent:
        // Shares its closing advice with permMicrophoneNoSource. The two are separate keys, so the
        // wording is kept in step by hand.
        return "A entrada só entrega silêncio: está sem som ou não é a certa. Ative o som ou escolha o microfone nas "
               "definições de som do ambiente de trabalho (ou no pavucontrol).";
    case Phrase::permCheckAgain: return "Verificar novamente";
    case Phrase::permPasteNoDisplay:
        // Split after "X11", with the trailing space kept at the end of the first literal.
        return "Esta sessão não tem ecrã X11, por isso não é possível enviar a tecla de colar. Inicie uma sessão X11 "
               "ou ative o XWayland na sua sessão Wayland.";
    case Phrase::permPasteNoXTest:
        // Names the missing extension twice in plain text. Nothing here checks for it.
        return "Falta ao servidor X a extensão XTEST, que envia a tecla de colar. Ative o XTEST na configuração do "
               "servidor X.";
    case Phrase::aboutNoPromptGroup: return "Se o pedido nunca aparecer";
    case Phrase::aboutApplyGranted: return "Aplicar as permissões concedidas";
    case Phrase::aboutApplyGrantedHint:
        // A three-part literal. Each part ends with a space so that the joined sentence stays
        // correctly spaced.
        return "A aplicação procura, ao arrancar, como ouvir o atalho e escrever o texto: reinicie-a depois de mudar "
               "as definições do ambiente de trabalho. Pertencer a um grupo novo só conta depois de voltar a iniciar "
               "sessão.";
    case Phrase::aboutRelaunch: return "Reiniciar";
    case Phrase::aboutMicNote:
        // The product name macro appears twice in one joined literal, and each occurrence is
        // bracketed by spaces supplied from the neighbouring pieces.
        return "Se o " QUENDEL_PRODUCT_NAME " só ouve silêncio, abra as definições de som do ambiente de trabalho "
               "(ou o pavucontrol) e verifique se está escolhida a entrada certa, se não está silenciada e se a "
               "gravação do " QUENDEL_PRODUCT_NAME " não está silenciada.";
    case Phrase::aboutLanguageGroup: return "Idioma da aplicação";
    case Phrase::aboutInterfaceLanguage: return "Idioma da interface";
    // «Modelos» repeats navModels so that the reader can find the page by its sidebar text.
    case Phrase::aboutInterfaceLanguageHint: return "O idioma em que fala define-se à parte, na página «Modelos»";
    case Phrase::aboutFoldersGroup: return "Pastas e dados";
    case Phrase::aboutShotFolder: return "Pasta das capturas";
    case Phrase::aboutShotFolderNote:
        // Split after "guardar". The joined text has no final period, like most short hints in
        // this file.
        return "As capturas novas nesta pasta entram no texto: configure a sua ferramenta de capturas para guardar "
               "aqui";
    case Phrase::aboutHistoryList: return "Lista de ditados";
    case Phrase::aboutHistoryListHint: return "Os ficheiros das capturas ficam onde estão";
    case Phrase::aboutClear: return "Limpar";
    case Phrase::pathRowShow: return "Mostrar";

    // Desktop session
    case Phrase::settingsSession: return "Sessão do ambiente de trabalho";
    case Phrase::roadHotkey: return "Atalho";
    case Phrase::roadTextDelivery: return "Colagem do texto";
    case Phrase::roadClipboard: return "Área de transferência";
    // Takes two %@ values: a label first, then its value. For example, formatting it with the
    // texts of roadHotkey and roadNone gives "Atalho: nenhum".
    case Phrase::roadLine: return "%@: %@";
    case Phrase::roadNone: return "nenhum";
    case Phrase::roadX11Hotkeys: return "captura de teclas do X11";
    case Phrase::roadPortalShortcuts: return "portal do ambiente de trabalho (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "serviço de atalhos do KDE";
    // The command in parentheses is literal text. It is not built from QUENDEL_PRODUCT_NAME, so
    // changing that macro leaves this command unchanged.
    case Phrase::roadDesktopCommand: return "atalho personalizado do ambiente de trabalho (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "entrada simulada do KWin";
    case Phrase::roadDesktopCommandSteps:
        // Takes two %@ in order: the command goes inside escaped double quotes, and the key
        // combination follows. The \" escapes put real quote marks in the string without ending
        // the literal.
        return "O GNOME executa a tecla de atalho como atalho personalizado: abra Definições, Teclado, Ver e personalizar atalhos, Atalhos personalizados e adicione um com o comando \"%@\" e as teclas %@. Inicia e para o ditado (modo toque: o GNOME não indica quando a tecla é solta).";
    case Phrase::roadDesktopShortcutSetUp: return "Configurar no GNOME";
    case Phrase::roadDesktopShortcutNotSetUp: return "ainda não configurado nos atalhos de teclado do GNOME";
    case Phrase::roadDesktopShortcutFailed: return "o GNOME não aceitou o atalho";
    case Phrase::roadSwayBindings: return "atalhos de teclado do sway";
    case Phrase::roadSwayBindsHotkey:
        // One %@ for the key combination. The rest of the sentence stays the same whatever is
        // passed.
        return "a configuração do sway já atribui %@, por isso o atalho fica para o sway: escolha outro, ou retire essa atribuição da configuração do sway";
    case Phrase::roadSwayConfigUnreadable:
        // One %@ inside the parentheses. It is the only variable part of this text.
        return "a configuração do sway não pode ser lida por inteiro (%@), e um atalho atribuído no sway poderia substituir uma das suas atribuições, por isso nenhum é atribuído lá";
    case Phrase::roadDesktopCommandBusy:
        // Takes no arguments. It asks the user to press again later rather than reporting a
        // failure code.
        return "O último ditado ainda está a ser convertido em texto: prima o atalho novamente quando terminar";
    case Phrase::roadInputDevices: return "dispositivos de entrada (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "portal do ambiente de trabalho (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "teclado virtual do Wayland";
    case Phrase::roadUinput: return "dispositivo de teclado virtual (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "área de transferência do X11";
    case Phrase::roadDataControl: return "controlo de dados do Wayland (data control)";
    case Phrase::roadWaylandClipboard:
        return "área de transferência do Wayland (enquanto uma janela da aplicação tem o foco)";
    // One %@ for what the desktop assigned. The three texts after it report other outcomes of
    // binding and take no arguments.
    case Phrase::roadBound: return "o ambiente de trabalho atribuiu %@";
    case Phrase::roadAwaitingConfirmation: return "confirme o atalho na janela do ambiente de trabalho";
    case Phrase::roadBindCancelled: return "a janela do ambiente de trabalho foi fechada sem o atribuir";
    case Phrase::roadBindDenied: return "o ambiente de trabalho recusou o atalho";
    case Phrase::roadHotkeyNoRoad:
        // "$USER" is plain text in this literal, and C++ does not expand it. It reaches the user
        // unchanged, for the shell to expand when the command is run.
        return "Nesta sessão Wayland os atalhos globais não funcionam. Junte-se ao grupo input (sudo usermod -aG "
               "input $USER) e inicie sessão de novo.";
    case Phrase::roadHotkeyKeysOnly:
        // Repeats the same group command as roadHotkeyNoRoad. Both are separate literals, so a
        // change to one must be copied to the other by hand.
        return "O portal de atalhos do ambiente de trabalho só aceita combinações de teclas. Uma tecla modificadora sozinha ou "
               "um botão do rato precisa do grupo input (sudo usermod -aG input $USER) e de um novo início de sessão.";
    case Phrase::permPasteNoWaylandRoad:
        return "Esta sessão Wayland não oferece forma de escrever o atalho de colar. Instale o portal do seu ambiente "
               "de trabalho (xdg-desktop-portal-gnome ou xdg-desktop-portal-kde) e inicie sessão de novo.";
    case Phrase::permPasteAnswerDialog:
        // Uses the product name macro once, in the middle of the sentence. The sentence ends with
        // a period inside the literal.
        return "O ambiente de trabalho pergunta numa caixa de diálogo se o " QUENDEL_PRODUCT_NAME " pode escrever noutras janelas: permita-o lá.";
    case Phrase::permPasteDeclined:
        // «Permitir» and «Introdução simulada» quote the texts of permAllow and permAccessibility
        // exactly, so the instruction matches the visible labels.
        return "A caixa de diálogo do ambiente de trabalho não permitiu que o " QUENDEL_PRODUCT_NAME " escreva noutras janelas. Para ser questionado de novo, carregue em «Permitir» ao lado de «Introdução simulada».";

    // History page and its summary
    case Phrase::historyToday: return "Hoje";
    case Phrase::historyShowMore: return "Mostrar mais";
    case Phrase::historyYesterday: return "Ontem";
    case Phrase::historyWeek: return "7 dias";
    case Phrase::historyAllTime: return "Sempre";
    case Phrase::historySearch: return "Procurar no texto";
    case Phrase::historyClear: return "Limpar o histórico";
    // One %@ inside «» quotes, for whatever the user searched. For example, "abc" gives "Nada
    // corresponde a «abc»".
    case Phrase::historyNothingFound: return "Nada corresponde a «%@»";
    case Phrase::historyEmptyTitle: return "Ainda não ditou nada";
    // This text and the next two are fragments rather than sentences: only historyEmptyAndSpeak
    // ends with a period. Each reads as part of a larger line.
    case Phrase::historyEmptyHold: return "Prima sem soltar";
    case Phrase::historyEmptyTap: return "Prima";
    case Phrase::historyEmptyAndSpeak: return "e fale.";
    case Phrase::historyEmptySetHotkey:
        // "Definições" is the same word navSettings returns, so it names the sidebar page the user
        // can click.
        return "Para ditar, configure primeiro um atalho: a página Definições explica como.";
    case Phrase::historyEmptyShots:
        // One %@ inside the parentheses for the folder. The rest of the text is fixed.
        return "Faça uma captura com Print Screen pelo caminho (guardada em %@), e o caminho dela entra no texto "
               "exatamente onde a fez.";
    case Phrase::historyCopy: return "Copiar";
    case Phrase::historyRemove: return "Retirar da lista";
    // One %@ after the colon. historyActivityHelp below takes an integer instead.
    case Phrase::historyRevealInFolder: return "Mostrar na pasta: %@";
    // One integer for the number of days. For example, 30 gives "Ditados dos últimos 30 dias, hoje
    // à direita".
    case Phrase::historyActivityHelp: return "Ditados dos últimos %d dias, hoje à direita";
    case Phrase::statCharacters: return "caracteres";
    case Phrase::statMinutesSaved: return "minutos poupados";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "ditado";
    // In Portuguese the Few and Many forms are spelled the same. They are still separate keys, so
    // another language file can give them different words.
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
    case Phrase::countMinuteSavedOne: return "minuto poupado";
    case Phrase::countMinuteSavedFew: return "minutos poupados";

    // Models page
    case Phrase::modelsSpeechGroup: return "Idioma falado";
    case Phrase::modelsSpeechQuestion: return "Em que idioma fala";
    case Phrase::modelsSpeechHint: return "Os modelos que não o conhecem saem da lista";
    case Phrase::modelsDetectLanguage: return "Deixar que o detete";
    case Phrase::modelsRunningGroup: return "Em uso agora";
    case Phrase::modelsChosenGroup: return "Modelo escolhido";
    case Phrase::modelsOthersGroup: return "Outros modelos";
    // One integer appended after the comma. For example, 4 gives "Outros modelos, 4".
    case Phrase::modelsOthersGroupCount: return "Outros modelos, %d";
    case Phrase::modelsSearch: return "Procurar um modelo";
    case Phrase::modelsForeignTitle: return "Modelos para outros idiomas";
    case Phrase::modelsForeignAllFit: return "Todos os modelos da lista conhecem o idioma que escolheu";
    // One integer at the start. Everything after it is fixed.
    case Phrase::modelsForeignCount: return "São %d, e nenhum pode ser escolhido enquanto falar outro idioma";
    case Phrase::modelsFilesGroup: return "Onde ficam os ficheiros";
    case Phrase::modelsFolder: return "Pasta dos modelos";
    case Phrase::modelsFolderNote: return "Depois de transferidos funcionam sem rede";
    case Phrase::modelsBarsNote:
        return "Uma barra escura significa que o número foi medido num corpus russo. Uma barra clara com «~» é "
               "uma estimativa tirada da descrição do próprio modelo: as duas não se comparam, porque foram "
               "obtidas de formas diferentes.";
    case Phrase::modelsTimingsNote:
        return "Com um modelo que indica os tempos das palavras, o caminho de uma captura fica dentro da frase, "
               "onde a fez. Com um marcado «sem tempos», as inserções são acrescentadas no fim. O texto em si "
               "não é afetado.";
    // One integer before "no disco". For example, 3 gives "3 no disco".
    case Phrase::modelsOnDiskTag: return "%d no disco";
    case Phrase::modelsAtEndTag: return "no fim";
    case Phrase::modelsAtEndHelp: return "Sem tempos das palavras: as inserções são acrescentadas no fim do texto";
    case Phrase::modelsInstalledHelp: return "Transferido, no disco";
    case Phrase::modelsNotInstalledHelp: return "Ainda não transferido";
    case Phrase::modelsLanguageUnsupportedTag: return "idioma não suportado";
    case Phrase::modelsStop: return "Parar";
    case Phrase::modelsDownload: return "Transferir";
    case Phrase::modelsChoose: return "Escolher";
    case Phrase::modelsDownloadFailed: return "Não foi possível transferir";
    case Phrase::modelsTryAgain: return "Tentar de novo";
    case Phrase::modelsDismiss: return "Ocultar";
    // One %@ for the hardware description, at the end of the second sentence.
    case Phrase::modelsChipHelp: return "Esta compilação foi feita para hardware mais recente. Tem %@.";
    case Phrase::modelsDeleteFromDisk: return "Apagar do disco";
    case Phrase::modelsShowInFolder: return "Mostrar na pasta";
    case Phrase::modelsAccuracy: return "precisão";
    case Phrase::modelsSpeed: return "velocidade";
    // The path is plain text inside the literal. Nothing here opens or checks it.
    case Phrase::modelsScoresMeasured: return "Medido num corpus russo, ver docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Estimado a partir da descrição do modelo, nunca medido em russo";
    // One %@ placed before ", estimativa". It marks a score as estimated rather than measured.
    case Phrase::modelsScoreEstimate: return "%@, estimativa";
    case Phrase::modelsNoTimingsTag: return "sem tempos, inserções no fim";
    case Phrase::modelsNotDownloadedTag: return "não transferido";
    // An integer, then %% for the percent sign. For example, 55 gives "A transferir, 55%".
    case Phrase::modelsDownloading: return "A transferir, %d%%";
    // One integer between "~" and "MB". For example, 950 gives "~950 MB".
    case Phrase::modelsApproximateSize: return "~%d MB";
    // One integer for the required generation. It is the only variable part.
    case Phrase::modelsNeedsChip: return "precisa da geração %d ou superior";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "o processador deste computador";
    case Phrase::familyOther: return "Os restantes";
    case Phrase::familyParakeetMaker: return "NVIDIA, rápidos e com tempos das palavras";
    case Phrase::familyGigaAMMaker: return "Sber, só russo, mas com pontuação";
    case Phrase::familyNemotronMaker: return "NVIDIA, em streaming";
    case Phrase::familyWhisperMaker: return "OpenAI, os mais conhecidos, de 75 MB a 3 GB";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // Each langs text states its count in words. The key name repeats the same count, but only the
    // text is shown.
    case Phrase::langs25: return "25 idiomas";
    case Phrase::langs99: return "99 idiomas";
    case Phrase::langs14: return "14 idiomas";
    case Phrase::langs8AndRussian: return "8 idiomas mais o russo";
    case Phrase::langsRussian: return "russo";
    case Phrase::langsEnglish: return "inglês";
    case Phrase::langsJapanese: return "japonês";
    case Phrase::langsChinese: return "chinês";
    // Returns language codes rather than names, unlike the other langs texts.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, comprimido";
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, codificador refeito";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, russo";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, comprimido";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, comprimido";
    // The catalogue texts from here on are fixed descriptions. Sizes and language counts are
    // written into the literals, not computed from any model data, so they must be updated by hand
    // when a model changes.
    case Phrase::modelV3Summary: return "A predefinição: 25 idiomas europeus, entre eles o russo.";
    case Phrase::modelV3Strength: return "O melhor equilíbrio entre precisão e velocidade";
    case Phrase::modelGigaAMSummary:
        return "O modelo russo da Sber. Sabe russo e mais nada, e escreve as palavras inglesas em cirílico. Põe "
               "sozinho a pontuação e as maiúsculas.";
    case Phrase::modelGigaAMStrength: return "Fala russa com pontuação";
    case Phrase::modelNemotronMultilingualSummary:
        return "Um modelo em streaming: trata a fala à medida que chega, em vez de tudo de uma vez no fim. "
               "Percebe russo, embora a ficha do modelo não o afirme.";
    case Phrase::modelNemotronMultilingualStrength: return "Uma alternativa ao v3 para russo";
    case Phrase::modelUnifiedSummary:
        return "Põe sozinho a pontuação e as maiúsculas. Só inglês, mas o mais preciso que existe.";
    case Phrase::modelUnifiedStrength: return "O mais preciso em inglês";
    case Phrase::modelV2Summary:
        return "A geração anterior. Mais precisa em inglês, e não conhece mais nenhum idioma.";
    case Phrase::modelV2Strength: return "Precisão em inglês";
    case Phrase::modelNemotronEnglishSummary:
        return "Inglês em streaming: a mesma arquitetura da versão multilingue, com o vocabulário de um só "
               "idioma, e é isso que a torna mais rápida.";
    case Phrase::modelNemotronEnglishStrength: return "Inglês em streaming";
    case Phrase::modelTdtCtc110mSummary: return "Seis vezes mais pequeno e bem mais rápido, mas só inglês.";
    case Phrase::modelTdtCtc110mStrength: return "O mais rápido e o mais leve";
    case Phrase::modelEouSummary:
        return "Cinco vezes mais leve do que qualquer modelo de 0.6B, e percebe sozinho onde acaba uma frase. O "
               "vocabulário é pequeno, por isso tropeça mais vezes em palavras invulgares.";
    case Phrase::modelEouStrength: return "O modelo mais leve com tempos das palavras";
    case Phrase::modelTdtJaSummary: return "Um modelo próprio para japonês.";
    case Phrase::modelTdtJaStrength: return "Fala japonesa";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "A versão turbo do large-v3: um descodificador quatro vezes mais fino, quase a mesma precisão e "
               "bem mais rápido. A escolha sensata entre os Whisper grandes.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "A melhor relação qualidade-preço entre os Whisper grandes";
    case Phrase::modelWhisperTurboCompactSummary:
        // The sizes in this summary are plain text. No formatting argument supplies them.
        return "O mesmo turbo, reduzido a um terço: 630 MB em vez de 1550, com os mesmos 99 idiomas e os mesmos "
               "tempos das palavras. Engana-se um pouco mais em palavras raras e nomes.";
    case Phrase::modelWhisperTurboCompactStrength: return "O melhor equilíbrio entre os Whisper grandes";
    case Phrase::modelWhisperTurboANESummary:
        return "O mesmo turbo com um codificador refeito. Funciona no processador deste computador e é o Whisper "
               "grande mais rápido aqui.";
    case Phrase::modelWhisperTurboANEStrength: return "O Whisper grande mais rápido";
    case Phrase::modelWhisperLargeV3Summary:
        return "O Whisper mais preciso e o mais pesado: cerca de 3 GB no disco. Várias vezes mais lento do que "
               "o Parakeet, mas lida melhor com ruído e sotaque.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper no seu mais preciso";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, afinado com fala russa: bem mais seguro em termos e nomes. Foi feito por terceiros e não "
               "por Zezovuv, e não conseguimos verificar a qualidade por nós próprios, por isso é para quem "
               "quiser comparar por si.";
    case Phrase::modelWhisperRussianStrength: return "Afinado para fala russa";
    case Phrase::modelWhisperLargeV3CompactSummary:
        // States the same pair of sizes as the large-v2 compact summary below. The two are
        // separate literals.
        return "O Whisper mais preciso reduzido a um terço: 950 MB em vez de 2950, com os mesmos idiomas e "
               "tempos das palavras. Funciona em qualquer computador.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "A precisão do large-v3 sem os três gigabytes";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "A geração anterior do Whisper grande, comprimida: 950 MB em vez de 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Um modelo comprovado sem os três gigabytes";
    case Phrase::modelWhisperLargeV2Summary:
        return "A geração anterior do Whisper grande. Um pouco mais fraco do que o v3 em russo, e nalguns "
               "idiomas ainda o mais estável dos dois.";
    case Phrase::modelWhisperLargeV2Strength: return "Um modelo grande comprovado";
    case Phrase::modelWhisperMediumSummary:
        return "O meio da gama: metade do peso do large, bem mais rápido, e sabe russo.";
    case Phrase::modelWhisperMediumStrength: return "O compromisso dentro do Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "O primeiro tamanho de Whisper em que o russo soa decente e quase não é preciso esperar.";
    case Phrase::modelWhisperSmallStrength: return "Um Whisper multilingue leve";
    case Phrase::modelWhisperBaseSummary:
        return "Um modelo muito pequeno. Em russo confunde terminações e palavras raras, mas ocupa menos de 150 "
               "MB.";
    case Phrase::modelWhisperBaseStrength: return "O mais leve dos modelos multilingues";
    case Phrase::modelWhisperTinySummary:
        return "O mais rápido e o menos preciso. Serve para verificar que tudo funciona, não para ditar a sério.";
    case Phrase::modelWhisperTinyStrength: return "Velocidade a qualquer preço";
    case Phrase::modelWhisperMediumEnSummary:
        return "O mesmo medium, treinado só em inglês. Não conhece russo de todo: o seu vocabulário não tem "
               "tokens de idioma.";
    case Phrase::modelWhisperMediumEnStrength: return "Inglês em tamanho médio";
    case Phrase::modelWhisperSmallEnSummary:
        return "A versão inglesa do small: o mesmo peso, com todo o vocabulário dedicado a um só idioma.";
    case Phrase::modelWhisperSmallEnStrength: return "Inglês sem peso a mais";
    case Phrase::modelWhisperBaseEnSummary:
        return "A versão inglesa do base. Em inglês é claramente mais precisa do que a multilingue.";
    case Phrase::modelWhisperBaseEnStrength: return "Inglês leve";
    case Phrase::modelWhisperTinyEnSummary:
        return "A versão inglesa do tiny. A mais pequena de todas, e engana-se em conformidade.";
    case Phrase::modelWhisperTinyEnStrength: return "O Whisper mais leve que há";
    case Phrase::modelCanarySummary:
        // Split after "das", with the space at the end of the first literal. It ends on the point
        // about insertions going to the end of the text.
        return "Um modelo grande da NVIDIA para 25 idiomas, com pontuação. A adaptação não dá tempos das "
               "palavras, por isso as inserções vão para o fim do texto.";
    case Phrase::modelCanaryStrength: return "Precisão em frases longas";
    case Phrase::modelSenseVoiceSummary:
        return "Uma só passagem pelo áudio em vez de descodificar palavra a palavra, e é isso que o torna tão "
               "rápido. Sólido em chinês, inglês, japonês e coreano.";
    case Phrase::modelSenseVoiceStrength: return "Velocidade em idiomas asiáticos";
    case Phrase::modelParaformerSummary: return "Um modelo próprio para chinês, leve e preciso.";
    case Phrase::modelParaformerStrength: return "Fala chinesa";
    case Phrase::modelCohereSummary:
        return "O modelo mais pesado e mais lento daqui: cerca de 2 GB no disco e mais ou menos duas vezes mais "
               "rápido do que o tempo real. Não conhece russo.";
    case Phrase::modelCohereStrength: return "Pontuação em 14 idiomas";

    // Term dictionary page
    case Phrase::termsExplanation:
        // Four joined literals with no placeholders. The «» examples and the code-style words
        // after the colon are part of the text itself.
        return "Diz «use effect», «git rebase», «pull request», e o modelo escreve o que ouviu. O dicionário "
               "devolve essas palavras ao código: useEffect, git rebase, pull request. A substituição faz-se "
               "palavra a palavra, antes de os caminhos das capturas entrarem no texto, por isso as capturas "
               "ficam exatamente onde as fez.";
    case Phrase::termsReplaceGroup: return "Substituição";
    case Phrase::termsFixTerms: return "Corrigir termos";
    case Phrase::termsOffHint: return "O texto segue tal como o modelo o ouviu";
    case Phrase::termsNoneEnabled: return "Nenhum termo está ativo, por isso nada é alterado";
    // One %@ in front of "em uso". No integer is taken here.
    case Phrase::termsInUse: return "%@ em uso";
    case Phrase::termsNewGroup: return "Termo novo";
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Adicionar";
    case Phrase::termsSearch: return "Procurar um termo";
    case Phrase::termsListGroup: return "Termos";
    case Phrase::termsListGroupCount: return "Termos, %d";
    // Takes two integers: the count found first, then the total. For example, 3 and 10 give "3 de
    // 10 encontrados".
    case Phrase::termsFoundOf: return "%d de %d encontrados";
    case Phrase::termsEmptyDictionary: return "O dicionário está vazio";
    case Phrase::termsNothingFound: return "Nada encontrado";
    case Phrase::termsEmptyDictionaryDetail:
        return "Adicione acima um termo seu, ou reponha o conjunto que veio com a aplicação";
    case Phrase::termsNothingFoundDetail:
        return "A pesquisa abrange os dois lados de uma entrada: o que foi ouvido e o que é escrito";
    case Phrase::termsFooterRules:
        // Four joined literals describing the matching rules shown in the footer. Each piece ends
        // with a space before the next.
        return "Maiúsculas e minúsculas não contam na comparação, e a pontuação junto a uma palavra fica onde "
               "está. Quando várias entradas servem, ganha a mais longa, por isso um termo de duas palavras "
               "nunca é substituído palavra a palavra. Um termo escreve-se exatamente como o definiu: useEffect "
               "continua useEffect também no início de uma frase.";
    case Phrase::termsFooterForms:
        // Two literals. The space after "forma" joins them.
        return "As entradas são comparadas tal como estão escritas. Uma palavra que o modelo ouviu noutra forma "
               "não será apanhada: acrescente essa forma numa linha própria.";
    case Phrase::termsRestoreDefaults: return "Repor o conjunto original";
    // A warning shown with the restore action. It takes no arguments.
    case Phrase::termsRestoreWarning: return "As suas entradas perdem-se com isso";
    case Phrase::termsEnableEntry: return "Ativar esta entrada";
    case Phrase::termsDisableEntry: return "Desativar esta entrada";
    case Phrase::termsDeleteEntry: return "Apagar a entrada";
    case Phrase::termsOwnTag: return "seu";
    case Phrase::termsEnable: return "Ativar";
    case Phrase::termsDisable: return "Desativar";
    case Phrase::termsDelete: return "Apagar";

    // Agent page
    case Phrase::agentHeading: return "Rever o que ditou";
    case Phrase::agentExplanation:
        return "O dicionário corrige o que lá está escrito. Um agente trata do resto: nomes do seu próprio "
               "projeto, formas das palavras, termos que não estão em nenhuma lista. Funciona através do Claude "
               "Code ou do Codex que já tem instalado, com a sua própria subscrição.";
    case Phrase::agentPrivacy:
        // Describes markers that stand in for screenshots and copied text. The agent sample below
        // shows one such marker in brackets.
        return "As capturas e o texto copiado nunca são mostrados ao agente: vão marcadores no seu lugar, e os "
               "caminhos são repostos aqui depois.";
    case Phrase::agentEnable: return "Rever o texto";
    case Phrase::agentAvailable: return "Acrescenta alguns segundos a cada ditado";
    // One %@ inside «» quotes for the name that was not found.
    case Phrase::agentNotFound: return "Não foi possível encontrar «%@» neste computador";
    case Phrase::agentTool: return "Com";
    case Phrase::agentModel: return "Modelo";
    case Phrase::agentModelAsConfigured: return "O que a ferramenta tiver configurado";
    // One %@ after the colon. The unnamed variant just above takes none.
    case Phrase::agentModelAsConfiguredNamed: return "O que a ferramenta tiver configurado: %@";
    case Phrase::agentModelAliasHint: return "Sempre a versão atual";
    case Phrase::agentModelToolDecides: return "A ferramenta decide";
    case Phrase::agentModelUnknown:
        return "A ferramenta não registou o que usa por predefinição. A lista vem da própria ferramenta; pode "
               "escrever qualquer outro nome.";
    case Phrase::agentFoundAt: return "Encontrado: %@";
    case Phrase::agentTimeout: return "Não esperar mais do que";
    // One integer before " s". For example, 30 gives "30 s, passado esse tempo o texto entra tal
    // como está".
    case Phrase::agentTimeoutHint: return "%d s, passado esse tempo o texto entra tal como está";
    case Phrase::agentModesTitle: return "O que fazer com o ditado";
    case Phrase::agentChecking: return "A verificar...";
    // One %@ inside «» quotes. The checking state above carries its own trailing dots.
    case Phrase::agentCheck: return "Verificar «%@»";
    case Phrase::agentSample:
        // A fixed sample sentence. The ⟦1⟧ token is literal text, like the marker the privacy note
        // describes.
        return "vê a captura ⟦1⟧ o use effect dispara em cada render porque o array de dependências está vazio";
    // A sample file path written as plain text. Nothing reads this path.
    case Phrase::agentSampleShotName: return "/Users/utilizador/Captura de ecrã.png";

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
    case Phrase::panelPlacementGroup: return "Posição";
    // Same text as settingsAppearanceGroup but a separate key.
    case Phrase::panelAppearanceGroup: return "Aspeto";
    case Phrase::panelWhere: return "Onde fica o painel";
    case Phrase::panelDragNote: return "O painel aparece num ecrã escurecido, pronto a ser arrastado.";
    case Phrase::panelDragNoteDesktopPlaces:
        // One long literal on a single source line. It takes no arguments.
        return "O painel aparece num ecrã só seu, não por cima de um escurecido, pronto a ser arrastado: uma margem dá-lhe a forma de barra ou de coluna. Onde a janela dele aparece é o ambiente de trabalho que decide.";
    case Phrase::panelArrange: return "Posicionar";
    case Phrase::panelResetTitle: return "Pô-lo no lugar";
    case Phrase::panelResetHint: return "Se foi parar onde não devia";
    case Phrase::panelReset: return "Repor";
    case Phrase::panelShow: return "Mostrá-lo";
    case Phrase::panelShowHint: return "Uma barra por cima das janelas enquanto decorre um ditado";
    case Phrase::panelSize: return "Tamanho";
    case Phrase::panelOpacity: return "Opacidade";
    case Phrase::panelOpaque: return "Opaco";
    case Phrase::panelTheme: return "Tema";
    // One integer followed by %%. For example, 80 gives "80%".
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "Ao longo do fundo";
    case Phrase::anchorLeft: return "Encostado à margem esquerda";
    case Phrase::anchorRight: return "Encostado à margem direita";
    case Phrase::anchorFree: return "Em qualquer lado";
    case Phrase::anchorHintBottom: return "Deitado como barra ao longo da margem inferior";
    case Phrase::anchorHintLeft: return "De pé como coluna, encostado à margem esquerda";
    case Phrase::anchorHintRight: return "De pé como coluna, encostado à margem direita";
    case Phrase::anchorHintFree: return "Fica onde foi deixado";
    case Phrase::anchorHintBarDesktopPlaces: return "Uma barra, onde o ambiente de trabalho puser a janela";
    case Phrase::anchorHintColumnDesktopPlaces: return "Uma coluna, onde o ambiente de trabalho puser a janela";

    // Panel themes
    case Phrase::themeDark: return "Escuro";
    case Phrase::themeLight: return "Claro";
    case Phrase::themeSystem: return "Como o sistema";
    case Phrase::themeTerminal: return "Terminal";
    case Phrase::themeCyber: return "Cyber";
    case Phrase::themeRetro: return "Retro";

    // Placement mode
    case Phrase::placeDragTitle: return "Arraste o painel com o rato";
    // The placement states repeat the anchor hints' wording with the edge first.
    case Phrase::placeStateBottom: return "Na margem inferior, deitado como barra";
    case Phrase::placeStateLeft: return "Na margem esquerda, de pé como coluna";
    case Phrase::placeStateRight: return "Na margem direita, de pé como coluna";
    case Phrase::placeStateFree: return "Livre, vai agarrar-se a uma margem";
    case Phrase::placeCancel: return "Cancelar";
    // "Pronto" is also returned for pillReady just below. The two keys stay separate so that each
    // can be changed alone.
    case Phrase::placeDone: return "Pronto";

    // Floating panel
    case Phrase::pillReady: return "Pronto";
    case Phrase::pillDragMe: return "Arraste-me";
    // One %@ after the comma. The deletion shortcut text is supplied by the caller.
    case Phrase::pillDeleteHelp: return "Apagar a última captura, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Essa combinação pertence a outra aplicação";
    case Phrase::toastMicrophoneSilent: return "Não vem nada do microfone. Verifique o dispositivo nas Definições";
    case Phrase::toastNoSpeech: return "Não se reconheceu nenhuma fala";
    case Phrase::toastPreparingModel:
        return "A preparar o modelo para este computador. Da primeira vez demora um minuto ou mais.";
    // Several toasts below take one %@ inside «» quotes for a model name.
    case Phrase::toastModelWrongLanguage: return "«%@» não conhece o idioma que escolheu";
    case Phrase::toastModelChosen: return "«%@» selecionado";
    case Phrase::toastLanguageChangedModel: return "O idioma mudou, por isso passou a estar selecionado «%@»";
    // Takes three %@ in order. The first and third are shown in «» quotes, and the middle one is
    // not. Arguments passed in a different order would end up in the wrong slots.
    case Phrase::toastModelNeedsNewerChip: return "«%@» não funciona com %@, por isso passou a estar selecionado «%@»";
    case Phrase::toastModelReady: return "«%@» está pronto";
    // One %@ after the colon. toastDeleteFailed and toastLoginItemFailed below follow the same
    // shape.
    case Phrase::toastDownloadFailed: return "Não foi possível transferir: %@";
    case Phrase::toastDownloadStopped: return "Transferência interrompida";
    case Phrase::toastModelDeleted: return "«%@» apagado do disco";
    case Phrase::toastDeleteFailed: return "Não foi possível apagar: %@";
    case Phrase::toastCopiedToClipboard: return "Copiado para a área de transferência";
    case Phrase::toastClipboardNoShots:
        return "O texto está na área de transferência. As capturas só são anexadas quando a colagem é automática";
    case Phrase::toastNeedsAccessibility:
        return "O texto está na área de transferência. Para colar por si é precisa a introdução simulada";
    case Phrase::toastShotTrashed: return "Captura enviada para a Reciclagem";
    case Phrase::toastNothingToDelete: return "Não há nada para apagar";
    case Phrase::toastCopied: return "Copiado";
    case Phrase::toastHistoryCleared: return "A lista ficou limpa";
    // Takes two %@: the first inside «» quotes, the second bare. For example, "use effect" and
    // "useEffect" give "«use effect» passa a ser useEffect".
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
    // One integer inside the parentheses. It is printed as given.
    case Phrase::errorPickMicrophone: return "Não foi possível selecionar o microfone (código %d)";
    case Phrase::errorSoundServerLost:
        return "A ligação ao servidor de som perdeu-se, por isso a gravação parou. Dite novamente";
    case Phrase::errorModelNotLoaded: return "O modelo não está carregado";
    case Phrase::errorNeedsAccessibility: return "Isto precisa da introdução simulada";
    // The key combination is literal text in this message.
    case Phrase::errorCannotSendPaste: return "Não foi possível enviar Ctrl+V";
    case Phrase::errorPasteKeysHeld:
        return "Havia teclas ainda premidas, por isso o texto não foi colado. Está na área de transferência";
    case Phrase::errorAnswerTypingDialog:
        // Uses the product name macro once. Two sentences follow it inside the same literal.
        return "O GNOME pergunta numa caixa de diálogo se o " QUENDEL_PRODUCT_NAME " pode escrever noutras janelas: permita-o lá. Até lá nada é escrito; o texto está no histórico.";
    case Phrase::errorPasteNotTaken: return "A janela não aceitou a colagem. O texto está na área de transferência";
    case Phrase::errorPasteNeedsFocusedWindow:
        // "Painel → Mostrá-lo" quotes navPanel and panelShow, so the path matches the visible
        // sidebar and toggle labels.
        return "Não colado: o GNOME só deixa outras janelas ler a área de transferência a partir de uma janela do " QUENDEL_PRODUCT_NAME " com o foco, e nenhuma o tinha. Com o painel visível (Painel → Mostrá-lo) o texto é colado; está no histórico.";
    case Phrase::errorToolMissing: return "Não foi possível encontrar «%@». Confirme que está instalado";
    case Phrase::errorPolishTimedOut: return "A revisão não acabou em %d s";
    case Phrase::errorPolishFailed: return "A revisão falhou";
    case Phrase::errorMarksLost: return "O modelo perdeu as inserções, por isso o texto ficou como estava";
    // Each of the three texts from here takes one %@ and no integers.
    case Phrase::errorHubListing: return "Não foi possível ler a lista de ficheiros de %@";
    case Phrase::errorHubEmpty: return "%@ não tem ficheiros do modelo";
    case Phrase::errorHubFile: return "O ficheiro %@ não foi transferido";
    case Phrase::errorNoConnection:
        return "Sem ligação ao repositório de modelos. Verifique a ligação à internet e tente de novo";
    case Phrase::errorHubNoModel:
        return "O repositório de modelos não tem este modelo, ou a resposta não pôde ser lida";
    case Phrase::errorHubBusy:
        return "O repositório de modelos está a limitar os pedidos. Tente de novo dentro de alguns minutos";
    case Phrase::errorDownloadDamaged: return "Um ficheiro transferido estava danificado. Tente de novo";
    case Phrase::errorDiskWrite:
        return "Não foi possível gravar os ficheiros do modelo no disco. Verifique o espaço livre";
    case Phrase::errorUnexpected: return "Algo correu mal. Os detalhes estão no registo";
    case Phrase::errorGigaContract: return "GigaAM: o modelo devolve algo diferente do esperado (%@)";
    // One integer for the line count. The other number is fixed in the literal.
    case Phrase::errorGigaVocabulary: return "GigaAM: o vocabulário tem %d linhas em vez de 256";
    // Takes a %@ and then two integers, in that order. The first integer is the actual size and
    // the second the expected one. For example, "x", 10 and 20 give "GigaAM: x tem 10 bytes em vez
    // de 20".
    case Phrase::errorGigaTable: return "GigaAM: %@ tem %d bytes em vez de %d";
    // One integer for the number of points.
    case Phrase::errorGigaSetup: return "GigaAM: não foi possível preparar uma transformada de %d pontos";
    // This text and the four after it are short lowercase fragments with no sentence punctuation,
    // unlike the full GigaAM messages above. Two of them take one integer each.
    case Phrase::errorGigaInputs: return "entradas";
    case Phrase::errorGigaOutputs: return "saídas";
    case Phrase::errorGigaNoLogits: return "sem logits";
    case Phrase::errorGigaClasses: return "%d classes";
    case Phrase::errorGigaLogitType: return "logits do tipo %d";
    }
    // Reached only when no case matched. The returned default string_view has size zero and a null
    // data pointer, so a caller must not treat data() as a terminated C string.
    return {};
}

}  // namespace quendel
