// Italian interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Maps a Phrase key to its fixed Italian text. Each result is a string_view over a string literal,
// and literals have static storage duration, so the view stays valid for the whole program and
// never needs to be copied or freed. No allocation happens here. A key with no case below leaves
// the switch and ends at the final return.
std::string_view italianText(Phrase key) {
    // Every case returns at once, so no case needs a break and no case falls through into the
    // next. The switch has no default label, so a newly added Phrase enumerator with no case here
    // quietly reaches the empty return after the switch instead of getting Italian text.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Cronologia";
    // The navigation labels are short bare nouns. Other texts quote some of them inside
    // guillemets, for example «Informazioni» and «Modelli», so changing a label here means
    // searching the file for its quoted uses and changing them too.
    case Phrase::navModels: return "Modelli";
    case Phrase::navTerms: return "Dizionario";
    case Phrase::navAgent: return "Agente";
    case Phrase::navPanel: return "Pannello";
    case Phrase::navSettings: return "Impostazioni";
    case Phrase::navAbout: return "Informazioni";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Carico il modello %d%%";
    // Unlike the loading and downloading lines around it, this status has no percentage
    // placeholder. It therefore reads as a state with no measured progress and can be shown
    // without any argument.
    case Phrase::statusPreparingModel: return "Preparo il modello";
    case Phrase::statusListening: return "In ascolto";
    case Phrase::statusTranscribing: return "Trascrivo";
    // The status lines are first-person present verbs ("Trascrivo", "Correggo"). A new status
    // added next to them reads most naturally in the same form.
    case Phrase::statusPolishing: return "Correggo";
    case Phrase::statusModelMissing: return "Modello non scaricato";
    // Under printf-style formatting, %d takes an integer and %% prints one literal percent sign. A
    // value of 42 would then read "Scarico il modello 42%". A single % typed here would be read as
    // the start of a conversion instead.
    case Phrase::statusDownloadingModel: return "Scarico il modello %d%%";
    // This short status and the longer toastHotkeyTaken further down describe the same case. If
    // the wording of one changes, the other should be checked so the two still agree.
    case Phrase::statusHotkeyTaken: return "Scorciatoia occupata";
    // The text starts in lowercase and has no subject, so it reads as the end of a phrase that
    // some other text comes before. It does not read as a sentence of its own.
    case Phrase::sidebarSpeakHint: return "per dettare";
    // The start and stop menu commands are an infinitive-noun pair. Keeping them parallel lets
    // them swap in the same spot without a change in length or tone.
    case Phrase::menuStartDictation: return "Avvia dettatura";
    case Phrase::menuStopDictation: return "Termina dettatura";
    // The product name is joined to the literal by adjacent string literal concatenation. This
    // compiles only while QUENDEL_PRODUCT_NAME expands to a string literal. The space before the
    // closing quote of "Esci da " is what keeps the two words apart.
    case Phrase::menuQuit: return "Esci da " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Due passi e può dettare";
    case Phrase::onboardingSkip: return "Salta";
    case Phrase::onboardingStepPermissions: return "Permessi";
    case Phrase::onboardingStepModel: return "Modello di riconoscimento";
    // Two sentences sit in one literal. The text tells the user that the model is downloaded once
    // and that no network is needed afterwards.
    case Phrase::onboardingModelHint: return "Si scarica una volta e resta sul disco. Dopo non serve più internet.";
    case Phrase::onboardingReady: return "Pronto per dettare";
    // %@ is a slot for a string argument, here the name of the hotkey, for example "Tenga premuto
    // F5 e parli". It is not a standard printf conversion, so whatever formats this text has to
    // recognise %@ itself. This is the hold-to-talk wording; the toggle wording follows it.
    case Phrase::onboardingReadyHint: return "Tenga premuto %@ e parli. Rilasci, e il testo è nella finestra attiva.";
    // The toggle variant has the same %@ slot as the hold variant just above. The two must keep
    // matching placeholders so that either one can be formatted with the same key-name argument.
    case Phrase::onboardingReadyHintToggle:
        return "Prema %@ e parli. Lo prema di nuovo, e il testo è nella finestra attiva.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Aggiornamenti";
    // The one %@ slot takes the version being offered. The result is, for example,
    // "L'aggiornamento 2.1 è disponibile".
    case Phrase::updateAvailable: return "L'aggiornamento %@ è disponibile";
    case Phrase::updateInstall: return "Installa";
    case Phrase::updateCheckNow: return "Controlla";
    case Phrase::updateChecking: return "Controllo in corso";
    case Phrase::updateCurrent: return "Ha già l'ultima versione";
    // This text tells the user that updating is switched off in this build. It stands apart from
    // the six failure texts that follow, which report steps that actually ran.
    case Phrase::updateOff: return "Gli aggiornamenti sono disattivati in questa versione";
    case Phrase::updateDownloading: return "Download in corso";
    case Phrase::updateInstalling: return "Installo, l'app si riavvia";
    // The break between the case label and the return is only for line length. The return still
    // belongs to this case.
    case Phrase::updateFeedUnavailable:
        return "Non è stato possibile chiedere degli aggiornamenti. Controlli la rete.";
    // Each update failure text says plainly whether anything was installed. This one and the two
    // after it say the file was not installed. updateCannotReplace says the earlier version
    // remains.
    case Phrase::updateBadChecksum: return "Il file è arrivato danneggiato. Non è stato installato, riprovi.";
    case Phrase::updateNotOurs: return "Questo aggiornamento non è firmato da noi. Non installato.";
    case Phrase::updateNotNotarised: return "Questo aggiornamento non ha superato il controllo del sistema. Non installato.";
    case Phrase::updateCannotOpen: return "Non è stato possibile aprire l'immagine scaricata.";
    // This is the last of the update failure texts. It reassures the user that the previous app
    // stays in place after the replacement fails.
    case Phrase::updateCannotReplace: return "Non è stato possibile sostituire l'app. Resta la versione di prima.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Scorciatoie";
    case Phrase::settingsDictate: return "Dettare";
    // The hold and toggle hints for the dictation key form a pair that differs only in the first
    // clause. Their endings ("incolla il testo") stay the same, so the two can be swapped without
    // the layout changing.
    case Phrase::settingsDictateHint: return "Tenga premuto il tasto e l'app ascolta. Rilasci e incolla il testo";
    case Phrase::settingsDictateToggleHint: return "Prema il tasto e l'app ascolta. Lo prema di nuovo e incolla il testo";
    case Phrase::settingsDeleteShot: return "Elimina schermata";
    // The hint names the system Trash ("Cestino"). It says the most recent screenshot of the
    // dictation is the one that goes there.
    case Phrase::settingsDeleteShotHint: return "L'ultima schermata della dettatura va nel Cestino";
    case Phrase::settingsKeyMode: return "Comportamento del tasto";
    case Phrase::settingsCapturedGroup: return "Cosa finisce nel testo";
    case Phrase::settingsScreenshots: return "Schermate";
    // Long texts are split across source lines as adjacent literals, which the compiler joins into
    // one. The space at the end of each piece ("nel ") is required, because without it the last
    // word of one piece and the first word of the next would run together.
    case Phrase::settingsScreenshotsHint:
        return "Una schermata fatta mentre detta entra nella frase come percorso del file, esattamente nel "
               "punto in cui l'ha fatta";
    case Phrase::settingsClipboard: return "Appunti";
    case Phrase::settingsClipboardHint:
        return "Ciò che copia mentre detta entra come testo nello stesso punto. Utile per codice e messaggi di "
               "errore";
    case Phrase::settingsMicrophoneGroup: return "Microfono";
    case Phrase::settingsDevice: return "Dispositivo";
    // The one %@ slot takes the name of the current input device. The result is, for example,
    // "Attuale: Microfono USB".
    case Phrase::settingsDeviceNow: return "Attuale: %@";
    case Phrase::settingsSystemDefault: return "Predefinito di sistema";
    case Phrase::settingsLevel: return "Livello";
    // The level hints come as a hold and a toggle pair, like the dictation hints above. Only the
    // verb differs ("Tenga premuto" against "Prema"), and the sentence about the bars is the same
    // in both.
    case Phrase::settingsLevelHint: return "Tenga premuto il tasto di dettatura e parli. Le barre dovrebbero muoversi";
    case Phrase::settingsLevelToggleHint: return "Prema il tasto di dettatura e parli. Le barre dovrebbero muoversi";
    case Phrase::settingsPasteGroup: return "Come incollare le schermate";
    case Phrase::settingsShotInText: return "Schermata nel testo";
    case Phrase::settingsAppearanceGroup: return "Aspetto";
    // This hint explains that changing the icon takes effect at once. It also says the icon shown
    // in the file manager stays dark, because the build fixes that one.
    case Phrase::settingsAppIcon: return "Icona nella barra delle applicazioni";
    case Phrase::settingsAppIconHint:
        return "Cambia subito. Nel file manager l'icona resta scura: lì la stabilisce la build stessa.";
    // "Scura" and "Chiara" are feminine to agree with "icona". The panel themes further down use
    // the masculine forms "Scuro" and "Chiaro" to agree with "tema". The two pairs are not
    // interchangeable.
    case Phrase::iconDark: return "Scura";
    case Phrase::iconLight: return "Chiara";
    case Phrase::settingsBehaviourGroup: return "Comportamento";
    case Phrase::settingsAutoPaste: return "Incolla subito";
    case Phrase::settingsAutoPasteHint: return "Altrimenti il testo va solo negli appunti";
    // The input level label is separate from settingsLevel and its hints, so the two texts can
    // change independently.
    case Phrase::settingsLevelMeter: return "Livello di ingresso";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Prema un tasto";
    // The help text lists what may be recorded: a key, a combination, a lone modifier or a side
    // mouse button. It also says that Esc cancels.
    case Phrase::hotkeyRecordingHelp:
        return "Prema un tasto, una combinazione, un modificatore come il Super destro o un tasto laterale del "
               "mouse. Esc annulla";
    case Phrase::hotkeySetHelp: return "Imposta il tasto";
    case Phrase::hotkeyAccessibilityWarning:
        // «Informazioni» quotes the navAbout label exactly. If that label changes, this reference
        // must change with it, or the user will look for a page that has a different name.
        return "Funziona tramite l'immissione simulata. Se non succede nulla, la conceda nella pagina «Informazioni»";
    case Phrase::hotkeyUnknownKey: return "Questo tasto non si può assegnare";
    case Phrase::hotkeyShadowsTyping:
        // Here the product name macro sits in the middle of the sentence. The literal pieces on
        // each side of it end and begin with spaces so the words stay separated.
        return "Questo tasto smetterà di scrivere in tutte le altre app finché " QUENDEL_PRODUCT_NAME " è in funzione";
    case Phrase::hotkeyPressCombination: return "Prema una combinazione…";
    case Phrase::hotkeyUnsupportedKey: return "Questo tasto non è supportato";
    case Phrase::hotkeyNeedsModifier:
        // Ctrl, Alt and Super here match the modifier names used in the modifier list below, so
        // the advice and the key labels agree.
        return "Aggiunga Ctrl, Alt o Super, altrimenti la combinazione se la prende il primo campo di testo";
    case Phrase::hotkeyMainButtonsTaken: return "Il tasto sinistro e il destro sono del sistema";
    // This literal contains a non-ASCII symbol, and other texts contain accented letters such as
    // "ò" and "à". With a UTF-8 execution character set, string_view::size() counts bytes, not
    // characters. For example "Retrò" has size 6 although it shows five letters.
    case Phrase::hotkeyMouseWheel: return "Mouse ⦿";
    // The %@ slot takes the mouse button name or number. The result is, for example, "Mouse 4".
    case Phrase::hotkeyMouseButton: return "Mouse %@";
    // The keys named Command and Option are shown as Super and Alt. Each side of a modifier has
    // its own case, so left and right can be told apart in the key labels.
    case Phrase::modifierLeftCommand: return "Super sinistro";
    case Phrase::modifierRightCommand: return "Super destro";
    case Phrase::modifierLeftOption: return "Alt sinistro";
    case Phrase::modifierRightOption: return "Alt destro";
    case Phrase::modifierLeftControl: return "Ctrl sinistro";
    case Phrase::modifierRightControl: return "Ctrl destro";
    // Shift is shown with the Italian key name "Maiusc", followed by the side.
    case Phrase::modifierLeftShift: return "Maiusc sinistro";
    case Phrase::modifierRightShift: return "Maiusc destro";
    // The mode names are infinitives ("Tenere premuto", "Premere"), while their hints below use
    // formal imperatives. This keeps the short labels neutral and the explanations addressed to
    // the user.
    case Phrase::hotkeyModeHold: return "Tenere premuto";
    case Phrase::hotkeyModeToggle: return "Premere";
    // Each mode hint describes the whole cycle in two short sentences: how recording starts and
    // when the text arrives.
    case Phrase::hotkeyModeHoldHint: return "Registra finché il tasto è premuto. Rilasci e il testo arriva";
    case Phrase::hotkeyModeToggleHint: return "Prema per iniziare. Prema di nuovo per incollare";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Solo il percorso del file";
    case Phrase::pasteAttach: return "Allega la schermata";
    // The first paste mode puts only the screenshot path into the text. Its hint gives a terminal
    // as the case where that is all the target can accept.
    case Phrase::pasteOnlyPathHint:
        return "Il testo contiene il percorso della schermata e nient'altro. È ciò che un terminale può "
               "accettare.";
    // The second paste mode sets out the order: the sentence up to the moment of the screenshot,
    // then the image, then the rest. It also states that no path appears in the text.
    case Phrase::pasteAttachHint:
        return "La schermata arriva dove l'ha fatta: prima la frase fino a quel punto, poi la schermata, poi il "
               "resto. Nessun percorso nel testo.";

    // About page and permissions
    case Phrase::aboutTagline:
        // The tagline says that all recognition runs on this computer, which the model hint at
        // onboarding also implies.
        return "Dettatura con le schermate dentro la frase. Tutto il riconoscimento avviene su questo computer.";
    case Phrase::aboutNeedsGroup: return "Di cosa ha bisogno l'app";
    case Phrase::permMicrophone: return "Microfono";
    // "Senza," refers back to the permission named just above it. Each "Why" text therefore only
    // makes sense when shown next to its own permission name.
    case Phrase::permMicrophoneWhy: return "Senza, il sistema consegna solo silenzio e la trascrizione resta vuota.";
    case Phrase::permAccessibility: return "Immissione simulata";
    case Phrase::permAccessibilityWhy:
        // Without simulated input, this text says, the result goes only to the clipboard. That is
        // the same fallback that the toasts and error texts below report.
        return "Senza, il testo non può raggiungere la finestra attiva e va solo negli appunti.";
    case Phrase::permOpenSystemSettings: return "Apri le impostazioni del desktop";
    case Phrase::permAllow: return "Consenti";
    // "concesso" is lowercase and masculine. It reads as a status word placed after a permission
    // name, not as a sentence.
    case Phrase::permGranted: return "concesso";
    // This text and the next cover two different microphone failures. In the first the sound
    // server has no input source at all; in the second an input exists but delivers silence. Both
    // send the user to the desktop audio settings.
    case Phrase::permMicrophoneNoSource:
        return "Il server audio non ha nessuna sorgente di ingresso. Colleghi un microfono o attivi un ingresso nelle "
               "impostazioni audio del desktop (o in pavucontrol).";
    case Phrase::permMicrophoneSilent:
        return "L'ingresso consegna solo silenzio: è disattivato o non è quello giusto. Riattivi l'audio o scelga il "
               "microfono nelle impostazioni audio del desktop (o in pavucontrol).";
    case Phrase::permCheckAgain: return "Verifica di nuovo";
    // This message covers the case with no X11 display. The next one covers an X server that lacks
    // the XTEST extension. Each names a different step for the user to take.
    case Phrase::permPasteNoDisplay:
        return "Questa sessione non ha un display X11, quindi il tasto per incollare non può essere inviato. Acceda a "
               "una sessione X11 o attivi XWayland nella sessione Wayland.";
    case Phrase::permPasteNoXTest:
        return "Al server X manca l'estensione XTEST, che invia il tasto per incollare. Attivi XTEST nella "
               "configurazione del server X.";
    case Phrase::aboutNoPromptGroup: return "Se la richiesta non compare mai";
    case Phrase::aboutApplyGranted: return "Applica i permessi concessi";
    // The hint explains that the app looks for ways to hear the shortcut and write text only at
    // start-up, so a restart is needed after settings change. It adds that a new group membership
    // takes effect only after logging in again.
    case Phrase::aboutApplyGrantedHint:
        return "All'avvio l'app cerca come sentire la scorciatoia e scrivere il testo: la riavvii dopo aver cambiato "
               "le impostazioni del desktop. L'appartenenza a un nuovo gruppo vale solo dopo un nuovo accesso.";
    case Phrase::aboutRelaunch: return "Riavvia";
    case Phrase::aboutMicNote:
        // The product name macro appears twice in this literal, joined on both sides by adjacent
        // literals. Every piece between them has to keep its edge spaces.
        return "Se " QUENDEL_PRODUCT_NAME " sente solo silenzio, apra le impostazioni audio del desktop (o "
               "pavucontrol) e controlli che sia scelto l'ingresso giusto, che non sia silenziato e che la "
               "registrazione di " QUENDEL_PRODUCT_NAME " non sia silenziata.";
    case Phrase::aboutLanguageGroup: return "Lingua dell'app";
    case Phrase::aboutInterfaceLanguage: return "Lingua dell'interfaccia";
    case Phrase::aboutInterfaceLanguageHint:
        // «Modelli» quotes the navModels label. The spoken language is set on that page,
        // separately from the interface language.
        return "La lingua in cui parla si imposta a parte, nella pagina «Modelli»";
    case Phrase::aboutFoldersGroup: return "Cartelle e dati";
    case Phrase::aboutShotFolder: return "Cartella delle schermate";
    case Phrase::aboutShotFolderNote:
        // The note tells the user that new screenshots in this folder enter the text. It also asks
        // the user to point their screenshot tool at this folder.
        return "Le nuove schermate in questa cartella entrano nel testo: imposti il suo strumento per le schermate "
               "perché salvi qui";
    case Phrase::aboutHistoryList: return "Elenco delle dettature";
    // This hint goes with aboutHistoryList. It says that screenshot files stay where they are, so
    // clearing the list does not delete them.
    case Phrase::aboutHistoryListHint: return "I file delle schermate restano dove sono";
    case Phrase::aboutClear: return "Svuota";
    case Phrase::pathRowShow: return "Mostra";

    // Desktop session
    case Phrase::settingsSession: return "Sessione del desktop";
    case Phrase::roadHotkey: return "Scorciatoia";
    case Phrase::roadTextDelivery: return "Incolla del testo";
    case Phrase::roadClipboard: return "Appunti";
    // The two %@ slots take a label and a value in that order. If filled with the roadHotkey text
    // and the roadX11Hotkeys text, the line reads "Scorciatoia: cattura dei tasti X11".
    case Phrase::roadLine: return "%@: %@";
    // The road values start in lowercase because they are meant for the second slot of roadLine,
    // after the colon. "nessuno" is the value shown when there is nothing to report.
    case Phrase::roadNone: return "nessuno";
    case Phrase::roadX11Hotkeys: return "cattura dei tasti X11";
    case Phrase::roadPortalShortcuts: return "portale del desktop (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "servizio scorciatoie di KDE";
    // The command in parentheses is plain display text. Nothing here runs it. If the real
    // command-line flag changes, this text has to be edited by hand.
    case Phrase::roadDesktopCommand: return "scorciatoia personalizzata del desktop (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "input simulato di KWin";
    case Phrase::roadDesktopCommandSteps:
        // This is one long literal. The quotation marks around the first %@ are escaped as \" so
        // that they stay inside the string. The two slots are filled in order, first the command
        // and then the keys. The closing parenthesis explains that toggle mode is used because
        // GNOME does not report when the key is released.
        return "GNOME esegue il tasto rapido come scorciatoia personalizzata: apri Impostazioni, Tastiera, Visualizza e personalizza scorciatoie, Scorciatoie personalizzate e aggiungine una con il comando \"%@\" e i tasti %@. Avvia e ferma la dettatura (modalità tocco: GNOME non segnala il rilascio del tasto).";
    case Phrase::roadDesktopShortcutSetUp: return "Configura in GNOME";
    // The GNOME shortcut state texts come in three forms: not yet set up, set up, and refused.
    // This is the lowercase one, suited to follow a label.
    case Phrase::roadDesktopShortcutNotSetUp: return "non ancora configurata nelle scorciatoie da tastiera di GNOME";
    case Phrase::roadDesktopShortcutFailed: return "GNOME non ha accettato la scorciatoia";
    case Phrase::roadSwayBindings: return "scorciatoie da tastiera di sway";
    case Phrase::roadSwayBindsHotkey:
        // The %@ slot takes the shortcut that the sway configuration already binds. The message
        // then offers two ways out: pick another shortcut, or remove that binding from the sway
        // configuration.
        return "la configurazione di sway assegna già %@, quindi la scorciatoia resta a sway: ne scelga un'altra, o tolga quell'assegnazione dalla configurazione di sway";
    case Phrase::roadSwayConfigUnreadable:
        // The %@ slot takes the reason the sway configuration could not be read in full. The text
        // explains that, for this reason, no binding is made there.
        return "la configurazione di sway non si può leggere per intero (%@), e una scorciatoia assegnata in sway potrebbe sostituire una delle sue assegnazioni, quindi lì non ne viene assegnata nessuna";
    case Phrase::roadDesktopCommandBusy:
        // This message covers a press that arrives while the previous dictation is still being
        // transcribed. It asks the user to press again once that work has finished.
        return "L'ultima dettatura è ancora in trascrizione: premi di nuovo la scorciatoia quando è finita";
    case Phrase::roadInputDevices: return "dispositivi di input (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "portale del desktop (RemoteDesktop)";
    // Each text-delivery path is described by what it uses, such as a virtual keyboard,
    // /dev/uinput or XTEST. That way the session line shows which path is active.
    case Phrase::roadVirtualKeyboard: return "tastiera virtuale Wayland";
    case Phrase::roadUinput: return "dispositivo tastiera virtuale (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "appunti X11";
    case Phrase::roadDataControl: return "controllo dati Wayland (data control)";
    // The parenthesis states the limit of this clipboard path: it works only while one of the
    // app's windows has focus.
    case Phrase::roadWaylandClipboard: return "appunti Wayland (finché una finestra dell'app ha il focus)";
    // The %@ slot takes the key combination that the desktop actually assigned, which may not be
    // the one that was requested.
    case Phrase::roadBound: return "il desktop ha assegnato %@";
    case Phrase::roadAwaitingConfirmation: return "conferma la scorciatoia nella finestra del desktop";
    case Phrase::roadBindCancelled: return "la finestra del desktop è stata chiusa senza assegnarla";
    case Phrase::roadBindDenied: return "il desktop ha rifiutato la scorciatoia";
    case Phrase::roadHotkeyNoRoad:
        // "$USER" and the sudo command are literal text shown to the user. Nothing expands or runs
        // them here. The user is told to log in again afterwards.
        return "In questa sessione Wayland le scorciatoie globali non funzionano. Entra nel gruppo input (sudo "
               "usermod -aG input $USER) e accedi di nuovo.";
    case Phrase::roadHotkeyKeysOnly:
        // This explains that the desktop shortcuts portal accepts only key combinations. A lone
        // modifier or a mouse button needs the input group and a fresh login.
        return "Il portale delle scorciatoie del desktop accetta solo combinazioni di tasti. Un modificatore da solo o un tasto "
               "del mouse richiede il gruppo input (sudo usermod -aG input $USER) e un nuovo accesso.";
    case Phrase::permPasteNoWaylandRoad:
        return "Questa sessione Wayland non offre modo di digitare la scorciatoia per incollare. Installa il portale "
               "del tuo desktop (xdg-desktop-portal-gnome o xdg-desktop-portal-kde) e accedi di nuovo.";
    case Phrase::permPasteAnswerDialog:
        return "Il desktop chiede in una finestra di dialogo se " QUENDEL_PRODUCT_NAME " può scrivere in altre finestre: consentilo lì.";
    case Phrase::permPasteDeclined:
        // «Consenti» and «Immissione simulata» quote the permAllow and permAccessibility labels.
        // They must change together with those labels.
        return "La finestra di dialogo del desktop non ha consentito a " QUENDEL_PRODUCT_NAME " di scrivere in altre finestre. Perché te lo chieda di nuovo, premi «Consenti» accanto a «Immissione simulata».";

    // History page and its summary
    case Phrase::historyToday: return "Oggi";
    case Phrase::historyShowMore: return "Mostra altro";
    case Phrase::historyYesterday: return "Ieri";
    // "7 giorni", "Oggi", "Ieri" and "Sempre" are labels for history time ranges. Each is a single
    // word or a short phrase with no placeholder.
    case Phrase::historyWeek: return "7 giorni";
    case Phrase::historyAllTime: return "Sempre";
    case Phrase::historySearch: return "Cerca nel testo";
    case Phrase::historyClear: return "Svuota la cronologia";
    // The %@ slot sits inside guillemets and takes the search text. The result is, for example,
    // "Nessun risultato per «rebase»".
    case Phrase::historyNothingFound: return "Nessun risultato per «%@»";
    case Phrase::historyEmptyTitle: return "Ancora nessuna dettatura";
    // These are fragments, not sentences. One of "Tenga premuto" or "Prema" is chosen by key mode,
    // and "e parli." closes the sentence with its period. Joined around a key name they give, for
    // example, "Tenga premuto F5 e parli."
    case Phrase::historyEmptyHold: return "Tenga premuto";
    case Phrase::historyEmptyTap: return "Prema";
    case Phrase::historyEmptyAndSpeak: return "e parli.";
    case Phrase::historyEmptySetHotkey:
        // "la pagina Impostazioni" refers to the navSettings label, so it should follow any change
        // to that label.
        return "Per dettare, imposti prima una scorciatoia: la pagina Impostazioni spiega come.";
    case Phrase::historyEmptyShots:
        // The %@ slot takes the screenshot folder. The sentence says the path of each screenshot
        // lands in the text exactly where the screenshot was taken.
        return "Faccia una schermata con Stamp strada facendo (salvata in %@), e il suo percorso finisce nel testo "
               "esattamente dove l'ha fatta.";
    case Phrase::historyCopy: return "Copia";
    case Phrase::historyRemove: return "Togli dall'elenco";
    case Phrase::historyRevealInFolder: return "Mostra nella cartella: %@";
    // The %d slot takes the number of days shown. With 30, the text reads "Dettature degli ultimi
    // 30 giorni, oggi a destra".
    case Phrase::historyActivityHelp: return "Dettature degli ultimi %d giorni, oggi a destra";
    case Phrase::statCharacters: return "caratteri";
    // statMinutesSaved is the same wording as countMinuteSavedFew below, but it is a separate key,
    // so the two can drift apart if only one is edited.
    case Phrase::statMinutesSaved: return "minuti risparmiati";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dettatura";
    // Italian has only a singular and a plural here, so each Few form and its Many form are the
    // same word. Only the One form differs, as in "dettatura" against "dettature".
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
    // The saved-minutes count puts the participle inside the counted text, so the participle has
    // to agree in number with the noun: "minuto risparmiato" for one, "minuti risparmiati" for
    // more than one.
    case Phrase::countMinuteSavedOne: return "minuto risparmiato";
    case Phrase::countMinuteSavedFew: return "minuti risparmiati";

    // Models page
    case Phrase::modelsSpeechGroup: return "Lingua parlata";
    case Phrase::modelsSpeechQuestion: return "In che lingua parla";
    // The hint warns that picking a spoken language removes from the list the models that do not
    // know it. This matches modelsForeignCount further down.
    case Phrase::modelsSpeechHint: return "I modelli che non la conoscono escono dall'elenco";
    case Phrase::modelsDetectLanguage: return "Lasciare che la riconosca da sé";
    case Phrase::modelsRunningGroup: return "In uso ora";
    case Phrase::modelsChosenGroup: return "Modello scelto";
    case Phrase::modelsOthersGroup: return "Altri modelli";
    // The %d slot takes the number of other models. The result is, for example, "Altri modelli,
    // 12".
    case Phrase::modelsOthersGroupCount: return "Altri modelli, %d";
    case Phrase::modelsSearch: return "Cerca un modello";
    case Phrase::modelsForeignTitle: return "Modelli per altre lingue";
    case Phrase::modelsForeignAllFit: return "Tutti i modelli dell'elenco conoscono la lingua scelta";
    // The %d slot takes how many models are set aside for other languages. The sentence explains
    // that they cannot be chosen while another language is selected.
    case Phrase::modelsForeignCount: return "Sono %d e non si possono scegliere finché parla un'altra lingua";
    case Phrase::modelsFilesGroup: return "Dove stanno i file";
    case Phrase::modelsFolder: return "Cartella dei modelli";
    case Phrase::modelsFolderNote: return "Una volta scaricati funzionano offline";
    case Phrase::modelsBarsNote:
        // The note sets out the bar legend: dark bars were measured, light bars marked «~» are
        // estimates, and the two kinds are not comparable. modelsScoreEstimate and the two scores
        // texts should stay consistent with it.
        return "Una barra scura significa che il valore è stato misurato su un corpus russo. Una barra chiara "
               "con «~» è una stima tratta dalla descrizione del modello: le due non si possono confrontare, "
               "perché sono state ottenute in modi diversi.";
    case Phrase::modelsTimingsNote:
        // The note ties word timings to placement. With timings a screenshot path goes inside the
        // sentence; without them the insertions go at the end. The tags modelsAtEndTag and
        // modelsNoTimingsTag use the same idea.
        return "Con un modello che fornisce i tempi delle parole, il percorso di una schermata finisce dentro "
               "la frase, dove l'ha fatta. Con uno segnato «senza tempi» gli inserimenti vengono invece "
               "aggiunti in fondo. Il testo in sé non ne risente.";
    // The %d slot takes how many models are on disk. The result is, for example, "3 su disco".
    case Phrase::modelsOnDiskTag: return "%d su disco";
    case Phrase::modelsAtEndTag: return "in fondo";
    case Phrase::modelsAtEndHelp:
        return "Nessun tempo delle parole: gli inserimenti vengono aggiunti in fondo al testo";
    case Phrase::modelsInstalledHelp: return "Scaricato, sul disco";
    case Phrase::modelsNotInstalledHelp: return "Non ancora scaricato";
    case Phrase::modelsLanguageUnsupportedTag: return "lingua non supportata";
    case Phrase::modelsStop: return "Ferma";
    case Phrase::modelsDownload: return "Scarica";
    case Phrase::modelsChoose: return "Scegli";
    case Phrase::modelsDownloadFailed: return "Download non riuscito";
    case Phrase::modelsTryAgain: return "Riprova";
    case Phrase::modelsDismiss: return "Nascondi";
    // The %@ slot takes a description of the current hardware. The chipIntel text is a generic
    // phrase that fits this slot.
    case Phrase::modelsChipHelp: return "Questa build è compilata per hardware più recente. Qui c'è %@.";
    case Phrase::modelsDeleteFromDisk: return "Elimina dal disco";
    case Phrase::modelsShowInFolder: return "Mostra nella cartella";
    case Phrase::modelsAccuracy: return "precisione";
    case Phrase::modelsSpeed: return "velocità";
    case Phrase::modelsScoresMeasured: return "Misurato su un corpus russo, vedi docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Stimato dalla descrizione del modello, mai misurato sul russo";
    // The %@ slot takes a score value, which is then marked as an estimate. The result is, for
    // example, "90%, stima".
    case Phrase::modelsScoreEstimate: return "%@, stima";
    case Phrase::modelsNoTimingsTag: return "senza tempi, inserimenti in fondo";
    case Phrase::modelsNotDownloadedTag: return "non scaricato";
    // The "%d%%" pattern is the same as in the status lines: with 37 the text shows "Scarico,
    // 37%".
    case Phrase::modelsDownloading: return "Scarico, %d%%";
    // The tilde is literal and marks the size as approximate. The %d slot takes megabytes, for
    // example "~630 MB".
    case Phrase::modelsApproximateSize: return "~%d MB";
    // The %d slot takes a generation number. The result is, for example, "serve la generazione 2 o
    // successiva".
    case Phrase::modelsNeedsChip: return "serve la generazione %d o successiva";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "il processore di questo computer";
    case Phrase::familyOther: return "Gli altri";
    // The family maker lines each pair a publisher with one distinguishing trait in a single short
    // clause.
    case Phrase::familyParakeetMaker: return "NVIDIA, veloci e con i tempi delle parole";
    case Phrase::familyGigaAMMaker: return "Sber, solo russo, ma con la punteggiatura";
    case Phrase::familyNemotronMaker: return "NVIDIA, in streaming";
    case Phrase::familyWhisperMaker: return "OpenAI, i più noti, da 75 MB a 3 GB";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // The language group labels state a count of languages, or one language name in lowercase.
    // langsAsian is a list of short language codes, not Italian words.
    case Phrase::langs25: return "25 lingue";
    case Phrase::langs99: return "99 lingue";
    case Phrase::langs14: return "14 lingue";
    case Phrase::langs8AndRussian: return "8 lingue più il russo";
    case Phrase::langsRussian: return "russo";
    case Phrase::langsEnglish: return "inglese";
    case Phrase::langsJapanese: return "giapponese";
    case Phrase::langsChinese: return "cinese";
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, compresso";
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, encoder ricostruito";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, russo";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, compresso";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, compresso";
    case Phrase::modelV3Summary: return "La scelta predefinita: 25 lingue europee, russo compreso.";
    case Phrase::modelV3Strength: return "Il miglior equilibrio tra precisione e velocità";
    case Phrase::modelGigaAMSummary:
        return "Il modello russo di Sber. Conosce il russo e nient'altro, e scrive le parole inglesi in "
               "cirillico. Mette da solo punteggiatura e maiuscole.";
    case Phrase::modelGigaAMStrength: return "Parlato russo con punteggiatura";
    case Phrase::modelNemotronMultilingualSummary:
        return "Un modello in streaming: elabora il parlato mentre arriva anziché in un solo blocco alla fine. "
               "Capisce il russo, anche se la sua scheda non lo dichiara.";
    case Phrase::modelNemotronMultilingualStrength: return "Un'alternativa a v3 per il russo";
    case Phrase::modelUnifiedSummary:
        return "Mette da solo punteggiatura e maiuscole. Solo inglese, ma il più preciso che ci sia.";
    case Phrase::modelUnifiedStrength: return "Il più preciso in inglese";
    case Phrase::modelV2Summary:
        return "La generazione precedente. Più precisa in inglese, e non conosce altre lingue.";
    case Phrase::modelV2Strength: return "Precisione in inglese";
    case Phrase::modelNemotronEnglishSummary:
        return "Inglese in streaming: la stessa architettura della versione multilingue, con il vocabolario di "
               "una sola lingua, ed è questo che la rende più veloce.";
    case Phrase::modelNemotronEnglishStrength: return "Inglese in streaming";
    case Phrase::modelTdtCtc110mSummary: return "Sei volte più piccolo e decisamente più veloce, ma solo inglese.";
    case Phrase::modelTdtCtc110mStrength: return "Il più veloce e il più leggero";
    case Phrase::modelEouSummary:
        return "Cinque volte più leggero di qualsiasi modello da 0.6B, e sente da solo dove finisce una frase. "
               "Il vocabolario è piccolo, quindi inciampa più spesso sulle parole insolite.";
    case Phrase::modelEouStrength: return "Il modello più leggero con i tempi delle parole";
    case Phrase::modelTdtJaSummary: return "Un modello dedicato al giapponese.";
    case Phrase::modelTdtJaStrength: return "Parlato giapponese";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "La versione turbo di large-v3: un decoder quattro volte più snello, quasi la stessa precisione "
               "e decisamente più veloce. La scelta sensata tra i Whisper grandi.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "Il miglior rapporto qualità-prezzo tra i Whisper grandi";
    case Phrase::modelWhisperTurboCompactSummary:
        // The summary gives the size reduction as concrete figures: 630 MB instead of 1550, which
        // is about a third, with the same 99 languages.
        return "Lo stesso turbo, ridotto a un terzo: 630 MB invece di 1550, con le stesse 99 lingue e gli "
               "stessi tempi delle parole. Sbaglia un po' più spesso su parole rare e nomi.";
    case Phrase::modelWhisperTurboCompactStrength: return "Il miglior equilibrio tra i Whisper grandi";
    case Phrase::modelWhisperTurboANESummary:
        return "Lo stesso turbo con un encoder ricostruito. Gira sul processore di questo computer ed è il Whisper "
               "grande più veloce qui.";
    case Phrase::modelWhisperTurboANEStrength: return "Il Whisper grande più veloce";
    case Phrase::modelWhisperLargeV3Summary:
        return "Il Whisper più preciso e il più pesante: circa 3 GB su disco. Parecchie volte più lento di "
               "Parakeet, ma regge meglio il rumore e gli accenti.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper alla massima precisione";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, affinato sul parlato russo: decisamente più sicuro su termini e nomi. L'ha realizzato "
               "una terza parte e non Zezovuv, e non possiamo verificarne la qualità da soli, quindi è per chi "
               "vuole confrontare di persona.";
    case Phrase::modelWhisperRussianStrength: return "Ottimizzato per il parlato russo";
    case Phrase::modelWhisperLargeV3CompactSummary:
        // The figures show the same reduction to a third, 950 MB instead of 2950. The strength
        // line that follows refers to the three gigabytes left out.
        return "Il Whisper più preciso ridotto a un terzo: 950 MB invece di 2950, con le stesse lingue e i tempi "
               "delle parole. Funziona su qualsiasi computer.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "La precisione di large-v3 senza i tre gigabyte";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "La generazione precedente del Whisper grande, compressa: 950 MB invece di 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Un modello collaudato senza i tre gigabyte";
    case Phrase::modelWhisperLargeV2Summary:
        return "La generazione precedente del Whisper grande. Un po' più debole di v3 sul russo, e su alcune "
               "lingue ancora il più stabile dei due.";
    case Phrase::modelWhisperLargeV2Strength: return "Un modello grande collaudato";
    case Phrase::modelWhisperMediumSummary:
        return "Il centro della gamma: metà del peso di large, decisamente più veloce, e conosce il russo.";
    case Phrase::modelWhisperMediumStrength: return "Il compromesso all'interno di Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "La prima taglia di Whisper in cui il russo suona dignitoso e non c'è quasi da aspettare.";
    case Phrase::modelWhisperSmallStrength: return "Un Whisper multilingue leggero";
    case Phrase::modelWhisperBaseSummary:
        return "Un modello molto piccolo. Sul russo confonde le desinenze e le parole rare, in compenso occupa "
               "meno di 150 MB.";
    case Phrase::modelWhisperBaseStrength: return "Il più leggero dei modelli multilingue";
    case Phrase::modelWhisperTinySummary:
        return "Il più veloce e il meno preciso. Utile per verificare che tutto funzioni, non per dettare sul "
               "serio.";
    case Phrase::modelWhisperTinyStrength: return "Velocità a ogni costo";
    case Phrase::modelWhisperMediumEnSummary:
        return "Lo stesso medium, addestrato solo sull'inglese. Non conosce affatto il russo: nel suo "
               "vocabolario non ci sono token di lingua.";
    case Phrase::modelWhisperMediumEnStrength: return "Inglese in taglia media";
    case Phrase::modelWhisperSmallEnSummary:
        return "La versione inglese di small: lo stesso peso, con tutto il vocabolario dedicato a una sola "
               "lingua.";
    case Phrase::modelWhisperSmallEnStrength: return "Inglese senza peso superfluo";
    case Phrase::modelWhisperBaseEnSummary:
        return "La versione inglese di base. In inglese è nettamente più precisa di quella multilingue.";
    case Phrase::modelWhisperBaseEnStrength: return "Inglese leggero";
    case Phrase::modelWhisperTinyEnSummary:
        return "La versione inglese di tiny. La più piccola di tutte, e sbaglia di conseguenza.";
    case Phrase::modelWhisperTinyEnStrength: return "Il Whisper più leggero che esista";
    case Phrase::modelCanarySummary:
        // The summary explains that the port gives no word timings, so insertions go to the end of
        // the text. This matches modelsTimingsNote.
        return "Un grande modello NVIDIA per 25 lingue, con punteggiatura. Il port non fornisce i tempi delle "
               "parole, quindi gli inserimenti vanno in fondo al testo.";
    case Phrase::modelCanaryStrength: return "Precisione sulle frasi lunghe";
    case Phrase::modelSenseVoiceSummary:
        return "Un solo passaggio sull'audio invece di una decodifica parola per parola, ed è questo che lo "
               "rende così veloce. Solido su cinese, inglese, giapponese e coreano.";
    case Phrase::modelSenseVoiceStrength: return "Velocità sulle lingue asiatiche";
    case Phrase::modelParaformerSummary: return "Un modello dedicato al cinese, leggero e preciso.";
    case Phrase::modelParaformerStrength: return "Parlato cinese";
    case Phrase::modelCohereSummary:
        return "Il modello più pesante e più lento qui: circa 2 GB su disco e all'incirca due volte più veloce "
               "del tempo reale. Non conosce il russo.";
    case Phrase::modelCohereStrength: return "Punteggiatura in 14 lingue";

    // Term dictionary page
    case Phrase::termsExplanation:
        // The example terms in this text match the placeholder termsHeardPlaceholder. The text
        // also states the order: replacement happens before screenshot paths enter the text.
        return "Lei dice «use effect», «git rebase», «pull request», e il modello scrive ciò che ha sentito. Il "
               "dizionario riporta quelle parole al codice: useEffect, git rebase, pull request. La "
               "sostituzione avviene parola per parola, prima che i percorsi delle schermate entrino nel testo, "
               "così le schermate restano esattamente dove le ha fatte.";
    case Phrase::termsReplaceGroup: return "Sostituzione";
    case Phrase::termsFixTerms: return "Correggi i termini";
    case Phrase::termsOffHint: return "Il testo passa così come l'ha sentito il modello";
    case Phrase::termsNoneEnabled: return "Nessun termine è attivo, quindi non cambia nulla";
    case Phrase::termsInUse: return "%@ in uso";
    case Phrase::termsNewGroup: return "Nuovo termine";
    // The placeholder is an example of a heard phrase and is not translated. It matches the first
    // example in termsExplanation.
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Aggiungi";
    case Phrase::termsSearch: return "Cerca un termine";
    case Phrase::termsListGroup: return "Termini";
    // The %d slot takes the number of terms. The result is, for example, "Termini, 40".
    case Phrase::termsListGroupCount: return "Termini, %d";
    // The two %d slots are filled in order, the matches first and then the total. With 3 and 12
    // the text reads "Trovati 3 su 12".
    case Phrase::termsFoundOf: return "Trovati %d su %d";
    case Phrase::termsEmptyDictionary: return "Il dizionario è vuoto";
    case Phrase::termsNothingFound: return "Nessun risultato";
    case Phrase::termsEmptyDictionaryDetail:
        return "Aggiunga sopra un termine suo, oppure ripristini il set fornito con l'app";
    case Phrase::termsNothingFoundDetail:
        return "La ricerca copre entrambi i lati di una voce: ciò che è stato sentito e ciò che viene scritto";
    case Phrase::termsFooterRules:
        // The footer states the matching rules shown to the user: case does not matter, the
        // longest entry wins, and terms are written exactly as set. If the matching code ever
        // behaves differently, this text has to change with it.
        return "Nel confronto maiuscole e minuscole non contano, e la punteggiatura accanto a una parola resta "
               "com'è. Se più voci corrispondono, vince la più lunga, così un termine di due parole non viene "
               "mai sostituito una parola alla volta. Un termine si scrive esattamente come l'ha impostato: "
               "useEffect resta useEffect anche a inizio frase.";
    case Phrase::termsFooterForms:
        return "Le voci vengono confrontate così come sono scritte. Una parola che il modello ha sentito in "
               "un'altra forma non verrà riconosciuta: aggiunga quella forma in una riga a parte.";
    case Phrase::termsRestoreDefaults: return "Ripristina il set predefinito";
    case Phrase::termsRestoreWarning: return "Le sue voci andranno perse";
    case Phrase::termsEnableEntry: return "Attiva questa voce";
    case Phrase::termsDisableEntry: return "Disattiva questa voce";
    case Phrase::termsDeleteEntry: return "Elimina la voce";
    // "sua" is feminine to agree with "voce", marking an entry the user added.
    case Phrase::termsOwnTag: return "sua";
    case Phrase::termsEnable: return "Attiva";
    case Phrase::termsDisable: return "Disattiva";
    case Phrase::termsDelete: return "Elimina";

    // Agent page
    case Phrase::agentHeading: return "Correggere ciò che ha dettato";
    case Phrase::agentExplanation:
        return "Il dizionario corregge ciò che contiene. Al resto pensa un agente: i nomi del suo progetto, le "
               "forme delle parole, i termini che non sono in nessun elenco. Funziona tramite il Claude Code o "
               "il Codex che ha già installato, con il suo abbonamento.";
    // The privacy text says that screenshots and copied text are replaced by placeholders before
    // anything reaches the agent, and that the paths are put back afterwards.
    case Phrase::agentPrivacy:
        return "Le schermate e il testo copiato non vengono mai mostrati all'agente: al loro posto partono dei "
               "segnaposto, e i percorsi vengono rimessi qui dopo.";
    case Phrase::agentEnable: return "Correggi il testo";
    case Phrase::agentAvailable: return "Aggiunge qualche secondo a ogni dettatura";
    // The %@ slot sits inside guillemets and takes the name of the tool. The result is, for
    // example, "«tool» non trovato su questo computer".
    case Phrase::agentNotFound: return "«%@» non trovato su questo computer";
    case Phrase::agentTool: return "Con";
    case Phrase::agentModel: return "Modello";
    case Phrase::agentModelAsConfigured: return "Come è configurato lo strumento";
    // This is the same text as agentModelAsConfigured with a %@ slot added for the model name, so
    // it needs one string argument.
    case Phrase::agentModelAsConfiguredNamed: return "Come è configurato lo strumento: %@";
    case Phrase::agentModelAliasHint: return "Sempre la versione corrente";
    case Phrase::agentModelToolDecides: return "Decide lo strumento";
    case Phrase::agentModelUnknown:
        return "Lo strumento non ha annotato cosa usa di default. L'elenco viene dallo strumento stesso; si può "
               "digitare qualsiasi altro nome.";
    case Phrase::agentFoundAt: return "Trovato: %@";
    case Phrase::agentTimeout: return "Attendere al massimo";
    // The %d slot takes seconds, for example "20 s, poi il testo entra così com'è".
    // errorPolishTimedOut uses the same unit.
    case Phrase::agentTimeoutHint: return "%d s, poi il testo entra così com'è";
    case Phrase::agentModesTitle: return "Cosa fare della dettatura";
    case Phrase::agentChecking: return "Controllo...";
    case Phrase::agentCheck: return "Controlla «%@»";
    case Phrase::agentSample:
        // The sample is a raw dictation shown as example input. The bracketed mark stands where a
        // screenshot would be, matching the placeholders described in agentPrivacy. Keep the mark
        // as it is.
        return "guarda la schermata ⟦1⟧ lo use effect scatta a ogni render perché l'array delle dipendenze è "
               "vuoto";
    // This is a sample file path for display only. No file is read at this path here.
    case Phrase::agentSampleShotName: return "/Users/utente/Istantanea schermo.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Come dettato";
    // Polish modes come as title and summary pairs. Each summary tells what the mode keeps and
    // what it changes.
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
    // The English mode summary promises that identifiers and commands stay as they are.
    case Phrase::polishEnglishSummary: return "Una traduzione, identificatori e comandi restano come sono";

    // Panel page
    case Phrase::panelPlacementGroup: return "Posizione";
    case Phrase::panelAppearanceGroup: return "Aspetto";
    case Phrase::panelWhere: return "Dove sta il pannello";
    case Phrase::panelDragNote: return "Il pannello compare su uno schermo oscurato, pronto da trascinare.";
    case Phrase::panelDragNoteDesktopPlaces:
        // This is the panel placement note for desktops that place windows themselves. The panel
        // is said to appear on a screen of its own rather than over a dimmed one, and the desktop
        // decides where its window shows.
        return "Il pannello compare su uno schermo tutto suo, non sopra uno oscurato, pronto da trascinare: un bordo gli dà la forma di barra o di colonna. Dove si mostra la sua finestra lo decide il desktop.";
    case Phrase::panelArrange: return "Sistema";
    case Phrase::panelResetTitle: return "Rimetterlo a posto";
    case Phrase::panelResetHint: return "Se è finito dove non dovrebbe";
    case Phrase::panelReset: return "Ripristina";
    case Phrase::panelShow: return "Mostralo";
    case Phrase::panelShowHint: return "Una barra sopra le finestre mentre è in corso una dettatura";
    case Phrase::panelSize: return "Dimensione";
    case Phrase::panelOpacity: return "Opacità";
    case Phrase::panelOpaque: return "Opaco";
    case Phrase::panelTheme: return "Tema";
    // "%d%%" formats a percentage with no other text. For example, 80 becomes "80%" under
    // printf-style formatting.
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "Lungo il bordo inferiore";
    case Phrase::anchorLeft: return "Contro il bordo sinistro";
    case Phrase::anchorRight: return "Contro il bordo destro";
    case Phrase::anchorFree: return "Ovunque";
    case Phrase::anchorHintBottom: return "Disteso come una barra lungo il bordo inferiore";
    case Phrase::anchorHintLeft: return "In piedi come una colonna contro il bordo sinistro";
    case Phrase::anchorHintRight: return "In piedi come una colonna contro il bordo destro";
    case Phrase::anchorHintFree: return "Resta dove è stato lasciato";
    // The two hints for desktop-placed windows give only the shape, bar or column, because there
    // the desktop chooses the position.
    case Phrase::anchorHintBarDesktopPlaces: return "Una barra, dove il desktop mette la sua finestra";
    case Phrase::anchorHintColumnDesktopPlaces: return "Una colonna, dove il desktop mette la sua finestra";

    // Panel themes
    case Phrase::themeDark: return "Scuro";
    case Phrase::themeLight: return "Chiaro";
    case Phrase::themeSystem: return "Come il sistema";
    case Phrase::themeTerminal: return "Terminale";
    case Phrase::themeCyber: return "Cyber";
    case Phrase::themeRetro: return "Retrò";

    // Placement mode
    case Phrase::placeDragTitle: return "Trascini il pannello con il mouse";
    // The placement states mirror the anchor hints with the same words, so the drag mode and the
    // settings describe a position in the same way.
    case Phrase::placeStateBottom: return "Al bordo inferiore, disteso come una barra";
    case Phrase::placeStateLeft: return "Al bordo sinistro, in piedi come una colonna";
    case Phrase::placeStateRight: return "Al bordo destro, in piedi come una colonna";
    case Phrase::placeStateFree: return "Libero, si aggancerà a un bordo";
    case Phrase::placeCancel: return "Annulla";
    case Phrase::placeDone: return "Fatto";

    // Floating panel
    case Phrase::pillReady: return "Pronto";
    case Phrase::pillDragMe: return "Trascinami";
    // The %@ slot takes the shortcut for deleting the last screenshot. The result is, for example,
    // "Elimina l'ultima schermata, F6".
    case Phrase::pillDeleteHelp: return "Elimina l'ultima schermata, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "La combinazione è di un'altra app";
    case Phrase::toastMicrophoneSilent:
        return "Dal microfono non arriva niente. Controlli il dispositivo nelle impostazioni";
    case Phrase::toastNoSpeech: return "Nessun parlato riconosciuto";
    case Phrase::toastPreparingModel:
        return "Preparo il modello per questo computer. La prima volta ci vuole un minuto o più.";
    // These toasts put a model name inside guillemets, so the %@ slot should receive the bare name
    // without quotation marks.
    case Phrase::toastModelWrongLanguage: return "«%@» non conosce la lingua scelta";
    case Phrase::toastModelChosen: return "Scelto «%@»";
    case Phrase::toastLanguageChangedModel: return "La lingua è cambiata, ora è scelto «%@»";
    // There are three %@ slots, filled in order: the model that cannot run, the hardware, and the
    // model chosen instead.
    case Phrase::toastModelNeedsNewerChip: return "«%@» non gira con %@, ora è scelto «%@»";
    case Phrase::toastModelReady: return "«%@» è pronto";
    // The %@ slot takes a reason text. The error texts further down (errorNoConnection,
    // errorDiskWrite and others) read as sentences that could fill it.
    case Phrase::toastDownloadFailed: return "Download non riuscito: %@";
    case Phrase::toastDownloadStopped: return "Download interrotto";
    case Phrase::toastModelDeleted: return "«%@» eliminato dal disco";
    case Phrase::toastDeleteFailed: return "Eliminazione non riuscita: %@";
    case Phrase::toastCopiedToClipboard: return "Copiato negli appunti";
    case Phrase::toastClipboardNoShots:
        // This toast and the next one both start by saying the text is in the clipboard, and then
        // give the specific reason it was not pasted.
        return "Il testo è negli appunti. Le schermate si allegano solo quando l'incolla è automatico";
    case Phrase::toastNeedsAccessibility:
        return "Il testo è negli appunti. Per incollare al posto suo serve l'immissione simulata";
    case Phrase::toastShotTrashed: return "Schermata nel Cestino";
    case Phrase::toastNothingToDelete: return "Non c'è niente da eliminare";
    case Phrase::toastCopied: return "Copiato";
    case Phrase::toastHistoryCleared: return "Elenco svuotato";
    case Phrase::toastTermReplaced: return "«%@» ora è %@";
    case Phrase::toastTermAdded: return "Termine aggiunto";
    case Phrase::toastTermsRestored: return "Il set predefinito è tornato";
    case Phrase::toastPlacementSaved: return "Posizione salvata";
    case Phrase::toastPanelReset: return "Il pannello è tornato al suo posto";
    // The %@ slot takes the reason why the start-at-login setting could not be changed.
    case Phrase::toastLoginItemFailed: return "Non sono riuscito a cambiare l'avvio automatico: %@";
    case Phrase::toastMicrophoneGranted: return "Microfono concesso, può dettare";

    // Input device and failure messages
    case Phrase::inputNotFound: return "non trovato";
    case Phrase::errorNoMicrophoneAccess: return "Nessun accesso al microfono";
    case Phrase::errorRecordingFormat: return "Non sono riuscito a impostare il formato di registrazione";
    // The %d slot takes a numeric code. The result is, for example, "(codice -50)".
    case Phrase::errorPickMicrophone: return "Non sono riuscito a scegliere il microfono (codice %d)";
    case Phrase::errorSoundServerLost:
        return "La connessione al server audio si è interrotta, quindi la registrazione si è fermata. Detti di nuovo";
    case Phrase::errorModelNotLoaded: return "Il modello non è caricato";
    case Phrase::errorNeedsAccessibility: return "Serve l'immissione simulata";
    // The key combination named in this text is Ctrl+V.
    case Phrase::errorCannotSendPaste: return "Non sono riuscito a inviare Ctrl+V";
    case Phrase::errorPasteKeysHeld:
        return "Alcuni tasti erano ancora premuti, quindi il testo non è stato incollato. È negli appunti";
    case Phrase::errorAnswerTypingDialog:
        // The product name macro is joined to the text inside this long single-line literal. The
        // message tells the user that nothing is typed until the dialog is answered and that the
        // text is in the history.
        return "GNOME chiede in una finestra di dialogo se " QUENDEL_PRODUCT_NAME " può scrivere in altre finestre: consentilo lì. Fino ad allora non viene scritto nulla; il testo è nella cronologia.";
    case Phrase::errorPasteNotTaken: return "La finestra non ha accettato l'incolla. Il testo è negli appunti";
    case Phrase::errorPasteNeedsFocusedWindow:
        // "Pannello → Mostralo" quotes the navPanel and panelShow labels. Both must stay in step
        // with those cases.
        return "Non incollato: GNOME lascia leggere gli appunti alle altre finestre solo da una finestra di " QUENDEL_PRODUCT_NAME " con il focus, e nessuna lo aveva. Con il pannello visibile (Pannello → Mostralo) il testo viene incollato; è nella cronologia.";
    case Phrase::errorToolMissing: return "«%@» non trovato. Controlli che sia installato";
    case Phrase::errorPolishTimedOut: return "La correzione non è finita entro %d s";
    case Phrase::errorPolishFailed: return "Correzione non riuscita";
    case Phrase::errorMarksLost: return "Il modello ha perso gli inserimenti, il testo è rimasto com'era";
    // The %@ slot takes the name of the model repository.
    case Phrase::errorHubListing: return "Non sono riuscito a leggere l'elenco dei file di %@";
    case Phrase::errorHubEmpty: return "In %@ non ci sono file del modello";
    case Phrase::errorHubFile: return "Il file %@ non è stato scaricato";
    case Phrase::errorNoConnection:
        return "Nessuna connessione all'archivio dei modelli. Controlli la connessione a internet e riprovi";
    case Phrase::errorHubNoModel:
        return "L'archivio dei modelli non ha questo modello, oppure la sua risposta non è leggibile";
    case Phrase::errorHubBusy:
        return "L'archivio dei modelli sta limitando le richieste. Riprovi tra qualche minuto";
    case Phrase::errorDownloadDamaged: return "Un file scaricato era danneggiato. Riprovi";
    case Phrase::errorDiskWrite:
        return "Non sono riuscito a scrivere i file del modello sul disco. Controlli lo spazio libero";
    case Phrase::errorUnexpected: return "Qualcosa è andato storto. I dettagli sono nel registro";
    // The %@ slot reads as meant for a short detail. The lowercase fragments that follow
    // ("ingressi", "uscite", "nessun logit" and the others) are suited to fill it.
    case Phrase::errorGigaContract: return "GigaAM: il modello restituisce qualcosa di diverso dall'atteso (%@)";
    // The %d slot takes the line count that was actually found. The expected value of 256 is
    // written into the text itself.
    case Phrase::errorGigaVocabulary: return "GigaAM: il vocabolario ha %d righe invece di 256";
    // The three slots are filled in order: %@ takes the table name, the first %d the byte count
    // found, and the second %d the byte count expected.
    case Phrase::errorGigaTable: return "GigaAM: in %@ ci sono %d byte invece di %d";
    // The %d slot takes the size of the transform. The result is, for example, "trasformata a 512
    // punti".
    case Phrase::errorGigaSetup: return "GigaAM: non sono riuscito a preparare una trasformata a %d punti";
    case Phrase::errorGigaInputs: return "ingressi";
    case Phrase::errorGigaOutputs: return "uscite";
    case Phrase::errorGigaNoLogits: return "nessun logit";
    case Phrase::errorGigaClasses: return "%d classi";
    // The %d slot takes a numeric type code. The text leaves that number unexplained.
    case Phrase::errorGigaLogitType: return "logit di tipo %d";
    }
    // A key matched by no case ends up here and gets a default-constructed view of size zero.
    // Callers that show the result need to cope with an empty text.
    return {};
}

}  // namespace quendel
