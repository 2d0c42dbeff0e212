// Spanish interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Maps each Phrase key to its Spanish interface text with one switch and returns a
// std::string_view over a string literal. String literals have static storage duration, so the
// returned view stays valid for the whole program and a caller may hold it without copying.
// Several texts carry format placeholders (%d, %@, %%) that the caller fills. A few splice in
// QUENDEL_PRODUCT_NAME at compile time by joining adjacent literals. A key value that matches no
// case leaves the switch and gets an empty view, and the function keeps no state, so calls need no
// particular order.
std::string_view spanishText(Phrase key) {
    // Every case returns at once, so none falls through and the order of cases carries no meaning;
    // the section grouping is only for reading. The switch has no default label, so a compiler
    // warning for unhandled enumerators, such as -Wswitch, can point at any Phrase value that
    // still lacks a Spanish case. Adding a default would hide those warnings.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Historial";
    case Phrase::navModels: return "Modelos";
    case Phrase::navTerms: return "Diccionario";
    case Phrase::navAgent: return "Agente";
    case Phrase::navPanel: return "Panel";
    case Phrase::navSettings: return "Ajustes";
    // Several texts further down quote these page names: hotkeyAccessibilityWarning cites «Acerca
    // de», aboutInterfaceLanguageHint cites «Modelos», historyEmptySetHotkey names the Ajustes
    // page and errorPasteNeedsFocusedWindow spells out Panel. If a sidebar label changes here and
    // those texts are left alone, they send the reader to a page name that no longer appears.
    case Phrase::navAbout: return "Acerca de";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Cargando modelo %d%%";
    // The status texts are bare phrases without a final period. The two with a progress figure
    // carry it through a placeholder, while the others carry no number.
    case Phrase::statusPreparingModel: return "Preparando el modelo";
    case Phrase::statusListening: return "Escuchando";
    case Phrase::statusTranscribing: return "Transcribiendo";
    case Phrase::statusPolishing: return "Editando";
    case Phrase::statusModelMissing: return "Modelo no descargado";
    // The integer placeholder takes the percentage, and under printf-style formatting the doubled
    // percent sign becomes one literal percent, so 42 yields "Descargando modelo 42%".
    // statusLoadingModel uses the same pattern. A lone % would start a conversion with the next
    // character and misread the argument list.
    case Phrase::statusDownloadingModel: return "Descargando modelo %d%%";
    case Phrase::statusHotkeyTaken: return "Atajo ocupado";
    // A lowercase fragment with no final period, unlike the full sentences around it, so it reads
    // correctly when set after other text.
    case Phrase::sidebarSpeakHint: return "para dictar";
    case Phrase::menuStartDictation: return "Empezar a dictar";
    case Phrase::menuStopDictation: return "Dejar de dictar";
    // QUENDEL_PRODUCT_NAME has to expand to a string literal. The compiler joins it with "Salir de
    // " into one literal, and the trailing space inside the quotes is the only thing that
    // separates the two words. If the macro expanded to anything but a literal, this case would
    // not compile.
    case Phrase::menuQuit: return "Salir de " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Dos pasos y ya puede dictar";
    case Phrase::onboardingSkip: return "Omitir";
    case Phrase::onboardingStepPermissions: return "Permisos";
    case Phrase::onboardingStepModel: return "Modelo de reconocimiento";
    case Phrase::onboardingModelHint:
        return "Se descarga una vez y se queda en el disco. Después ya no hace falta internet.";
    case Phrase::onboardingReady: return "Listo para dictar";
    case Phrase::onboardingReadyHint:
        // The %@ placeholder takes the key to hold. It is an object-style specifier rather than a
        // printf one, so it only works with a formatter that understands %@. This hold-mode text
        // and the toggle-mode text after it describe the same key, one as press-and-release and
        // the other as press twice, so rewording one usually needs the same change in the other.
        return "Mantenga pulsado %@ y hable. Suéltelo, y el texto aparece en la ventana activa.";
    case Phrase::onboardingReadyHintToggle:
        return "Pulse %@ y hable. Púlselo de nuevo, y el texto aparece en la ventana activa.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Actualizaciones";
    case Phrase::updateAvailable: return "La actualización %@ está disponible";
    case Phrase::updateInstall: return "Instalar";
    case Phrase::updateCheckNow: return "Comprobar";
    case Phrase::updateChecking: return "Comprobando";
    case Phrase::updateCurrent: return "Tiene la última versión";
    case Phrase::updateOff: return "Las actualizaciones están desactivadas en esta versión";
    case Phrase::updateDownloading: return "Descargando";
    case Phrase::updateInstalling: return "Instalando, la app se reiniciará";
    // Most of the six failure texts that start here end by saying nothing was installed or that
    // the earlier version stays, which tells the user the running app is unchanged. The feed
    // failure and the open-image failure are the two that leave that clause out.
    case Phrase::updateFeedUnavailable: return "No se pudo preguntar por actualizaciones. Compruebe la conexión.";
    case Phrase::updateBadChecksum: return "El archivo llegó dañado. No se instaló nada, inténtelo de nuevo.";
    case Phrase::updateNotOurs: return "Esa actualización no está firmada por nosotros. No se instaló.";
    case Phrase::updateNotNotarised: return "Esa actualización no superó la comprobación del sistema. No se instaló.";
    case Phrase::updateCannotOpen: return "No se pudo abrir la imagen descargada.";
    case Phrase::updateCannotReplace: return "No se pudo sustituir la app. Sigue la versión de antes.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Atajos";
    case Phrase::settingsDictate: return "Dictar";
    case Phrase::settingsDictateHint: return "Mantenga pulsada la tecla y la app escucha. Suéltela y pega el texto";
    // These two hints describe the same dictation key in the two key modes named by hotkeyModeHold
    // and hotkeyModeToggle. settingsLevelHint and settingsLevelToggleHint form the same kind of
    // pair, so a change to one side of a pair usually needs its mirror on the other.
    case Phrase::settingsDictateToggleHint: return "Pulse la tecla y la app escucha. Púlsela otra vez y pega el texto";
    case Phrase::settingsDeleteShot: return "Borrar captura";
    case Phrase::settingsDeleteShotHint: return "La última captura del dictado va a la Papelera";
    case Phrase::settingsKeyMode: return "Comportamiento de la tecla";
    case Phrase::settingsCapturedGroup: return "Qué acaba en el texto";
    case Phrase::settingsScreenshots: return "Capturas de pantalla";
    case Phrase::settingsScreenshotsHint:
        // The text is split into two literals that the compiler joins with nothing between them,
        // so the trailing space after "en" is what keeps the words apart. "en " plus "que la tomó"
        // gives "en que la tomó", while dropping that space would print "enque". Each split text
        // below relies on the same trailing space.
        return "Una captura tomada mientras dicta entra en la frase como ruta de archivo, justo en el punto en "
               "que la tomó";
    case Phrase::settingsClipboard: return "Portapapeles";
    case Phrase::settingsClipboardHint:
        return "Lo que copie mientras dicta entra como texto en ese mismo punto. Útil para código y mensajes de "
               "error";
    case Phrase::settingsMicrophoneGroup: return "Micrófono";
    case Phrase::settingsDevice: return "Dispositivo";
    case Phrase::settingsDeviceNow: return "Ahora: %@";
    case Phrase::settingsSystemDefault: return "El predeterminado del sistema";
    case Phrase::settingsLevel: return "Nivel";
    case Phrase::settingsLevelHint: return "Mantenga pulsada la tecla de dictado y hable. Las barras deberían moverse";
    case Phrase::settingsLevelToggleHint: return "Pulse la tecla de dictado y hable. Las barras deberían moverse";
    case Phrase::settingsPasteGroup: return "Cómo se pegan las capturas";
    case Phrase::settingsShotInText: return "Captura en el texto";
    case Phrase::settingsAppearanceGroup: return "Apariencia";
    case Phrase::settingsAppIcon: return "Icono de la barra de tareas";
    case Phrase::settingsAppIconHint:
        return "Cambia al momento. En el gestor de archivos el icono sigue oscuro: allí lo fija la propia "
               "compilación.";
    case Phrase::iconDark: return "Oscuro";
    case Phrase::iconLight: return "Claro";
    case Phrase::settingsBehaviourGroup: return "Comportamiento";
    case Phrase::settingsAutoPaste: return "Pegar enseguida";
    // Describes only what happens when the option is off; the option's own label is
    // settingsAutoPaste just above.
    case Phrase::settingsAutoPasteHint: return "Si no, el texto solo llega al portapapeles";
    case Phrase::settingsLevelMeter: return "Nivel de entrada";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Pulse una tecla";
    case Phrase::hotkeyRecordingHelp:
        // The side-button wording goes with hotkeyMainButtonsTaken below, which rules out the left
        // and right buttons; together they say which mouse buttons can be bound. "Esc cancela"
        // names the key that ends recording without binding anything.
        return "Pulse una tecla, una combinación, un modificador como la Super derecha o un botón lateral del "
               "ratón. Esc cancela";
    case Phrase::hotkeySetHelp: return "Asignar la tecla";
    case Phrase::hotkeyAccessibilityWarning:
        return "Esto funciona mediante la entrada simulada. Si no hace nada, concédala en la página «Acerca de»";
    case Phrase::hotkeyUnknownKey: return "Esa tecla no se puede asignar";
    case Phrase::hotkeyShadowsTyping:
        // The product name sits mid-sentence here, so both neighbouring literals carry a space,
        // one before and one after the macro. "mientras " plus the name plus " esté abierto" reads
        // correctly only with both spaces.
        return "Esta tecla dejará de escribir en las demás apps mientras " QUENDEL_PRODUCT_NAME " esté abierto";
    case Phrase::hotkeyPressCombination: return "Pulse una combinación…";
    case Phrase::hotkeyUnsupportedKey: return "Esa tecla no es compatible";
    case Phrase::hotkeyNeedsModifier:
        // The modifier names used here (Ctrl, Alt, Super) are the same words the modifier texts
        // below use, so the keys are named the same way in the warning and in the key labels.
        return "Añada Ctrl, Alt o Super, o cualquier campo de texto se tragará la combinación antes";
    case Phrase::hotkeyMainButtonsTaken: return "Los botones izquierdo y derecho son del sistema";
    // The symbol after "Ratón" is not ASCII. When the execution character set is UTF-8 it takes
    // three bytes, and the returned view's size counts bytes, not characters: "Ratón ⦿" is 7
    // characters but 10 bytes, since ó takes two bytes as well.
    case Phrase::hotkeyMouseWheel: return "Ratón ⦿";
    case Phrase::hotkeyMouseButton: return "Ratón %@";
    // The Command and Option keys are labelled with the names this desktop uses, Super and Alt, so
    // the key names in the Phrase identifiers and the words shown to the user differ. Left and
    // right keep separate texts so a binding can tell them apart.
    case Phrase::modifierLeftCommand: return "Super izquierdo";
    case Phrase::modifierRightCommand: return "Super derecho";
    case Phrase::modifierLeftOption: return "Alt izquierdo";
    case Phrase::modifierRightOption: return "Alt derecho";
    case Phrase::modifierLeftControl: return "Ctrl izquierdo";
    case Phrase::modifierRightControl: return "Ctrl derecho";
    case Phrase::modifierLeftShift: return "Mayús izquierdo";
    case Phrase::modifierRightShift: return "Mayús derecho";
    case Phrase::hotkeyModeHold: return "Mantener";
    // The toggle mode is labelled "Pulsar" (press) against "Mantener" (hold), and the two hints
    // after it spell out the difference. onboardingReadyHintToggle and settingsDictateToggleHint
    // use the same press-again wording for this mode.
    case Phrase::hotkeyModeToggle: return "Pulsar";
    case Phrase::hotkeyModeHoldHint: return "Graba mientras la tecla está pulsada. Suéltela y el texto aparece";
    case Phrase::hotkeyModeToggleHint: return "Pulse para empezar. Pulse otra vez para pegar";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Solo la ruta del archivo";
    case Phrase::pasteAttach: return "Adjuntar la captura";
    case Phrase::pasteOnlyPathHint:
        return "El texto lleva la ruta de la captura y nada más. Es lo que un terminal puede aceptar.";
    // The attach hint gives the order of the result: the sentence up to the capture, then the
    // capture, then the rest. It also promises that no path appears in the text, which is what
    // sets it apart from pasteOnlyPathHint above.
    case Phrase::pasteAttachHint:
        return "La captura aparece donde la tomó: primero la frase hasta ese punto, luego la captura y después "
               "el resto. Ninguna ruta en el texto.";

    // About page and permissions
    case Phrase::aboutTagline:
        return "Dictado con capturas dentro de la frase. Todo el reconocimiento se hace en este ordenador.";
    case Phrase::aboutNeedsGroup: return "Lo que necesita la app";
    case Phrase::permMicrophone: return "Micrófono";
    // Both permission explanations state the effect of a missing permission rather than the
    // permission itself: silence and an empty transcript for the microphone, and clipboard only
    // for simulated input.
    case Phrase::permMicrophoneWhy: return "Sin él, el sistema solo entrega silencio y la transcripción sale vacía.";
    case Phrase::permAccessibility: return "Entrada simulada";
    case Phrase::permAccessibilityWhy:
        return "Sin ella, el texto no puede llegar a la ventana activa y solo va al portapapeles.";
    case Phrase::permOpenSystemSettings: return "Abrir la configuración del escritorio";
    case Phrase::permAllow: return "Permitir";
    case Phrase::permGranted: return "permiso concedido";
    // pavucontrol is named as a program the user can open, so it stays untranslated in this text
    // and in permMicrophoneSilent and aboutMicNote. Only the surrounding words are Spanish.
    case Phrase::permMicrophoneNoSource:
        return "El servidor de sonido no tiene ninguna fuente de entrada. Conecte un micrófono o active una entrada en "
               "la configuración de sonido del escritorio (o en pavucontrol).";
    case Phrase::permMicrophoneSilent:
        return "La entrada solo entrega silencio: está silenciada o no es la correcta. Quite el silencio o elija el "
               "micrófono en la configuración de sonido del escritorio (o en pavucontrol).";
    case Phrase::permCheckAgain: return "Comprobar de nuevo";
    case Phrase::permPasteNoDisplay:
        // X11, XWayland, Wayland and, in the next text, XTEST are names of display protocols and
        // an X extension, so they stay untranslated. Each of the two paste-failure texts ends by
        // telling the user what to enable rather than only reporting the problem.
        return "Esta sesión no tiene pantalla X11, así que no se puede enviar la pulsación de pegar. Inicie una sesión "
               "X11 o active XWayland en su sesión Wayland.";
    case Phrase::permPasteNoXTest:
        return "Al servidor X le falta la extensión XTEST, que envía la pulsación de pegar. Active XTEST en la "
               "configuración del servidor X.";
    case Phrase::aboutNoPromptGroup: return "Si la solicitud no aparece nunca";
    case Phrase::aboutApplyGranted: return "Aplicar los permisos concedidos";
    case Phrase::aboutApplyGrantedHint:
        // The hint explains what aboutRelaunch is for. It tells the user that the hotkey and text
        // methods are looked up at start-up, so desktop changes count only after a restart, and
        // that a new group counts only after logging in again.
        return "La app busca al arrancar cómo oír el atajo y escribir el texto: reiníciela después de cambiar los "
               "ajustes del escritorio. Pertenecer a un grupo nuevo solo cuenta después de volver a iniciar sesión.";
    case Phrase::aboutRelaunch: return "Reiniciar";
    case Phrase::aboutMicNote:
        // The product name appears twice in this one text, and each use joins with its neighbours
        // at compile time. Each therefore needs the spaces inside the surrounding literals, as in
        // "Si " plus the name plus " solo oye".
        return "Si " QUENDEL_PRODUCT_NAME " solo oye silencio, abra los ajustes de sonido del escritorio (o "
               "pavucontrol) y compruebe que está elegida la entrada correcta, que no está silenciada y que la "
               "grabación de " QUENDEL_PRODUCT_NAME " no está silenciada.";
    case Phrase::aboutLanguageGroup: return "Idioma de la app";
    case Phrase::aboutInterfaceLanguage: return "Idioma de la interfaz";
    case Phrase::aboutInterfaceLanguageHint:
        return "El idioma en que habla se configura aparte, en la página «Modelos»";
    case Phrase::aboutFoldersGroup: return "Carpetas y datos";
    case Phrase::aboutShotFolder: return "Carpeta de capturas";
    case Phrase::aboutShotFolderNote:
        return "Las capturas nuevas de esta carpeta entran en el texto: configure su herramienta de capturas para "
               "guardar aquí";
    case Phrase::aboutHistoryList: return "Lista de dictados";
    // Says what clearing the list leaves untouched; the button it qualifies is aboutClear, and the
    // list itself is named by aboutHistoryList.
    case Phrase::aboutHistoryListHint: return "Los archivos de las capturas se quedan donde están";
    case Phrase::aboutClear: return "Vaciar";
    case Phrase::pathRowShow: return "Mostrar";

    // Desktop session
    case Phrase::settingsSession: return "Sesión de escritorio";
    case Phrase::roadHotkey: return "Atajo";
    case Phrase::roadTextDelivery: return "Pegado del texto";
    case Phrase::roadClipboard: return "Portapapeles";
    // Two placeholders are filled in order, a label and then a value. With roadHotkey and roadNone
    // the line reads "Atajo: ninguno", and with roadTextDelivery and roadXTest it reads "Pegado
    // del texto: X11 (XTEST)".
    case Phrase::roadLine: return "%@: %@";
    // Lowercase so it reads as the value after the colon of roadLine. The labels roadHotkey,
    // roadTextDelivery and roadClipboard are all masculine nouns, so the masculine "ninguno"
    // agrees with each of them.
    case Phrase::roadNone: return "ninguno";
    case Phrase::roadX11Hotkeys: return "captura de teclas de X11";
    case Phrase::roadPortalShortcuts: return "portal del escritorio (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "servicio de atajos de KDE";
    // The command inside the parentheses is shown as the user must enter it, so it stays
    // untranslated; roadDesktopCommandSteps quotes its command through a placeholder instead.
    case Phrase::roadDesktopCommand: return "atajo personalizado del escritorio (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "entrada simulada de KWin";
    case Phrase::roadDesktopCommandSteps:
        // The backslash-escaped double quotes print real quote marks around the first placeholder,
        // which takes the command, while the second placeholder takes the keys. Placeholders fill
        // in order, so a rewording must keep the command before the keys. The menu path lists the
        // desktop settings screens in the order a user opens them.
        return "GNOME ejecuta la tecla rápida como atajo personalizado: abra Configuración, Teclado, Ver y personalizar atajos, Atajos personalizados y añada uno con la orden \"%@\" y las teclas %@. Inicia y detiene el dictado (modo pulsación: GNOME no informa de la liberación de la tecla).";
    case Phrase::roadDesktopShortcutSetUp: return "Configurar en GNOME";
    case Phrase::roadDesktopShortcutNotSetUp: return "aún no está configurado en los atajos de teclado de GNOME";
    case Phrase::roadDesktopShortcutFailed: return "GNOME no aceptó el atajo";
    case Phrase::roadSwayBindings: return "atajos de teclado de sway";
    case Phrase::roadSwayBindsHotkey:
        return "la configuración de sway ya asigna %@, así que el atajo queda para sway: elija otro, o quite esa asignación de la configuración de sway";
    case Phrase::roadSwayConfigUnreadable:
        return "la configuración de sway no se puede leer entera (%@), y un atajo asignado en sway podría sustituir una de sus asignaciones, así que no se asigna ninguno allí";
    case Phrase::roadDesktopCommandBusy:
        return "El último dictado aún se está convirtiendo en texto: pulse el atajo de nuevo cuando termine";
    // The parenthesised device paths here and in roadUinput are file system paths and must stay
    // exactly as written; only the words before them are translated.
    case Phrase::roadInputDevices: return "dispositivos de entrada (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "portal del escritorio (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "teclado virtual de Wayland";
    case Phrase::roadUinput: return "dispositivo de teclado virtual (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "portapapeles de X11";
    case Phrase::roadDataControl: return "control de datos de Wayland (data control)";
    case Phrase::roadWaylandClipboard: return "portapapeles de Wayland (mientras una ventana de la app tiene el foco)";
    case Phrase::roadBound: return "el escritorio asignó %@";
    case Phrase::roadAwaitingConfirmation: return "confirma el atajo en el diálogo del escritorio";
    case Phrase::roadBindCancelled: return "el diálogo del escritorio se cerró sin asignarlo";
    case Phrase::roadBindDenied: return "el escritorio rechazó el atajo";
    case Phrase::roadHotkeyNoRoad:
        // The shell command is shown for the user to run as written. $USER is a shell variable
        // that the user's shell expands, not a placeholder, and since only % is special to the
        // format placeholders used here, it passes through unchanged. roadHotkeyKeysOnly repeats
        // the same command.
        return "Los atajos globales no funcionan en esta sesión de Wayland. Únete al grupo input (sudo usermod -aG "
               "input $USER) y vuelve a iniciar sesión.";
    case Phrase::roadHotkeyKeysOnly:
        return "El portal de atajos del escritorio solo admite combinaciones de teclas. Una tecla modificadora sola o un botón "
               "del ratón necesita el grupo input (sudo usermod -aG input $USER) y volver a iniciar sesión.";
    case Phrase::permPasteNoWaylandRoad:
        // The two package names are given as the user would install them and are not translated.
        return "Esta sesión de Wayland no ofrece forma de teclear el atajo de pegar. Instala el portal de tu "
               "escritorio (xdg-desktop-portal-gnome o xdg-desktop-portal-kde) y vuelve a iniciar sesión.";
    case Phrase::permPasteAnswerDialog:
        return "El escritorio pregunta en un diálogo si " QUENDEL_PRODUCT_NAME " puede escribir en otras ventanas: permítelo allí.";
    case Phrase::permPasteDeclined:
        // The quoted «Permitir» and «Entrada simulada» are the texts of permAllow and
        // permAccessibility. If either of those labels is reworded and this text is not, it points
        // the user at a label that no longer exists.
        return "El diálogo del escritorio no permitió que " QUENDEL_PRODUCT_NAME " escriba en otras ventanas. Para que te lo pregunte de nuevo, pulsa «Permitir» junto a «Entrada simulada».";

    // History page and its summary
    case Phrase::historyToday: return "Hoy";
    case Phrase::historyShowMore: return "Mostrar más";
    case Phrase::historyYesterday: return "Ayer";
    // The week range is fixed text, while historyActivityHelp takes its day count through a
    // placeholder.
    case Phrase::historyWeek: return "7 días";
    case Phrase::historyAllTime: return "Todo";
    case Phrase::historySearch: return "Buscar en el texto";
    case Phrase::historyClear: return "Vaciar el historial";
    case Phrase::historyNothingFound: return "Nada coincide con «%@»";
    case Phrase::historyEmptyTitle: return "Todavía no ha dictado nada";
    case Phrase::historyEmptyHold: return "Pulse sin soltar";
    case Phrase::historyEmptyTap: return "Pulse";
    // Starts in lowercase and ends with the period, so it closes a sentence opened by
    // historyEmptyHold or historyEmptyTap. Placed after "Pulse sin soltar" and a key, it reads
    // "Pulse sin soltar … y hable." The two openers differ only in whether the key is held.
    case Phrase::historyEmptyAndSpeak: return "y hable.";
    case Phrase::historyEmptySetHotkey: return "Para dictar, configure antes un atajo: la página Ajustes explica cómo.";
    case Phrase::historyEmptyShots:
        // The %@ takes the folder where captures are saved, as the parentheses say. "Impr Pant" is
        // the Spanish keyboard label of the print-screen key, and the split between "justo " and
        // "donde" depends on the trailing space.
        return "Haga una captura con Impr Pant sobre la marcha (se guarda en %@), y su ruta entra en el texto justo "
               "donde la hizo.";
    case Phrase::historyCopy: return "Copiar";
    case Phrase::historyRemove: return "Quitar de la lista";
    case Phrase::historyRevealInFolder: return "Mostrar en la carpeta: %@";
    // The %d takes the number of days, so 30 gives "Dictados de los últimos 30 días, hoy a la
    // derecha".
    case Phrase::historyActivityHelp: return "Dictados de los últimos %d días, hoy a la derecha";
    case Phrase::statCharacters: return "caracteres";
    // statMinutesSaved and countMinuteSavedFew hold the same words but are separate keys, so
    // changing one leaves the other as it is.
    case Phrase::statMinutesSaved: return "minutos ahorrados";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dictado";
    case Phrase::countDictationFew: return "dictados";
    // The few and many forms are identical because Spanish has only singular and plural, so
    // whichever of the two a count selects, the same word is shown. Each noun changes only between
    // its One form and the other two.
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
    // Here the participle agrees with the noun, so both words change between forms: "minuto
    // ahorrado" for one and "minutos ahorrados" for the plural form below.
    case Phrase::countMinuteSavedOne: return "minuto ahorrado";
    case Phrase::countMinuteSavedFew: return "minutos ahorrados";

    // Models page
    case Phrase::modelsSpeechGroup: return "Idioma hablado";
    case Phrase::modelsSpeechQuestion: return "En qué idioma habla";
    case Phrase::modelsSpeechHint: return "Los modelos que no lo conocen salen de la lista";
    case Phrase::modelsDetectLanguage: return "Que lo detecte solo";
    case Phrase::modelsRunningGroup: return "En uso ahora";
    case Phrase::modelsChosenGroup: return "Modelo elegido";
    case Phrase::modelsOthersGroup: return "Otros modelos";
    // The counted heading puts the number after a comma, so 7 gives "Otros modelos, 7";
    // modelsOthersGroup above is the same heading without a number.
    case Phrase::modelsOthersGroupCount: return "Otros modelos, %d";
    case Phrase::modelsSearch: return "Buscar un modelo";
    case Phrase::modelsForeignTitle: return "Modelos para otros idiomas";
    case Phrase::modelsForeignAllFit: return "Todos los modelos de la lista conocen el idioma que eligió";
    // With 3 the text reads "Hay 3, y ninguno se puede elegir…". The masculine "ninguno" agrees
    // with the unstated "modelos", which the title modelsForeignTitle supplies.
    case Phrase::modelsForeignCount: return "Hay %d, y ninguno se puede elegir mientras hable otro idioma";
    case Phrase::modelsFilesGroup: return "Dónde están los archivos";
    case Phrase::modelsFolder: return "Carpeta de modelos";
    case Phrase::modelsFolderNote: return "Una vez descargados funcionan sin conexión";
    case Phrase::modelsBarsNote:
        // The corpus named here is the one named in modelsScoresMeasured, and the estimated kind
        // matches modelsScoresEstimated. The note and those two texts therefore describe the same
        // two kinds of figure, and the «~» mark stands for the estimated kind.
        return "Una barra oscura significa que la cifra se midió con un corpus ruso. Una barra tenue con «~» es "
               "una estimación sacada de la propia descripción del modelo: no se pueden comparar, porque se "
               "obtuvieron de formas distintas.";
    case Phrase::modelsTimingsNote:
        // «sin marcas de tiempo» quotes the start of modelsNoTimingsTag. If that tag is reworded,
        // this note should quote the new wording so the user can match the two.
        return "Con un modelo que da marcas de tiempo por palabra, la ruta de una captura entra dentro de la "
               "frase, donde la tomó. Con uno marcado «sin marcas de tiempo», las inserciones se añaden al "
               "final. El texto en sí no se ve afectado.";
    // With 4 the tag reads "4 en disco"; the noun is left out, so the tag relies on what it sits
    // next to.
    case Phrase::modelsOnDiskTag: return "%d en disco";
    case Phrase::modelsAtEndTag: return "al final";
    case Phrase::modelsAtEndHelp:
        return "Sin marcas de tiempo por palabra: las inserciones se añaden al final del texto";
    case Phrase::modelsInstalledHelp: return "Descargado, en el disco";
    case Phrase::modelsNotInstalledHelp: return "Aún no descargado";
    case Phrase::modelsLanguageUnsupportedTag: return "idioma no compatible";
    case Phrase::modelsStop: return "Detener";
    case Phrase::modelsDownload: return "Descargar";
    case Phrase::modelsChoose: return "Elegir";
    case Phrase::modelsDownloadFailed: return "No se pudo descargar";
    case Phrase::modelsTryAgain: return "Reintentar";
    case Phrase::modelsDismiss: return "Ocultar";
    case Phrase::modelsChipHelp: return "Esta versión se compiló para hardware más nuevo. Tiene %@.";
    case Phrase::modelsDeleteFromDisk: return "Borrar del disco";
    case Phrase::modelsShowInFolder: return "Mostrar en la carpeta";
    case Phrase::modelsAccuracy: return "precisión";
    case Phrase::modelsSpeed: return "velocidad";
    // The docs path is a file name and stays exactly as written.
    case Phrase::modelsScoresMeasured: return "Medido con un corpus ruso, vea docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Estimado a partir de la descripción del modelo, nunca medido en ruso";
    case Phrase::modelsScoreEstimate: return "%@, estimada";
    case Phrase::modelsNoTimingsTag: return "sin marcas de tiempo, inserciones al final";
    case Phrase::modelsNotDownloadedTag: return "no descargado";
    // With 42 this gives "Descargando, 42%": as in statusDownloadingModel, the doubled percent
    // sign becomes one literal percent.
    case Phrase::modelsDownloading: return "Descargando, %d%%";
    // The tilde and "MB" surround a plain integer, so 630 gives "~630 MB"; no rounding or unit
    // choice happens in this text.
    case Phrase::modelsApproximateSize: return "~%d MB";
    // The %d takes the generation number, so 2 gives "requiere generación 2 o posterior".
    case Phrase::modelsNeedsChip: return "requiere generación %d o posterior";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "el procesador de este ordenador";
    case Phrase::familyOther: return "El resto";
    case Phrase::familyParakeetMaker: return "NVIDIA, rápidos y con marcas de tiempo por palabra";
    case Phrase::familyGigaAMMaker: return "Sber, solo ruso, pero con puntuación";
    case Phrase::familyNemotronMaker: return "NVIDIA, en streaming";
    case Phrase::familyWhisperMaker: return "OpenAI, los más conocidos, de 75 MB a 3 GB";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // The language counts in these labels are fixed text, not placeholders, so a different count
    // needs a different key and text.
    case Phrase::langs25: return "25 idiomas";
    case Phrase::langs99: return "99 idiomas";
    case Phrase::langs14: return "14 idiomas";
    case Phrase::langs8AndRussian: return "8 idiomas y el ruso";
    case Phrase::langsRussian: return "ruso";
    case Phrase::langsEnglish: return "inglés";
    case Phrase::langsJapanese: return "japonés";
    case Phrase::langsChinese: return "chino";
    // This label lists language codes rather than names, unlike the single-language labels above
    // it.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, comprimido";
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, codificador reconstruido";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, ruso";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, comprimido";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, comprimido";
    case Phrase::modelV3Summary: return "El predeterminado: 25 idiomas europeos, el ruso entre ellos.";
    case Phrase::modelV3Strength: return "El mejor equilibrio entre precisión y velocidad";
    case Phrase::modelGigaAMSummary:
        return "El modelo ruso de Sber. Sabe ruso y nada más, y escribe las palabras inglesas en cirílico. Pone "
               "él mismo la puntuación y las mayúsculas.";
    case Phrase::modelGigaAMStrength: return "Habla rusa con puntuación";
    case Phrase::modelNemotronMultilingualSummary:
        return "Un modelo en streaming: procesa la voz a medida que llega en lugar de hacerlo de una vez al "
               "final. Entiende ruso, aunque su ficha no lo diga.";
    case Phrase::modelNemotronMultilingualStrength: return "Una alternativa a v3 para el ruso";
    case Phrase::modelUnifiedSummary:
        return "Pone él mismo la puntuación y las mayúsculas. Solo inglés, pero el más preciso que hay.";
    case Phrase::modelUnifiedStrength: return "El más preciso en inglés";
    case Phrase::modelV2Summary:
        return "La generación anterior. Más precisa en inglés, y no conoce ningún otro idioma.";
    case Phrase::modelV2Strength: return "Precisión en inglés";
    case Phrase::modelNemotronEnglishSummary:
        return "Inglés en streaming: la misma arquitectura que la versión multilingüe, con el vocabulario de un "
               "solo idioma, que es lo que la hace más rápida.";
    case Phrase::modelNemotronEnglishStrength: return "Inglés en streaming";
    case Phrase::modelTdtCtc110mSummary: return "Seis veces más pequeño y bastante más rápido, pero solo inglés.";
    case Phrase::modelTdtCtc110mStrength: return "El más rápido y el más ligero";
    case Phrase::modelEouSummary:
        return "Cinco veces más ligero que cualquier modelo de 0.6B, y oye por sí mismo dónde termina una "
               "frase. El vocabulario es pequeño, así que tropieza más a menudo con palabras poco comunes.";
    case Phrase::modelEouStrength: return "El modelo más ligero con marcas de tiempo por palabra";
    case Phrase::modelTdtJaSummary: return "Un modelo propio para el japonés.";
    case Phrase::modelTdtJaStrength: return "Habla japonesa";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "La versión turbo de large-v3: un decodificador cuatro veces más delgado, casi la misma "
               "precisión y bastante más rápido. La elección sensata entre los Whisper grandes.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "La mejor relación calidad-precio entre los Whisper grandes";
    case Phrase::modelWhisperTurboCompactSummary:
        // The sizes in these summaries, such as 630 MB against 1550, are plain text and are not
        // computed from any files. modelsApproximateSize is the text that formats a size from a
        // number.
        return "El mismo turbo, reducido a un tercio: 630 MB en vez de 1550, con los mismos 99 idiomas y las "
               "mismas marcas de tiempo por palabra. Falla un poco más a menudo con palabras raras y nombres.";
    case Phrase::modelWhisperTurboCompactStrength: return "El mejor equilibrio entre los Whisper grandes";
    case Phrase::modelWhisperTurboANESummary:
        return "El mismo turbo con un codificador reconstruido. Funciona en el procesador de este ordenador y es el "
               "Whisper grande más rápido de aquí.";
    case Phrase::modelWhisperTurboANEStrength: return "El Whisper grande más rápido";
    case Phrase::modelWhisperLargeV3Summary:
        return "El Whisper más preciso y el más pesado: unos 3 GB en el disco. Varias veces más lento que "
               "Parakeet, pero se defiende mejor con ruido y acento.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper en su versión más precisa";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, ajustado con habla rusa: bastante más seguro con términos y nombres. Lo creó un tercero "
               "y no Zezovuv, y no podemos comprobar su calidad por nuestra cuenta, así que es para quien "
               "quiera comparar por sí mismo.";
    case Phrase::modelWhisperRussianStrength: return "Afinado para el habla rusa";
    case Phrase::modelWhisperLargeV3CompactSummary:
        return "El Whisper más preciso reducido a un tercio: 950 MB en vez de 2950, con los mismos idiomas y "
               "marcas de tiempo por palabra. Funciona en cualquier ordenador.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "La precisión de large-v3 sin los tres gigabytes";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "La generación anterior del Whisper grande, comprimida: 950 MB en vez de 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Un modelo probado sin los tres gigabytes";
    case Phrase::modelWhisperLargeV2Summary:
        return "La generación anterior del Whisper grande. Algo más flojo que v3 en ruso, y en algunos idiomas "
               "todavía el más estable de los dos.";
    case Phrase::modelWhisperLargeV2Strength: return "Un modelo grande probado";
    case Phrase::modelWhisperMediumSummary:
        return "El centro de la gama: la mitad de pesado que large, bastante más rápido, y sabe ruso.";
    case Phrase::modelWhisperMediumStrength: return "El término medio dentro de Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "El primer tamaño de Whisper en que el ruso suena decente y apenas hay que esperar.";
    case Phrase::modelWhisperSmallStrength: return "Un Whisper multilingüe ligero";
    case Phrase::modelWhisperBaseSummary:
        // Here the split falls between a number and its unit, so the space after 150 is what keeps
        // "150 MB" apart once the two literals join.
        return "Un modelo muy pequeño. En ruso confunde terminaciones y palabras raras, pero ocupa menos de 150 "
               "MB.";
    case Phrase::modelWhisperBaseStrength: return "El más ligero de los modelos multilingües";
    case Phrase::modelWhisperTinySummary:
        return "El más rápido y el menos preciso. Sirve para comprobar que todo funciona, no para dictar en "
               "serio.";
    case Phrase::modelWhisperTinyStrength: return "Velocidad a cualquier precio";
    case Phrase::modelWhisperMediumEnSummary:
        return "El mismo medium, entrenado solo con inglés. No conoce el ruso en absoluto: su vocabulario no "
               "tiene tokens de idioma.";
    case Phrase::modelWhisperMediumEnStrength: return "Inglés en tamaño medio";
    case Phrase::modelWhisperSmallEnSummary:
        return "La versión inglesa de small: el mismo peso, con todo el vocabulario dedicado a un solo idioma.";
    case Phrase::modelWhisperSmallEnStrength: return "Inglés sin peso de más";
    case Phrase::modelWhisperBaseEnSummary:
        return "La versión inglesa de base. En inglés es claramente más precisa que la multilingüe.";
    case Phrase::modelWhisperBaseEnStrength: return "Inglés ligero";
    case Phrase::modelWhisperTinyEnSummary:
        return "La versión inglesa de tiny. La más pequeña de todas, y se equivoca en consecuencia.";
    case Phrase::modelWhisperTinyEnStrength: return "El Whisper más ligero que existe";
    case Phrase::modelCanarySummary:
        // The remark that inserts go to the end of the text without word timestamps matches
        // modelsAtEndHelp and modelsNoTimingsTag, which say the same in shorter form.
        return "Un modelo grande de NVIDIA para 25 idiomas, con puntuación. La adaptación no da marcas de "
               "tiempo por palabra, así que las inserciones van al final del texto.";
    case Phrase::modelCanaryStrength: return "Precisión en frases largas";
    case Phrase::modelSenseVoiceSummary:
        return "Una sola pasada sobre el audio en lugar de descodificar palabra por palabra, y por eso es tan "
               "rápido. Sólido en chino, inglés, japonés y coreano.";
    case Phrase::modelSenseVoiceStrength: return "Velocidad en idiomas asiáticos";
    case Phrase::modelParaformerSummary: return "Un modelo propio para el chino, ligero y preciso.";
    case Phrase::modelParaformerStrength: return "Habla china";
    case Phrase::modelCohereSummary:
        return "El modelo más pesado y el más lento de aquí: unos 2 GB en el disco y más o menos el doble de "
               "rápido que el tiempo real. No conoce el ruso.";
    case Phrase::modelCohereStrength: return "Puntuación en 14 idiomas";

    // Term dictionary page
    case Phrase::termsExplanation:
        // The English phrases are what the user says and what the dictionary writes, so they stay
        // in English inside the Spanish text; termsHeardPlaceholder repeats "use effect" from this
        // example.
        return "Usted dice «use effect», «git rebase», «pull request», y el modelo escribe lo que oyó. El "
               "diccionario devuelve esas palabras al código: useEffect, git rebase, pull request. La "
               "sustitución se hace palabra por palabra, antes de que las rutas de las capturas entren en el "
               "texto, así que las capturas se quedan justo donde las tomó.";
    case Phrase::termsReplaceGroup: return "Sustitución";
    case Phrase::termsFixTerms: return "Corregir términos";
    case Phrase::termsOffHint: return "El texto pasa tal como lo oyó el modelo";
    case Phrase::termsNoneEnabled: return "No hay ningún término activado, así que no se cambia nada";
    case Phrase::termsInUse: return "%@ en uso";
    case Phrase::termsNewGroup: return "Término nuevo";
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Añadir";
    case Phrase::termsSearch: return "Buscar un término";
    case Phrase::termsListGroup: return "Términos";
    case Phrase::termsListGroupCount: return "Términos, %d";
    // Two integer placeholders are filled in order, the found count first and then the total, so 3
    // and 12 give "3 de 12 encontrados".
    case Phrase::termsFoundOf: return "%d de %d encontrados";
    case Phrase::termsEmptyDictionary: return "El diccionario está vacío";
    case Phrase::termsNothingFound: return "No se encontró nada";
    case Phrase::termsEmptyDictionaryDetail:
        // The restore it points to is termsRestoreDefaults, and termsRestoreWarning says that
        // restoring discards the user's own entries.
        return "Añada arriba un término propio o recupere el conjunto que traía la app";
    case Phrase::termsNothingFoundDetail:
        return "La búsqueda abarca los dos lados de una entrada: lo que se oyó y lo que se escribe";
    case Phrase::termsFooterRules:
        // The rules stated here are case-insensitive matching, punctuation kept, the longest entry
        // winning and a term written exactly as defined. If the replacement's matching changes,
        // this text must change with it, or it will promise behaviour the app no longer has.
        return "Al comparar no se distinguen mayúsculas y minúsculas, y la puntuación junto a una palabra se "
               "respeta. Si encajan varias entradas, gana la más larga, así que un término de dos palabras "
               "nunca se sustituye palabra por palabra. Un término se escribe exactamente como lo definió: "
               "useEffect sigue siendo useEffect también al principio de una frase.";
    case Phrase::termsFooterForms:
        return "Las entradas se comparan tal como están escritas. Una palabra que el modelo oyó en otra forma "
               "no se detectará: añada esa forma en una línea aparte.";
    case Phrase::termsRestoreDefaults: return "Recuperar el conjunto inicial";
    case Phrase::termsRestoreWarning: return "Sus propias entradas se perderán";
    case Phrase::termsEnableEntry: return "Activar esta entrada";
    case Phrase::termsDisableEntry: return "Desactivar esta entrada";
    case Phrase::termsDeleteEntry: return "Borrar la entrada";
    // "suyo" is masculine singular, agreeing with "término", the noun the tag marks.
    case Phrase::termsOwnTag: return "suyo";
    case Phrase::termsEnable: return "Activar";
    case Phrase::termsDisable: return "Desactivar";
    case Phrase::termsDelete: return "Borrar";

    // Agent page
    case Phrase::agentHeading: return "Editar lo que ha dictado";
    case Phrase::agentExplanation:
        return "El diccionario corrige lo que tiene escrito. Un agente se encarga del resto: nombres de su "
               "propio proyecto, formas de las palabras, términos que no están en ninguna lista. Funciona con "
               "el Claude Code o el Codex que ya tiene instalado, con su propia suscripción.";
    case Phrase::agentPrivacy:
        // agentSample shows one such marker, the bracketed ⟦1⟧ after "la captura".
        return "Las capturas y el texto copiado nunca se muestran al agente: en su lugar van marcadores, y las "
               "rutas se vuelven a poner aquí después.";
    case Phrase::agentEnable: return "Editar el texto";
    case Phrase::agentAvailable: return "Añade unos segundos a cada dictado";
    case Phrase::agentNotFound: return "No se encontró «%@» en este ordenador";
    case Phrase::agentTool: return "Con";
    case Phrase::agentModel: return "Modelo";
    case Phrase::agentModelAsConfigured: return "Lo que tenga configurado la herramienta";
    case Phrase::agentModelAsConfiguredNamed: return "Lo que tenga configurado la herramienta: %@";
    case Phrase::agentModelAliasHint: return "Siempre la versión actual";
    case Phrase::agentModelToolDecides: return "Decide la herramienta";
    case Phrase::agentModelUnknown:
        return "La herramienta no ha dejado anotado qué usa por defecto. La lista viene de la propia "
               "herramienta; puede escribir cualquier otro nombre.";
    case Phrase::agentFoundAt: return "Encontrado: %@";
    case Phrase::agentTimeout: return "No esperar más de";
    // The number is whole seconds, so 20 gives "20 s, después el texto entra tal cual".
    // errorPolishTimedOut uses the same "%d s" form, so both texts read the same value the same
    // way.
    case Phrase::agentTimeoutHint: return "%d s, después el texto entra tal cual";
    case Phrase::agentModesTitle: return "Qué hacer con el dictado";
    case Phrase::agentChecking: return "Comprobando...";
    case Phrase::agentCheck: return "Comprobar «%@»";
    case Phrase::agentSample:
        // The sample has no capitals and no final period. The ⟦ and ⟧ brackets are non-ASCII
        // characters that each take three bytes in UTF-8.
        return "mira la captura ⟦1⟧ el use effect se dispara en cada render porque el array de dependencias "
               "está vacío";
    case Phrase::agentSampleShotName: return "/Users/usted/Captura de pantalla.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Tal cual";
    case Phrase::polishAsIsSummary: return "Solo términos y tropiezos, la forma y el sentido no se tocan";
    // Each polish mode has a Title key and a Summary key; the six modes here all have both.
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
    case Phrase::panelPlacementGroup: return "Colocación";
    case Phrase::panelAppearanceGroup: return "Aspecto";
    case Phrase::panelWhere: return "Dónde se coloca el panel";
    case Phrase::panelDragNote: return "El panel aparece sobre una pantalla oscurecida, listo para arrastrarlo.";
    case Phrase::panelDragNoteDesktopPlaces:
        // Counterpart of panelDragNote for when the desktop, not the app, decides where the panel
        // window goes. anchorHintBarDesktopPlaces and anchorHintColumnDesktopPlaces are the
        // matching anchor hints for that case.
        return "El panel aparece en una pantalla propia, no sobre una oscurecida, listo para arrastrarlo: un borde le da la forma de barra o de columna. Dónde se muestra su ventana lo decide el escritorio.";
    case Phrase::panelArrange: return "Colocar";
    case Phrase::panelResetTitle: return "Devolverlo a su sitio";
    case Phrase::panelResetHint: return "Si acabó en algún sitio donde no debería estar";
    case Phrase::panelReset: return "Restablecer";
    case Phrase::panelShow: return "Mostrarlo";
    case Phrase::panelShowHint: return "Una barra sobre sus ventanas mientras dura un dictado";
    case Phrase::panelSize: return "Tamaño";
    case Phrase::panelOpacity: return "Opacidad";
    case Phrase::panelOpaque: return "Opaco";
    case Phrase::panelTheme: return "Tema";
    // With 80 this gives "80%": %d takes the value and %% becomes one percent sign.
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "A lo largo del borde inferior";
    case Phrase::anchorLeft: return "Junto al borde izquierdo";
    case Phrase::anchorRight: return "Junto al borde derecho";
    case Phrase::anchorFree: return "En cualquier sitio";
    // "Tumbado" and "De pie" are masculine because they agree with "panel". The placeState texts
    // below use the same bar and column words for the same three edges.
    case Phrase::anchorHintBottom: return "Tumbado como barra a lo largo del borde inferior";
    case Phrase::anchorHintLeft: return "De pie como columna junto al borde izquierdo";
    case Phrase::anchorHintRight: return "De pie como columna junto al borde derecho";
    case Phrase::anchorHintFree: return "Se queda donde lo dejaron";
    case Phrase::anchorHintBarDesktopPlaces: return "Una barra, donde el escritorio ponga su ventana";
    case Phrase::anchorHintColumnDesktopPlaces: return "Una columna, donde el escritorio ponga su ventana";

    // Panel themes
    case Phrase::themeDark: return "Oscuro";
    case Phrase::themeLight: return "Claro";
    case Phrase::themeSystem: return "Como el sistema";
    case Phrase::themeTerminal: return "Terminal";
    case Phrase::themeCyber: return "Cyber";
    case Phrase::themeRetro: return "Retro";

    // Placement mode
    case Phrase::placeDragTitle: return "Arrastre el panel con el ratón";
    case Phrase::placeStateBottom: return "En el borde inferior, tumbado como barra";
    case Phrase::placeStateLeft: return "En el borde izquierdo, de pie como columna";
    case Phrase::placeStateRight: return "En el borde derecho, de pie como columna";
    case Phrase::placeStateFree: return "Libre, se pegará a un borde";
    case Phrase::placeCancel: return "Cancelar";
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
        return "Preparando el modelo para este ordenador. La primera vez tarda un minuto o más.";
    case Phrase::toastModelWrongLanguage: return "«%@» no conoce el idioma que eligió";
    case Phrase::toastModelChosen: return "«%@» seleccionado";
    case Phrase::toastLanguageChangedModel: return "Cambió el idioma, así que ahora está «%@»";
    // Three placeholders are filled in order: the model first chosen, the hardware it cannot run
    // on, and the model used instead. chipIntel reads as a noun phrase that fits the middle slot,
    // as in "no funciona en el procesador de este ordenador".
    case Phrase::toastModelNeedsNewerChip: return "«%@» no funciona en %@, así que ahora está «%@»";
    case Phrase::toastModelReady: return "«%@» está listo";
    case Phrase::toastDownloadFailed: return "No se pudo descargar: %@";
    case Phrase::toastDownloadStopped: return "Descarga detenida";
    case Phrase::toastModelDeleted: return "«%@» borrado del disco";
    case Phrase::toastDeleteFailed: return "No se pudo borrar: %@";
    case Phrase::toastCopiedToClipboard: return "Copiado al portapapeles";
    case Phrase::toastClipboardNoShots:
        // This toast and toastNeedsAccessibility both say first that the text is on the clipboard
        // and then why it was not pasted. errorPasteKeysHeld and errorPasteNotTaken end with the
        // same reassurance.
        return "El texto está en el portapapeles. Las capturas solo se adjuntan si el pegado es automático";
    case Phrase::toastNeedsAccessibility:
        return "El texto está en el portapapeles. Pegarlo por usted necesita la entrada simulada";
    case Phrase::toastShotTrashed: return "Captura enviada a la Papelera";
    case Phrase::toastNothingToDelete: return "No hay nada que borrar";
    case Phrase::toastCopied: return "Copiado";
    case Phrase::toastHistoryCleared: return "Lista vaciada";
    // Two placeholders are filled in order, the heard words inside «» and the written term bare,
    // so "use effect" and useEffect give "«use effect» ahora es useEffect".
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
    // The %d takes a numeric code and prints it as given, so -50 gives "(código -50)".
    case Phrase::errorPickMicrophone: return "No se pudo seleccionar el micrófono (código %d)";
    case Phrase::errorSoundServerLost:
        return "Se perdió la conexión con el servidor de sonido, así que la grabación se detuvo. Vuelva a dictar";
    case Phrase::errorModelNotLoaded: return "El modelo no está cargado";
    case Phrase::errorNeedsAccessibility: return "Esto necesita la entrada simulada";
    // Names the paste shortcut literally as Ctrl+V, the same keys errorPasteKeysHeld refers to
    // when it reports keys still held.
    case Phrase::errorCannotSendPaste: return "No se pudo enviar Ctrl+V";
    case Phrase::errorPasteKeysHeld:
        return "Había teclas aún pulsadas, así que el texto no se pegó. Está en el portapapeles";
    case Phrase::errorAnswerTypingDialog:
        return "GNOME pregunta en un diálogo si " QUENDEL_PRODUCT_NAME " puede escribir en otras ventanas: permítelo allí. Hasta entonces no se escribe nada; el texto está en el historial.";
    case Phrase::errorPasteNotTaken: return "La ventana no aceptó el pegado. El texto está en el portapapeles";
    case Phrase::errorPasteNeedsFocusedWindow:
        // "Panel → Mostrarlo" joins navPanel and panelShow with an arrow, so if either label
        // changes, this path should follow.
        return "No se pegó: GNOME deja que otras ventanas lean el portapapeles solo desde una ventana de " QUENDEL_PRODUCT_NAME " con el foco, y ninguna lo tenía. Con el panel visible (Panel → Mostrarlo) el texto se pega; está en el historial.";
    case Phrase::errorToolMissing: return "No se encontró «%@». Compruebe que está instalado";
    // With 20 the text reads "La edición no terminó en 20 s".
    case Phrase::errorPolishTimedOut: return "La edición no terminó en %d s";
    case Phrase::errorPolishFailed: return "La edición falló";
    case Phrase::errorMarksLost: return "El modelo perdió las inserciones, así que el texto se quedó como estaba";
    case Phrase::errorHubListing: return "No se pudo leer la lista de archivos de %@";
    case Phrase::errorHubEmpty: return "%@ no contiene archivos de modelo";
    case Phrase::errorHubFile: return "El archivo %@ no se descargó";
    case Phrase::errorNoConnection:
        return "No hay conexión con el repositorio de modelos. Compruebe la conexión a internet y vuelva "
               "a intentarlo";
    case Phrase::errorHubNoModel:
        return "El repositorio de modelos no tiene este modelo o su respuesta no se pudo leer";
    case Phrase::errorHubBusy:
        return "El repositorio de modelos está limitando las solicitudes. Vuelva a intentarlo en unos minutos";
    case Phrase::errorDownloadDamaged: return "Un archivo descargado estaba dañado. Vuelva a intentarlo";
    case Phrase::errorDiskWrite:
        return "No se pudieron escribir los archivos del modelo en el disco. Compruebe el espacio libre";
    case Phrase::errorUnexpected: return "Algo salió mal. Los detalles están en el registro";
    // The %@ takes a short detail. The lowercase texts from errorGigaInputs to errorGigaLogitType
    // read as such details, so "sin logits" would give a line ending "(sin logits)".
    case Phrase::errorGigaContract: return "GigaAM: el modelo devuelve algo distinto de lo esperado (%@)";
    case Phrase::errorGigaVocabulary: return "GigaAM: el vocabulario tiene %d líneas en vez de 256";
    // Three placeholders are filled in order: a name, the actual byte count and then the expected
    // one. With 1000 and 1024 the middle reads "contiene 1000 bytes en vez de 1024".
    case Phrase::errorGigaTable: return "GigaAM: %@ contiene %d bytes en vez de %d";
    // The %d takes the transform size, so 512 gives "una transformada de 512 puntos".
    case Phrase::errorGigaSetup: return "GigaAM: no se pudo preparar una transformada de %d puntos";
    case Phrase::errorGigaInputs: return "entradas";
    case Phrase::errorGigaOutputs: return "salidas";
    case Phrase::errorGigaNoLogits: return "sin logits";
    case Phrase::errorGigaClasses: return "%d clases";
    case Phrase::errorGigaLogitType: return "logits de tipo %d";
    }
    // Reached only for a key value that no case above returns for. The default-constructed view
    // has a null data pointer and size 0. None of the texts in this switch is empty, so a caller
    // that checks empty() can tell a missing text from any real one.
    return {};
}

}  // namespace quendel
