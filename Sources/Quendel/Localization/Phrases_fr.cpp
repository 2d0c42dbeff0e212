// French interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Maps each Phrase key to its French interface text through one switch, returning a
// std::string_view over a string literal. String literals have static storage duration, so the
// returned views stay valid for the whole run and callers may keep them. Some texts hold
// printf-style %d and %% specifiers or %@ slots for the caller to fill. A few splice in
// QUENDEL_PRODUCT_NAME by literal concatenation at compile time. A key that no case matches falls
// out of the switch and gets an empty view.
std::string_view frenchText(Phrase key) {
    // There is no default label, so a Phrase value that matches no case leaves the switch and
    // reaches the empty return at the end. Compilers that warn about unhandled enumerators in a
    // switch over an enum can flag a key added to Phrase that has no French text here.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "Historique";
    // Accented letters take two bytes each when the source is compiled as UTF-8, so size() counts
    // bytes: 'Modèles' has 7 letters but 8 bytes. aboutInterfaceLanguageHint names this page by
    // its title « Modèles », so the two texts must change together.
    case Phrase::navModels: return "Modèles";
    case Phrase::navTerms: return "Dictionnaire";
    case Phrase::navAgent: return "Agent";
    case Phrase::navPanel: return "Panneau";
    // historyEmptySetHotkey calls this page 'la page Réglages', so a new title here needs that
    // sentence updated to match.
    case Phrase::navSettings: return "Réglages";
    // hotkeyAccessibilityWarning sends the user to the page « À propos » by this exact title, so
    // the two texts must stay in step.
    case Phrase::navAbout: return "À propos";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Chargement du modèle %d%%";
    // Unlike statusLoadingModel above, this status has no number slot, so nothing has to be
    // formatted into it.
    case Phrase::statusPreparingModel: return "Préparation du modèle";
    // Apostrophes throughout are the plain ASCII ' character, which needs no escaping inside a
    // double-quoted C++ literal; only a double quote or a backslash would.
    case Phrase::statusListening: return "À l'écoute";
    case Phrase::statusTranscribing: return "Transcription";
    case Phrase::statusPolishing: return "Correction";
    case Phrase::statusModelMissing: return "Modèle non téléchargé";
    // %d takes an integer percent and, in printf-style formatting, %% stands for one literal
    // percent sign: 42 gives 'Téléchargement du modèle 42%'. statusLoadingModel above uses the
    // same two specifiers, so both expect the same single integer.
    case Phrase::statusDownloadingModel: return "Téléchargement du modèle %d%%";
    // Says much the same as toastHotkeyTaken further down, but as a short status; the keys are
    // separate so each place keeps its own length.
    case Phrase::statusHotkeyTaken: return "Raccourci occupé";
    // A lower-case fragment without a subject, so it reads as the continuation of text placed
    // before it, not as a sentence on its own.
    case Phrase::sidebarSpeakHint: return "pour dicter";
    // Start and stop are separate keys, so the menu can show a distinct label for each state.
    case Phrase::menuStartDictation: return "Démarrer la dictée";
    case Phrase::menuStopDictation: return "Arrêter la dictée";
    // Adjacent string literals are joined at compile time, so QUENDEL_PRODUCT_NAME has to expand
    // to a string literal for this line to compile; the trailing space in 'Quitter ' is the only
    // gap between the verb and the name.
    case Phrase::menuQuit: return "Quitter " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Deux étapes et vous pouvez dicter";
    case Phrase::onboardingSkip: return "Passer";
    case Phrase::onboardingStepPermissions: return "Autorisations";
    case Phrase::onboardingStepModel: return "Modèle de reconnaissance";
    case Phrase::onboardingModelHint:
        // Promises a single download kept on disk and no Internet afterwards; modelsFolderNote
        // makes the same offline claim, so rewording one means checking the other.
        return "Téléchargé une seule fois et conservé sur le disque. Ensuite, plus besoin d'Internet.";
    case Phrase::onboardingReady: return "Prêt à dicter";
    case Phrase::onboardingReadyHint:
        // The %@ slot is where the sentence names the key to hold. onboardingReadyHintToggle has
        // exactly one %@ at the same place in its first sentence, so the same argument fits
        // whichever of the two is chosen.
        return "Maintenez %@ et parlez. Relâchez, et le texte est dans la fenêtre active.";
    case Phrase::onboardingReadyHintToggle:
        // Hold and press wordings come in pairs across this file (settingsDictateHint,
        // settingsLevelHint, hotkeyModeHoldHint and their toggle twins), matching the two choices
        // hotkeyModeHold and hotkeyModeToggle.
        return "Appuyez sur %@ et parlez. Appuyez de nouveau, et le texte est dans la fenêtre active.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Mises à jour";
    // One %@ slot, placed after 'La mise à jour', where the text expects a short label for the
    // offered update.
    case Phrase::updateAvailable: return "La mise à jour %@ est disponible";
    case Phrase::updateInstall: return "Installer";
    case Phrase::updateCheckNow: return "Vérifier";
    case Phrase::updateChecking: return "Vérification";
    case Phrase::updateCurrent: return "Vous avez la dernière version";
    case Phrase::updateOff: return "Les mises à jour sont désactivées dans cette version";
    case Phrase::updateDownloading: return "Téléchargement";
    case Phrase::updateInstalling: return "Installation, l'application va redémarrer";
    case Phrase::updateFeedUnavailable: return "Impossible de demander les mises à jour. Vérifiez le réseau.";
    // The integrity failures here end with 'Rien n'a été installé', and updateCannotReplace says
    // the current version stays in place; these endings tell the user the app was left unchanged,
    // so any rewording should keep them.
    case Phrase::updateBadChecksum: return "Le fichier est arrivé endommagé. Rien n'a été installé, réessayez.";
    case Phrase::updateNotOurs: return "Cette mise à jour n'est pas signée par nous. Rien n'a été installé.";
    case Phrase::updateNotNotarised: return "Cette mise à jour n'a pas passé la vérification du système. Rien n'a été installé.";
    case Phrase::updateCannotOpen: return "Impossible d'ouvrir l'image téléchargée.";
    case Phrase::updateCannotReplace:
        return "Impossible de remplacer l'application. La version actuelle reste en place.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Raccourcis";
    // 'Dicter' labels the row; the Hint and ToggleHint texts that follow describe that same row
    // under the two key modes.
    case Phrase::settingsDictate: return "Dicter";
    case Phrase::settingsDictateHint:
        // Like most hints on this page it has no final period, while onboarding and update
        // sentences end with one.
        return "Maintenez la touche et l'application écoute. Relâchez et elle colle le texte";
    case Phrase::settingsDictateToggleHint:
        return "Appuyez sur la touche et l'application écoute. Appuyez de nouveau et elle colle le texte";
    case Phrase::settingsDeleteShot: return "Supprimer la capture";
    case Phrase::settingsDeleteShotHint: return "La dernière capture de la dictée part à la corbeille";
    case Phrase::settingsKeyMode: return "Comportement de la touche";
    case Phrase::settingsCapturedGroup: return "Ce qui arrive dans le texte";
    case Phrase::settingsScreenshots: return "Captures d'écran";
    case Phrase::settingsScreenshotsHint:
        // The two adjacent literals are joined with nothing between them, so the space after 'à'
        // at the end of the first piece is what separates it from l'endroit; without it the text
        // would read 'àl'endroit'.
        return "Une capture prise pendant la dictée entre dans la phrase sous forme de chemin de fichier, à "
               "l'endroit exact où vous l'avez prise";
    case Phrase::settingsClipboard: return "Presse-papiers";
    case Phrase::settingsClipboardHint:
        // Same splitting rule: the first piece ends in 'pour ' with its space, so the joined text
        // reads 'pour du code'.
        return "Ce que vous copiez pendant la dictée entre sous forme de texte au même endroit. Pratique pour "
               "du code et des messages d'erreur";
    case Phrase::settingsMicrophoneGroup: return "Micro";
    case Phrase::settingsDevice: return "Appareil";
    // %@ takes the device name after the French space before the colon: a device called 'USB Mic'
    // gives 'Actuellement : USB Mic'.
    case Phrase::settingsDeviceNow: return "Actuellement : %@";
    case Phrase::settingsSystemDefault: return "Celui du système";
    case Phrase::settingsLevel: return "Niveau";
    case Phrase::settingsLevelHint: return "Maintenez la touche de dictée et parlez. Les barres doivent bouger";
    // Toggle twin of settingsLevelHint; only the first verb differs, so the meter hint matches the
    // key mode in use.
    case Phrase::settingsLevelToggleHint: return "Appuyez sur la touche de dictée et parlez. Les barres doivent bouger";
    case Phrase::settingsPasteGroup: return "Comment les captures sont collées";
    case Phrase::settingsShotInText: return "Capture dans le texte";
    case Phrase::settingsAppearanceGroup: return "Apparence";
    case Phrase::settingsAppIcon: return "Icône de la barre des tâches";
    case Phrase::settingsAppIconHint:
        // The space at the end of 'la version ' is what joins the two literals correctly; the text
        // says the change is immediate but the file manager keeps a dark icon fixed by the build.
        return "Change tout de suite. Dans le gestionnaire de fichiers, l'icône reste sombre : c'est la version "
               "compilée elle-même qui la fixe.";
    // 'Sombre' has one form for both genders, but iconLight says 'Claire' to agree with the
    // feminine icône while themeLight says 'Clair' for the masculine thème; separate keys for the
    // same idea let each adjective agree.
    case Phrase::iconDark: return "Sombre";
    case Phrase::iconLight: return "Claire";
    case Phrase::settingsBehaviourGroup: return "Comportement";
    case Phrase::settingsAutoPaste: return "Coller tout de suite";
    // Describes the outcome when settingsAutoPaste is off: the text only goes to the clipboard.
    // toastClipboardNoShots and toastNeedsAccessibility report that same outcome after a
    // dictation.
    case Phrase::settingsAutoPasteHint: return "Sinon, le texte va seulement dans le presse-papiers";
    case Phrase::settingsLevelMeter: return "Niveau d'entrée";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Appuyez sur une touche";
    case Phrase::hotkeyRecordingHelp:
        // Lists the kinds of input the recorder invites (a key, a combination, a lone modifier, a
        // side mouse button) and names Échap as the cancel key; hotkeyMainButtonsTaken explains
        // why the two main buttons are refused.
        return "Appuyez sur une touche, une combinaison, un modificateur comme la touche Super de droite ou un "
               "bouton latéral de la souris. Échap annule";
    case Phrase::hotkeySetHelp: return "Définir la touche";
    case Phrase::hotkeyAccessibilityWarning:
        // Names the permission by its label from permAccessibility and the page by its title from
        // navAbout; French guillemets « » take a space inside on each side.
        return "Cela passe par la commande de la saisie. Si rien ne se passe, autorisez-la dans la page « À propos »";
    case Phrase::hotkeyUnknownKey: return "Cette touche ne peut pas être assignée";
    case Phrase::hotkeyShadowsTyping:
        // The product name is spliced mid-sentence, so each surrounding literal carries its own
        // space: 'tant que ' before the macro and ' est lancé' after it.
        return "Cette touche cessera de s'écrire dans toutes les autres applications tant que " QUENDEL_PRODUCT_NAME " est lancé";
    // The trailing … is a single character of three bytes in UTF-8, while agentChecking ends in
    // three ASCII dots, so their byte lengths differ.
    case Phrase::hotkeyPressCombination: return "Appuyez sur une combinaison…";
    case Phrase::hotkeyUnsupportedKey: return "Cette touche n'est pas prise en charge";
    case Phrase::hotkeyNeedsModifier:
        // Ctrl, Alt and Super are the same names the modifier labels below use, so the warning and
        // the key labels agree.
        return "Ajoutez Ctrl, Alt ou Super, sinon le moindre champ de texte avalera la combinaison avant vous";
    case Phrase::hotkeyMainButtonsTaken: return "Les boutons gauche et droit appartiennent au système";
    // ⦿ is a single non-ASCII symbol that takes several bytes, so this label's size() exceeds its
    // visible width.
    case Phrase::hotkeyMouseWheel: return "Souris ⦿";
    // One %@ for the button's label: if the caller passes '4', the result reads 'Souris 4'.
    case Phrase::hotkeyMouseButton: return "Souris %@";
    // The Command and Option enumerators show as Super and Alt, and each modifier has one label
    // per side, eight in all from modifierLeftCommand to modifierRightShift.
    case Phrase::modifierLeftCommand: return "Super gauche";
    case Phrase::modifierRightCommand: return "Super droite";
    case Phrase::modifierLeftOption: return "Alt gauche";
    case Phrase::modifierRightOption: return "Alt droite";
    case Phrase::modifierLeftControl: return "Ctrl gauche";
    case Phrase::modifierRightControl: return "Ctrl droite";
    // Shift is shown as Maj, the label on French keyboards.
    case Phrase::modifierLeftShift: return "Maj gauche";
    case Phrase::modifierRightShift: return "Maj droite";
    case Phrase::hotkeyModeHold: return "Maintien";
    // 'Maintien' and 'Appui' are the short mode names; the Hint texts right after give the full
    // behaviour of each.
    case Phrase::hotkeyModeToggle: return "Appui";
    case Phrase::hotkeyModeHoldHint:
        return "L'enregistrement dure tant que la touche est enfoncée. Relâchez et le texte arrive";
    // Unlike the hold hint, this one is two sentences, one per press.
    case Phrase::hotkeyModeToggleHint: return "Un appui pour commencer. Un autre pour coller";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Seulement le chemin du fichier";
    // pasteOnlyPath and pasteAttach are the two screenshot paste choices, each with its own Hint
    // below.
    case Phrase::pasteAttach: return "Joindre la capture";
    case Phrase::pasteOnlyPathHint:
        // The period after 'accepter' sits in the second literal piece; once joined the sentence
        // ends 'sait accepter.'.
        return "Le texte contient le chemin de la capture et rien d'autre. C'est ce qu'un terminal sait "
               "accepter.";
    case Phrase::pasteAttachHint:
        // Describes the attach mode in reading order: the sentence up to the shot, the shot, then
        // the rest; its last sentence says no path enters the text, the opposite of
        // pasteOnlyPathHint.
        return "La capture arrive là où vous l'avez prise : la phrase jusqu'à ce point, puis la capture, puis "
               "la suite. Aucun chemin dans le texte.";

    // About page and permissions
    case Phrase::aboutTagline:
        // The tagline makes two claims: screenshots inside sentences, and recognition done on this
        // computer; onboardingModelHint and modelsFolderNote repeat the offline part.
        return "La dictée avec des captures d'écran au milieu de la phrase. Toute la reconnaissance se fait sur "
               "cet ordinateur.";
    case Phrase::aboutNeedsGroup: return "Ce dont l'application a besoin";
    // Same text as settingsMicrophoneGroup; the keys stay separate so either place can be reworded
    // without touching the other.
    case Phrase::permMicrophone: return "Micro";
    case Phrase::permMicrophoneWhy:
        // Explains what a missing microphone permission looks like: silence passes and the
        // transcript stays empty, the same symptom toastMicrophoneSilent reports.
        return "Sans lui, le système ne transmet que du silence et la transcription reste vide.";
    // This label is quoted or echoed in hotkeyAccessibilityWarning, permPasteDeclined,
    // toastNeedsAccessibility and errorNeedsAccessibility, so renaming it means updating those
    // texts together.
    case Phrase::permAccessibility: return "Commande de la saisie";
    case Phrase::permAccessibilityWhy:
        return "Sans elle, le texte ne peut pas atteindre la fenêtre active et va seulement dans le "
               "presse-papiers.";
    case Phrase::permOpenSystemSettings: return "Ouvrir les paramètres du bureau";
    // permPasteDeclined tells the user to click « Autoriser », so this button text must match that
    // quotation exactly.
    case Phrase::permAllow: return "Autoriser";
    // Lower case and masculine, so it reads as a tail after other text rather than as the start of
    // a line.
    case Phrase::permGranted: return "accordé";
    case Phrase::permMicrophoneNoSource:
        // Both microphone problems point the user to the desktop's sound settings; each long
        // sentence is split over adjacent literals with the joining space kept at the end of the
        // first piece.
        return "Le serveur de son n'a aucune source d'entrée. Branchez un micro, ou activez une entrée dans les "
               "paramètres de son du bureau (ou dans pavucontrol).";
    case Phrase::permMicrophoneSilent:
        return "L'entrée ne transmet que du silence : elle est coupée, ou ce n'est pas la bonne entrée. Réactivez-la "
               "ou choisissez le micro dans les paramètres de son du bureau (ou dans pavucontrol).";
    case Phrase::permCheckAgain: return "Vérifier à nouveau";
    case Phrase::permPasteNoDisplay:
        // Two X11 paste failures follow: no display at all, then a display without XTEST; each
        // ends with a step the user can take.
        return "Cette session n'a pas d'affichage X11 : la touche de collage ne peut pas être envoyée. Ouvrez une "
               "session X11, ou activez XWayland dans votre session Wayland.";
    case Phrase::permPasteNoXTest:
        return "Le serveur X n'offre pas l'extension XTEST qui envoie la touche de collage. Activez XTEST dans la "
               "configuration du serveur X.";
    case Phrase::aboutNoPromptGroup: return "Si la demande n'apparaît jamais";
    case Phrase::aboutApplyGranted: return "Appliquer les autorisations accordées";
    case Phrase::aboutApplyGrantedHint:
        // Three literals form one text; it says the way to hear the hotkey and type text is chosen
        // at launch and that group membership needs a new login, which is why aboutRelaunch comes
        // right after.
        return "L'application cherche au lancement comment entendre le raccourci et saisir le texte : relancez-la "
               "après avoir modifié les réglages du bureau. Une nouvelle appartenance à un groupe ne compte qu'après "
               "une nouvelle connexion.";
    case Phrase::aboutRelaunch: return "Relancer";
    case Phrase::aboutMicNote:
        // The product name appears twice through the same macro, so renaming it reaches both
        // places; each splice keeps its spaces inside the surrounding literals.
        return "Si " QUENDEL_PRODUCT_NAME " n'entend que du silence, ouvrez les réglages du son du bureau (ou "
               "pavucontrol) et vérifiez que la bonne entrée est choisie, qu'elle n'est pas coupée et que "
               "l'enregistrement de " QUENDEL_PRODUCT_NAME " n'est pas coupé.";
    case Phrase::aboutLanguageGroup: return "Langue de l'application";
    case Phrase::aboutInterfaceLanguage: return "Langue de l'interface";
    case Phrase::aboutInterfaceLanguageHint:
        // Quotes the page title « Modèles » from navModels, so the two must match.
        return "La langue que vous parlez se règle à part, dans la page « Modèles »";
    case Phrase::aboutFoldersGroup: return "Dossiers et données";
    case Phrase::aboutShotFolder: return "Dossier des captures";
    case Phrase::aboutShotFolderNote:
        return "Les nouvelles captures de ce dossier entrent dans le texte : réglez votre outil de capture pour "
               "enregistrer ici";
    case Phrase::aboutHistoryList: return "Liste des dictées";
    // Says clearing the list leaves screenshot files where they are; aboutClear is the button and
    // toastHistoryCleared the confirmation.
    case Phrase::aboutHistoryListHint: return "Les fichiers des captures restent où ils sont";
    case Phrase::aboutClear: return "Vider";
    case Phrase::pathRowShow: return "Afficher";

    // Desktop session
    case Phrase::settingsSession: return "Session de bureau";
    // roadHotkey, roadTextDelivery and roadClipboard head the three channels this page reports on;
    // the lower-case texts after them name a method or a state for each.
    case Phrase::roadHotkey: return "Raccourci";
    case Phrase::roadTextDelivery: return "Collage du texte";
    case Phrase::roadClipboard: return "Presse-papiers";
    // Two %@ slots joined by ' : ' with the French space before the colon: a heading like
    // roadHotkey and a value like roadNone would read 'Raccourci : aucun'.
    case Phrase::roadLine: return "%@ : %@";
    // Masculine and lower case, so it fits the second slot of roadLine after a colon.
    case Phrase::roadNone: return "aucun";
    case Phrase::roadX11Hotkeys: return "capture de touches X11";
    case Phrase::roadPortalShortcuts: return "portail du bureau (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "service de raccourcis de KDE";
    // The command line in parentheses is fixed text here, whereas roadDesktopCommandSteps receives
    // its command through a %@ slot.
    case Phrase::roadDesktopCommand: return "raccourci personnalisé du bureau (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "saisie simulée de KWin";
    case Phrase::roadDesktopCommandSteps:
        // Two %@ slots in order: the command, shown in guillemets, then the keys. The menu path
        // uses the desktop's own French labels, and the closing parenthesis says why only
        // press-to-toggle works there.
        return "GNOME exécute le raccourci comme raccourci personnalisé : ouvrez Paramètres, Clavier, Afficher et personnaliser les raccourcis, Raccourcis personnalisés, et ajoutez-en un avec la commande « %@ » et les touches %@. Il démarre et arrête la dictée (mode appui : GNOME ne signale pas le relâchement de la touche).";
    case Phrase::roadDesktopShortcutSetUp: return "Configurer dans GNOME";
    // Lower-case status meant for roadLine; roadDesktopShortcutSetUp is the button for that state
    // and roadDesktopShortcutFailed the message when the desktop refuses.
    case Phrase::roadDesktopShortcutNotSetUp: return "pas encore configuré dans les raccourcis clavier de GNOME";
    case Phrase::roadDesktopShortcutFailed: return "GNOME n'a pas pris le raccourci";
    case Phrase::roadSwayBindings: return "raccourcis clavier de sway";
    case Phrase::roadSwayBindsHotkey:
        // %@ takes the key combination sway already binds; the text offers two ways out, another
        // key or removing that binding.
        return "la configuration de sway attribue déjà %@, le raccourci est donc laissé à sway : choisissez-en un autre, ou retirez cette attribution de la configuration de sway";
    case Phrase::roadSwayConfigUnreadable:
        // %@ sits inside parentheses and takes the reason the configuration could not be read in
        // full; the sentence explains why nothing is bound in that case.
        return "la configuration de sway ne peut pas être lue en entier (%@), et un raccourci attribué dans sway pourrait remplacer l'une de ses attributions, donc aucun n'y est attribué";
    case Phrase::roadDesktopCommandBusy:
        // Tells the user a press was ignored because the previous dictation is still being
        // transcribed, so pressing again later works.
        return "La dernière dictée est encore en cours de transcription : appuyez de nouveau sur le raccourci une fois qu'elle est terminée";
    // Device paths such as /dev/input and /dev/uinput appear verbatim so the user can check them.
    case Phrase::roadInputDevices: return "périphériques d'entrée (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "portail du bureau (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "clavier virtuel Wayland";
    case Phrase::roadUinput: return "périphérique clavier virtuel (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "presse-papiers X11";
    case Phrase::roadDataControl: return "contrôle des données Wayland (data control)";
    case Phrase::roadWaylandClipboard: return "presse-papiers Wayland (tant qu'une fenêtre de l'app a le focus)";
    // %@ takes the shortcut as the desktop reports it.
    case Phrase::roadBound: return "le bureau a attribué %@";
    // Three lower-case states follow a bind request: waiting for the desktop dialog, dialog closed
    // without binding, and refusal.
    case Phrase::roadAwaitingConfirmation: return "confirmez le raccourci dans la fenêtre du bureau";
    case Phrase::roadBindCancelled: return "la fenêtre du bureau a été fermée sans attribution";
    case Phrase::roadBindDenied: return "le bureau a refusé le raccourci";
    case Phrase::roadHotkeyNoRoad:
        // The shell command with $USER is plain text inside a C++ literal; nothing here expands
        // it, so the user sees and copies it as written.
        return "Les raccourcis globaux ne fonctionnent pas dans cette session Wayland. Rejoignez le groupe input "
               "(sudo usermod -aG input $USER) puis reconnectez-vous.";
    case Phrase::roadHotkeyKeysOnly:
        // Gives the same group command as roadHotkeyNoRoad, for the case where the hotkey is a
        // lone modifier or a mouse button that the portal will not take.
        return "Le portail de raccourcis du bureau n'accepte que des combinaisons de touches. Une touche de modification seule ou "
               "un bouton de souris demande le groupe input (sudo usermod -aG input $USER) et une nouvelle connexion.";
    case Phrase::permPasteNoWaylandRoad:
        return "Cette session Wayland n'offre aucun moyen de taper le raccourci de collage. Installez le portail de "
               "votre bureau (xdg-desktop-portal-gnome ou xdg-desktop-portal-kde) puis reconnectez-vous.";
    case Phrase::permPasteAnswerDialog:
        // Product name spliced mid-sentence: the literal before it ends with 'si ' and the one
        // after starts with ' peut', keeping single spaces.
        return "Le bureau demande dans une boîte de dialogue si " QUENDEL_PRODUCT_NAME " peut écrire dans d'autres fenêtres : autorisez-le là.";
    case Phrase::permPasteDeclined:
        // Quotes « Autoriser » and « Commande de la saisie », the texts of permAllow and
        // permAccessibility; if either changes, this sentence points at a label that no longer
        // exists.
        return "La boîte de dialogue du bureau n'a pas autorisé " QUENDEL_PRODUCT_NAME " à écrire dans d'autres fenêtres. Pour que la question soit posée à nouveau, cliquez sur « Autoriser » à côté de « Commande de la saisie ».";

    // History page and its summary
    case Phrase::historyToday: return "Aujourd'hui";
    case Phrase::historyShowMore: return "Afficher plus";
    case Phrase::historyYesterday: return "Hier";
    // The only range label here that writes its span with a digit.
    case Phrase::historyWeek: return "7 jours";
    case Phrase::historyAllTime: return "Depuis le début";
    case Phrase::historySearch: return "Chercher dans le texte";
    case Phrase::historyClear: return "Vider l'historique";
    // %@ is the search query in guillemets: a search for 'git' gives 'Rien ne correspond à « git
    // »'.
    case Phrase::historyNothingFound: return "Rien ne correspond à « %@ »";
    case Phrase::historyEmptyTitle: return "Rien n'a encore été dicté";
    // historyEmptyHold or historyEmptyTap starts a sentence that historyEmptyAndSpeak ends, with
    // the key name between: 'Maintenez' + key + 'et parlez.'. Only the last piece carries the
    // period.
    case Phrase::historyEmptyHold: return "Maintenez";
    case Phrase::historyEmptyTap: return "Appuyez sur";
    case Phrase::historyEmptyAndSpeak: return "et parlez.";
    case Phrase::historyEmptySetHotkey:
        // Refers to the settings page by the word Réglages, the text of navSettings.
        return "Pour dicter, configurez d'abord un raccourci : la page Réglages indique comment.";
    case Phrase::historyEmptyShots:
        // %@ takes the folder where screenshots are saved, inside parentheses; 'Impr. écran' is
        // the French label of the print-screen key.
        return "Prenez une capture avec Impr. écran en cours de route (enregistrée dans %@), et son chemin arrive dans "
               "le texte exactement là où vous l'avez prise.";
    case Phrase::historyCopy: return "Copier";
    case Phrase::historyRemove: return "Retirer de la liste";
    case Phrase::historyRevealInFolder: return "Afficher dans le dossier : %@";
    // %d is the span in days: 30 gives 'Dictées des 30 derniers jours, aujourd'hui à droite'.
    case Phrase::historyActivityHelp: return "Dictées des %d derniers jours, aujourd'hui à droite";
    case Phrase::statCharacters: return "caractères";
    // Same text as countMinuteSavedFew; the stat label and the counted noun are separate keys.
    case Phrase::statMinutesSaved: return "minutes gagnées";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "dictée";
    // Few and Many return the same plural for each noun given all three forms, so French shows one
    // word whichever form a count selects; the separate keys let other languages differ.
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
    // Both words change between forms, 'minute gagnée' to 'minutes gagnées', because the
    // participle agrees in number.
    case Phrase::countMinuteSavedOne: return "minute gagnée";
    case Phrase::countMinuteSavedFew: return "minutes gagnées";

    // Models page
    case Phrase::modelsSpeechGroup: return "Langue parlée";
    case Phrase::modelsSpeechQuestion: return "Quelle langue parlez-vous";
    // Says what choosing a language does: models without it leave the list; modelsForeignTitle and
    // modelsForeignCount describe those models.
    case Phrase::modelsSpeechHint: return "Les modèles qui ne la connaissent pas quittent la liste";
    case Phrase::modelsDetectLanguage: return "La détecter automatiquement";
    case Phrase::modelsRunningGroup: return "En service";
    case Phrase::modelsChosenGroup: return "Modèle choisi";
    case Phrase::modelsOthersGroup: return "Autres modèles";
    // %d is the count: 12 gives 'Autres modèles, 12'; modelsOthersGroup is the label without a
    // number.
    case Phrase::modelsOthersGroupCount: return "Autres modèles, %d";
    case Phrase::modelsSearch: return "Chercher un modèle";
    case Phrase::modelsForeignTitle: return "Modèles pour d'autres langues";
    case Phrase::modelsForeignAllFit: return "Tous les modèles de la liste connaissent la langue choisie";
    // %d counts models for other languages: 5 gives 'Il y en a 5, ...'; modelsForeignAllFit covers
    // the case where every model fits.
    case Phrase::modelsForeignCount: return "Il y en a %d, non sélectionnables tant que vous parlez une autre langue";
    case Phrase::modelsFilesGroup: return "Où sont les fichiers";
    case Phrase::modelsFolder: return "Dossier des modèles";
    case Phrase::modelsFolderNote: return "Une fois téléchargés, ils fonctionnent hors ligne";
    case Phrase::modelsBarsNote:
        // Three literals form one text separating measured scores (dark bar) from estimates (pale
        // bar with ~); modelsScoresMeasured, modelsScoresEstimated and modelsScoreEstimate carry
        // the same split for single values.
        return "Une barre foncée signifie que le chiffre a été mesuré sur un corpus russe. Une barre pâle avec "
               "un « ~ » est une estimation tirée de la description du modèle : les deux ne se comparent pas, "
               "car elles ont été obtenues de façons différentes.";
    case Phrase::modelsTimingsNote:
        // The quoted « sans horodatage » must match the start of modelsNoTimingsTag, which is the
        // tag this note explains.
        return "Avec un modèle qui horodate les mots, le chemin d'une capture arrive au milieu de la phrase, là "
               "où vous l'avez prise. Avec un modèle marqué « sans horodatage », les insertions sont ajoutées à "
               "la fin. Le texte lui-même n'en souffre pas.";
    // %d is a count: 3 gives '3 sur le disque'.
    case Phrase::modelsOnDiskTag: return "%d sur le disque";
    case Phrase::modelsAtEndTag: return "à la fin";
    case Phrase::modelsAtEndHelp: return "Pas d'horodatage des mots : les insertions sont ajoutées à la fin du texte";
    case Phrase::modelsInstalledHelp: return "Téléchargé, sur le disque";
    case Phrase::modelsNotInstalledHelp: return "Pas encore téléchargé";
    case Phrase::modelsLanguageUnsupportedTag: return "langue non prise en charge";
    case Phrase::modelsStop: return "Arrêter";
    case Phrase::modelsDownload: return "Télécharger";
    case Phrase::modelsChoose: return "Choisir";
    // The failure sits with its two actions, modelsTryAgain and modelsDismiss; toastDownloadFailed
    // is the toast form that adds a reason.
    case Phrase::modelsDownloadFailed: return "Échec du téléchargement";
    case Phrase::modelsTryAgain: return "Réessayer";
    case Phrase::modelsDismiss: return "Masquer";
    // %@ takes a description of this computer's hardware; chipIntel below is written as a phrase
    // with its article to sit in such a slot.
    case Phrase::modelsChipHelp: return "Cette version est compilée pour du matériel plus récent. Vous avez %@.";
    case Phrase::modelsDeleteFromDisk: return "Supprimer du disque";
    case Phrase::modelsShowInFolder: return "Afficher dans le dossier";
    case Phrase::modelsAccuracy: return "précision";
    case Phrase::modelsSpeed: return "vitesse";
    case Phrase::modelsScoresMeasured: return "Mesuré sur un corpus russe, voir docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Estimé d'après la description du modèle, jamais mesuré en russe";
    // %@ receives an already formatted score; the suffix marks it as estimated, so '7' gives '7,
    // estimé'.
    case Phrase::modelsScoreEstimate: return "%@, estimé";
    case Phrase::modelsNoTimingsTag: return "sans horodatage, insertions à la fin";
    case Phrase::modelsNotDownloadedTag: return "non téléchargé";
    // As in the status lines, %d%% gives the number and one literal percent sign: 42 yields
    // 'Téléchargement, 42%'.
    case Phrase::modelsDownloading: return "Téléchargement, %d%%";
    // The tilde is literal text and Mo is the French megabyte unit: 630 gives '~630 Mo'.
    case Phrase::modelsApproximateSize: return "~%d Mo";
    case Phrase::modelsNeedsChip: return "demande la génération %d ou plus";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "le processeur de cet ordinateur";
    case Phrase::familyOther: return "Les autres";
    case Phrase::familyParakeetMaker: return "NVIDIA, rapides et avec horodatage des mots";
    case Phrase::familyGigaAMMaker: return "Sber, russe uniquement, mais avec ponctuation";
    case Phrase::familyNemotronMaker: return "NVIDIA, en flux continu";
    case Phrase::familyWhisperMaker: return "OpenAI, les plus connus, de 75 Mo à 3 Go";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // These language counts are part of the text, not %d slots, so they change only by editing the
    // literal.
    case Phrase::langs25: return "25 langues";
    case Phrase::langs99: return "99 langues";
    case Phrase::langs14: return "14 langues";
    case Phrase::langs8AndRussian: return "8 langues plus le russe";
    case Phrase::langsRussian: return "russe";
    case Phrase::langsEnglish: return "anglais";
    case Phrase::langsJapanese: return "japonais";
    case Phrase::langsChinese: return "chinois";
    // Language codes are left as codes rather than translated.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, compressé";
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, encodeur reconstruit";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, russe";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, compressé";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, compressé";
    // Models come with a Summary written as full sentences ending in a period and a Strength
    // written as a short phrase without one.
    case Phrase::modelV3Summary: return "Le choix par défaut : 25 langues européennes, dont le russe.";
    case Phrase::modelV3Strength: return "Le meilleur équilibre entre précision et vitesse";
    case Phrase::modelGigaAMSummary:
        return "Le modèle russe de Sber. Il connaît le russe et rien d'autre, et écrit les mots anglais en "
               "cyrillique. Il met lui-même la ponctuation et les majuscules.";
    case Phrase::modelGigaAMStrength: return "Le russe parlé, avec ponctuation";
    case Phrase::modelNemotronMultilingualSummary:
        return "Un modèle en flux continu : il traite la parole au fur et à mesure plutôt qu'en un seul bloc à "
               "la fin. Il comprend le russe, même si sa fiche ne l'annonce pas.";
    case Phrase::modelNemotronMultilingualStrength: return "Une alternative à v3 pour le russe";
    case Phrase::modelUnifiedSummary:
        return "Met lui-même la ponctuation et les majuscules. Anglais uniquement, mais le plus précis qui soit.";
    case Phrase::modelUnifiedStrength: return "Le plus précis en anglais";
    case Phrase::modelV2Summary:
        return "La génération précédente. Plus précise en anglais, et ne connaît aucune autre langue.";
    case Phrase::modelV2Strength: return "La précision en anglais";
    case Phrase::modelNemotronEnglishSummary:
        return "L'anglais en flux continu : la même architecture que la version multilingue, avec le "
               "vocabulaire d'une seule langue, ce qui la rend plus rapide.";
    case Phrase::modelNemotronEnglishStrength: return "L'anglais en flux continu";
    case Phrase::modelTdtCtc110mSummary:
        return "Six fois plus petit et nettement plus rapide, mais anglais uniquement.";
    case Phrase::modelTdtCtc110mStrength: return "Le plus rapide et le plus léger";
    case Phrase::modelEouSummary:
        return "Cinq fois plus léger que n'importe quel modèle 0.6B, et il entend tout seul où une phrase se "
               "termine. Son vocabulaire est réduit, il trébuche donc plus souvent sur les mots inhabituels.";
    case Phrase::modelEouStrength: return "Le modèle le plus léger avec horodatage des mots";
    case Phrase::modelTdtJaSummary: return "Un modèle dédié au japonais.";
    case Phrase::modelTdtJaStrength: return "Le japonais parlé";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "La version turbo de large-v3 : un décodeur quatre fois plus fin, presque la même précision et "
               "nettement plus rapide. Le choix raisonnable parmi les grands Whisper.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "Le meilleur rapport qualité-prix parmi les grands Whisper";
    case Phrase::modelWhisperTurboCompactSummary:
        // Sizes and ratios in these summaries are literal text; nothing here computes them.
        return "Le même turbo, réduit au tiers : 630 Mo au lieu de 1550, avec les mêmes 99 langues et le même "
               "horodatage des mots. Il se trompe un peu plus souvent sur les mots rares et les noms.";
    case Phrase::modelWhisperTurboCompactStrength: return "Le meilleur équilibre parmi les grands Whisper";
    case Phrase::modelWhisperTurboANESummary:
        return "Le même turbo avec un encodeur reconstruit. Il tourne sur le processeur de cet ordinateur et c'est "
               "le plus rapide des grands Whisper ici.";
    case Phrase::modelWhisperTurboANEStrength: return "Le plus rapide des grands Whisper";
    case Phrase::modelWhisperLargeV3Summary:
        return "Le Whisper le plus précis et le plus lourd : environ 3 Go sur le disque. Plusieurs fois plus "
               "lent que Parakeet, mais meilleur avec le bruit et les accents.";
    case Phrase::modelWhisperLargeV3Strength: return "Whisper à son plus précis";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, affiné sur la parole russe : nettement plus sûr sur les termes et les noms. Il a été "
               "construit par un tiers et non par Zezovuv, et nous ne pouvons pas vérifier sa qualité "
               "nous-mêmes ; il s'adresse donc à ceux qui veulent comparer par eux-mêmes.";
    case Phrase::modelWhisperRussianStrength: return "Affiné pour le russe parlé";
    case Phrase::modelWhisperLargeV3CompactSummary:
        return "Le Whisper le plus précis, réduit au tiers : 950 Mo au lieu de 2950, avec les mêmes langues et "
               "l'horodatage des mots. Fonctionne sur n'importe quel ordinateur.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "La précision de large-v3 sans les trois gigaoctets";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "La génération précédente du grand Whisper, compressée : 950 Mo au lieu de 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Un modèle éprouvé sans les trois gigaoctets";
    case Phrase::modelWhisperLargeV2Summary:
        return "La génération précédente du grand Whisper. Un peu plus faible que v3 en russe, et pour "
               "certaines langues toujours le plus stable des deux.";
    case Phrase::modelWhisperLargeV2Strength: return "Un grand modèle éprouvé";
    case Phrase::modelWhisperMediumSummary:
        return "Le milieu de gamme : moitié moins lourd que large, nettement plus rapide, et il connaît le "
               "russe.";
    case Phrase::modelWhisperMediumStrength: return "Le compromis au sein de Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "La première taille de Whisper où le russe sonne correctement et où l'on n'attend presque pas.";
    case Phrase::modelWhisperSmallStrength: return "Un Whisper multilingue léger";
    case Phrase::modelWhisperBaseSummary:
        return "Un tout petit modèle. En russe, il confond les terminaisons et les mots rares, mais il occupe "
               "moins de 150 Mo.";
    case Phrase::modelWhisperBaseStrength: return "Le plus léger des modèles multilingues";
    case Phrase::modelWhisperTinySummary:
        return "Le plus rapide et le moins précis. Bon pour vérifier que tout fonctionne, pas pour dicter "
               "sérieusement.";
    case Phrase::modelWhisperTinyStrength: return "La vitesse à tout prix";
    case Phrase::modelWhisperMediumEnSummary:
        return "Le même medium, entraîné uniquement sur l'anglais. Il ne connaît pas du tout le russe : son "
               "vocabulaire n'a aucun jeton de langue.";
    case Phrase::modelWhisperMediumEnStrength: return "L'anglais en taille moyenne";
    case Phrase::modelWhisperSmallEnSummary:
        return "La version anglaise de small : le même poids, avec tout le vocabulaire consacré à une seule "
               "langue.";
    case Phrase::modelWhisperSmallEnStrength: return "L'anglais sans poids superflu";
    case Phrase::modelWhisperBaseEnSummary:
        return "La version anglaise de base. En anglais, nettement plus précise que la multilingue.";
    case Phrase::modelWhisperBaseEnStrength: return "L'anglais léger";
    case Phrase::modelWhisperTinyEnSummary:
        return "La version anglaise de tiny. La plus petite de toutes, et elle se trompe en conséquence.";
    case Phrase::modelWhisperTinyEnStrength: return "Le Whisper le plus léger qui soit";
    case Phrase::modelCanarySummary:
        return "Un grand modèle NVIDIA pour 25 langues, avec ponctuation. Le portage ne fournit pas "
               "d'horodatage des mots, les insertions vont donc à la fin du texte.";
    case Phrase::modelCanaryStrength: return "La précision sur les longues phrases";
    case Phrase::modelSenseVoiceSummary:
        return "Un seul passage sur l'audio au lieu d'un décodage mot à mot, d'où sa rapidité. Solide en "
               "chinois, anglais, japonais et coréen.";
    case Phrase::modelSenseVoiceStrength: return "La vitesse pour les langues asiatiques";
    case Phrase::modelParaformerSummary: return "Un modèle dédié au chinois, léger et précis.";
    case Phrase::modelParaformerStrength: return "Le chinois parlé";
    case Phrase::modelCohereSummary:
        return "Le modèle le plus lourd et le plus lent ici : environ 2 Go sur le disque et à peu près deux "
               "fois plus rapide que le temps réel. Il ne connaît pas le russe.";
    case Phrase::modelCohereStrength: return "La ponctuation dans 14 langues";

    // Term dictionary page
    case Phrase::termsExplanation:
        // Four literals form one paragraph; its first example 'use effect' matches
        // termsHeardPlaceholder, and it states that replacement runs before screenshot paths enter
        // the text.
        return "Vous dites « use effect », « git rebase », « pull request », et le modèle écrit ce qu'il a "
               "entendu. Le dictionnaire remet ces mots en code : useEffect, git rebase, pull request. Le "
               "remplacement se fait mot par mot, avant que les chemins des captures n'entrent dans le texte, "
               "si bien que les captures restent exactement là où vous les avez prises.";
    case Phrase::termsReplaceGroup: return "Remplacement";
    case Phrase::termsFixTerms: return "Corriger les termes";
    // Shown when term fixing is off; termsNoneEnabled covers fixing on with no active entry.
    case Phrase::termsOffHint: return "Le texte passe tel que le modèle l'a entendu";
    case Phrase::termsNoneEnabled: return "Aucun terme n'est activé, rien ne sera donc modifié";
    // One %@ before 'en service': a caller passing '12 termes' would get '12 termes en service'.
    case Phrase::termsInUse: return "%@ en service";
    case Phrase::termsNewGroup: return "Nouveau terme";
    case Phrase::termsHeardPlaceholder: return "use effect";
    case Phrase::termsAdd: return "Ajouter";
    case Phrase::termsSearch: return "Chercher un terme";
    case Phrase::termsListGroup: return "Termes";
    case Phrase::termsListGroupCount: return "Termes, %d";
    // Two %d in order, matches first and total second: 3 and 40 give 'Résultats : 3 sur 40'.
    case Phrase::termsFoundOf: return "Résultats : %d sur %d";
    case Phrase::termsEmptyDictionary: return "Le dictionnaire est vide";
    // termsEmptyDictionary and termsNothingFound title two different empty lists, each with its
    // Detail text right after.
    case Phrase::termsNothingFound: return "Aucun résultat";
    case Phrase::termsEmptyDictionaryDetail:
        return "Ajoutez un terme à vous ci-dessus, ou rétablissez le jeu fourni avec l'application";
    case Phrase::termsNothingFoundDetail:
        return "La recherche porte sur les deux côtés d'une entrée : ce qui a été entendu et ce qui est écrit";
    case Phrase::termsFooterRules:
        // The rules span four literals, each joined through the trailing space of the one before.
        return "La casse est ignorée lors de la comparaison, et la ponctuation à côté d'un mot reste en place. "
               "Quand plusieurs entrées conviennent, la plus longue l'emporte : un terme de deux mots n'est "
               "jamais remplacé mot par mot. Un terme s'écrit exactement comme vous l'avez défini : useEffect "
               "reste useEffect même en début de phrase.";
    case Phrase::termsFooterForms:
        return "Les entrées sont comparées telles qu'elles sont écrites. Un mot que le modèle a entendu sous "
               "une autre forme ne sera pas reconnu : ajoutez cette forme sur une ligne à part.";
    case Phrase::termsRestoreDefaults: return "Rétablir le jeu par défaut";
    // Warns that restoring the defaults removes the user's own entries, the ones tagged with
    // termsOwnTag.
    case Phrase::termsRestoreWarning: return "Vos propres entrées disparaîtront avec";
    case Phrase::termsEnableEntry: return "Activer cette entrée";
    case Phrase::termsDisableEntry: return "Désactiver cette entrée";
    // Entry actions come as full phrases here and as bare verbs in termsEnable, termsDisable and
    // termsDelete, so each place can use the length it has room for.
    case Phrase::termsDeleteEntry: return "Supprimer l'entrée";
    case Phrase::termsOwnTag: return "à vous";
    case Phrase::termsEnable: return "Activer";
    case Phrase::termsDisable: return "Désactiver";
    case Phrase::termsDelete: return "Supprimer";

    // Agent page
    case Phrase::agentHeading: return "Retoucher ce que vous avez dicté";
    case Phrase::agentExplanation:
        return "Le dictionnaire corrige ce qui y est inscrit. Un agent s'occupe du reste : les noms de votre "
               "propre projet, les formes des mots, les termes qui ne figurent sur aucune liste. Il passe par "
               "le Claude Code ou le Codex que vous avez déjà installé, avec votre propre abonnement.";
    case Phrase::agentPrivacy:
        // States that markers replace screenshots and copied text before anything reaches the
        // agent; errorMarksLost reports when those markers come back missing.
        return "Les captures et le texte copié ne sont jamais montrés à l'agent : des marqueurs partent à leur "
               "place, et les chemins sont remis ici ensuite.";
    case Phrase::agentEnable: return "Retoucher le texte";
    case Phrase::agentAvailable: return "Ajoute quelques secondes à chaque dictée";
    // %@ in guillemets takes the tool's name; errorToolMissing uses the same slot pattern.
    case Phrase::agentNotFound: return "Impossible de trouver « %@ » sur cet ordinateur";
    case Phrase::agentTool: return "Avec";
    case Phrase::agentModel: return "Modèle";
    case Phrase::agentModelAsConfigured: return "Le réglage de l'outil";
    // Adds a %@ after the colon for the configured model's name; agentModelAsConfigured is the
    // same label without it.
    case Phrase::agentModelAsConfiguredNamed: return "Le réglage de l'outil : %@";
    case Phrase::agentModelAliasHint: return "Toujours la version courante";
    case Phrase::agentModelToolDecides: return "L'outil décide";
    case Phrase::agentModelUnknown:
        return "L'outil n'a pas noté ce qu'il utilise par défaut. La liste vient de l'outil lui-même ; vous "
               "pouvez saisir n'importe quel autre nom.";
    case Phrase::agentFoundAt: return "Trouvé : %@";
    case Phrase::agentTimeout: return "Attendre au plus";
    // %d is seconds, written 's' after a space: 20 gives '20 s, ensuite le texte est inséré tel
    // quel'; errorPolishTimedOut uses the same unit.
    case Phrase::agentTimeoutHint: return "%d s, ensuite le texte est inséré tel quel";
    case Phrase::agentModesTitle: return "Que faire de la dictée";
    case Phrase::agentChecking: return "Vérification...";
    case Phrase::agentCheck: return "Vérifier « %@ »";
    case Phrase::agentSample:
        // A sample dictation in lower case without punctuation, with the marker ⟦1⟧ where a
        // screenshot sits; agentSampleShotName gives the path shown for that screenshot.
        return "regarde la capture ⟦1⟧ le use effect se déclenche à chaque rendu parce que le tableau de "
               "dépendances est vide";
    case Phrase::agentSampleShotName: return "/Users/vous/Capture d'écran.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Tel quel";
    // Polish modes come as a Title plus a one-line Summary without a final period.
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
    // The one mode that changes language; its summary says identifiers and commands stay as they
    // are.
    case Phrase::polishEnglishSummary: return "Une traduction, identifiants et commandes laissés tels quels";

    // Panel page
    case Phrase::panelPlacementGroup: return "Emplacement";
    case Phrase::panelAppearanceGroup: return "Apparence";
    case Phrase::panelWhere: return "Où se trouve le panneau";
    // For placement over a dimmed screen; the DesktopPlaces variant below is for when the desktop
    // chooses where the window goes, and the anchor hints have matching DesktopPlaces variants.
    case Phrase::panelDragNote: return "Le panneau apparaît sur un écran assombri, prêt à être déplacé.";
    case Phrase::panelDragNoteDesktopPlaces:
        return "Le panneau apparaît sur un écran à lui, et non sur un écran assombri, prêt à être déplacé : un bord lui donne la forme d'une barre ou d'une colonne. L'endroit où sa fenêtre s'affiche, c'est le bureau qui le choisit.";
    case Phrase::panelArrange: return "Disposer";
    case Phrase::panelResetTitle: return "Le remettre en place";
    // Explains when to use panelReset; toastPanelReset confirms it afterwards.
    case Phrase::panelResetHint: return "S'il s'est retrouvé là où il ne devrait pas être";
    case Phrase::panelReset: return "Réinitialiser";
    case Phrase::panelShow: return "L'afficher";
    case Phrase::panelShowHint: return "Une barre au-dessus de vos fenêtres pendant une dictée";
    case Phrase::panelSize: return "Taille";
    case Phrase::panelOpacity: return "Opacité";
    case Phrase::panelOpaque: return "Opaque";
    case Phrase::panelTheme: return "Thème";
    // '%d%%' yields the number and one percent sign: 80 gives '80%'.
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "Le long du bas";
    // Anchor labels and their hints follow the same order: bottom, left, right, free.
    case Phrase::anchorLeft: return "Contre le bord gauche";
    case Phrase::anchorRight: return "Contre le bord droit";
    case Phrase::anchorFree: return "N'importe où";
    // Bottom says 'couché en barre' and the sides 'debout en colonne', the same wording as
    // placeStateBottom, placeStateLeft and placeStateRight.
    case Phrase::anchorHintBottom: return "Couché en barre le long du bord inférieur";
    case Phrase::anchorHintLeft: return "Debout en colonne contre le bord gauche";
    case Phrase::anchorHintRight: return "Debout en colonne contre le bord droit";
    case Phrase::anchorHintFree: return "Reste là où on l'a laissé";
    // These variants name only the shape, bar or column, and no edge, because the desktop places
    // the window.
    case Phrase::anchorHintBarDesktopPlaces: return "Une barre, là où le bureau place sa fenêtre";
    case Phrase::anchorHintColumnDesktopPlaces: return "Une colonne, là où le bureau place sa fenêtre";

    // Panel themes
    case Phrase::themeDark: return "Sombre";
    // Masculine to agree with thème, unlike iconLight's 'Claire'.
    case Phrase::themeLight: return "Clair";
    case Phrase::themeSystem: return "Comme le système";
    case Phrase::themeTerminal: return "Terminal";
    case Phrase::themeCyber: return "Cyber";
    case Phrase::themeRetro: return "Rétro";

    // Placement mode
    case Phrase::placeDragTitle: return "Déplacez le panneau avec la souris";
    case Phrase::placeStateBottom: return "Au bord inférieur, couché en barre";
    case Phrase::placeStateLeft: return "Au bord gauche, debout en colonne";
    case Phrase::placeStateRight: return "Au bord droit, debout en colonne";
    // The free state warns that the panel will snap to an edge, while anchorHintFree describes a
    // position that stays where it was left.
    case Phrase::placeStateFree: return "Libre, il s'accrochera à un bord";
    case Phrase::placeCancel: return "Annuler";
    // placeCancel and placeDone end placement mode; toastPlacementSaved confirms the second.
    case Phrase::placeDone: return "Terminé";

    // Floating panel
    case Phrase::pillReady: return "Prêt";
    case Phrase::pillDragMe: return "Déplacez-moi";
    // %@ after the comma takes the shortcut for deleting the last screenshot.
    case Phrase::pillDeleteHelp: return "Supprimer la dernière capture, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Cette combinaison appartient à une autre application";
    // Points the user to the device choice under settingsDevice as the first thing to check.
    case Phrase::toastMicrophoneSilent: return "Rien ne vient du micro. Vérifiez l'appareil dans les réglages";
    case Phrase::toastNoSpeech: return "Aucune parole reconnue";
    case Phrase::toastPreparingModel:
        return "Préparation du modèle pour cet ordinateur. La première fois prend une minute ou plus.";
    case Phrase::toastModelWrongLanguage: return "« %@ » ne connaît pas la langue choisie";
    case Phrase::toastModelChosen: return "« %@ » sélectionné";
    case Phrase::toastLanguageChangedModel: return "La langue a changé, « %@ » est maintenant sélectionné";
    // Three %@ slots in reading order: the model that cannot run, the hardware, then the model
    // taking over; the caller must pass them in that order.
    case Phrase::toastModelNeedsNewerChip: return "« %@ » ne tourne pas sur %@, « %@ » prend la suite";
    case Phrase::toastModelReady: return "« %@ » est prêt";
    // %@ takes the failure reason after a colon, as in toastDeleteFailed and toastLoginItemFailed.
    case Phrase::toastDownloadFailed: return "Échec du téléchargement : %@";
    case Phrase::toastDownloadStopped: return "Téléchargement arrêté";
    case Phrase::toastModelDeleted: return "« %@ » supprimé du disque";
    case Phrase::toastDeleteFailed: return "Échec de la suppression : %@";
    case Phrase::toastCopiedToClipboard: return "Copié dans le presse-papiers";
    case Phrase::toastClipboardNoShots:
        // This and toastNeedsAccessibility both start by saying the text is in the clipboard, then
        // give the reason it was not pasted.
        return "Le texte est dans le presse-papiers. Les captures ne sont jointes qu'avec le collage automatique";
    case Phrase::toastNeedsAccessibility:
        return "Le texte est dans le presse-papiers. Coller à votre place demande la commande de la saisie";
    case Phrase::toastShotTrashed: return "Capture mise à la corbeille";
    case Phrase::toastNothingToDelete: return "Il n'y a rien à supprimer";
    case Phrase::toastCopied: return "Copié";
    case Phrase::toastHistoryCleared: return "La liste est vidée";
    // Two slots: the heard form in guillemets, then the replacement without them: 'use effect' and
    // useEffect give '« use effect » devient useEffect'.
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
    // %d is a numeric code shown in parentheses; the text does not interpret it.
    case Phrase::errorPickMicrophone: return "Impossible de sélectionner le micro (code %d)";
    case Phrase::errorSoundServerLost:
        return "La connexion au serveur de son a été perdue, l'enregistrement s'est donc arrêté. Dictez à nouveau";
    case Phrase::errorModelNotLoaded: return "Le modèle n'est pas chargé";
    case Phrase::errorNeedsAccessibility: return "Cela demande la commande de la saisie";
    case Phrase::errorCannotSendPaste: return "Impossible d'envoyer Ctrl+V";
    case Phrase::errorPasteKeysHeld:
        // Says the paste was skipped because keys were still held and that the text remains in the
        // clipboard, so the user can paste by hand.
        return "Des touches étaient encore enfoncées, le texte n'a donc pas été collé. Il est dans le presse-papiers";
    case Phrase::errorAnswerTypingDialog:
        // Product name spliced mid-sentence; the last sentence says nothing is typed until the
        // dialog is answered and the text is in the history.
        return "GNOME demande dans une boîte de dialogue si " QUENDEL_PRODUCT_NAME " peut écrire dans d'autres fenêtres : autorisez-le là. D'ici là, rien n'est saisi ; le texte est dans l'historique.";
    case Phrase::errorPasteNotTaken: return "La fenêtre n'a pas accepté le collage. Le texte est dans le presse-papiers";
    case Phrase::errorPasteNeedsFocusedWindow:
        // Names the menu path 'Panneau → L'afficher', the texts of navPanel and panelShow; if
        // either changes, this path must change too.
        return "Non collé : GNOME ne laisse les autres fenêtres lire le presse-papiers que depuis une fenêtre de " QUENDEL_PRODUCT_NAME " ayant le focus, et aucune ne l'avait. Avec le panneau affiché (Panneau → L'afficher), le texte est collé ; il est dans l'historique.";
    case Phrase::errorToolMissing: return "Impossible de trouver « %@ ». Vérifiez qu'il est installé";
    // Seconds again, like agentTimeoutHint: 20 gives 'La correction n'a pas fini en 20 s'.
    case Phrase::errorPolishTimedOut: return "La correction n'a pas fini en %d s";
    case Phrase::errorPolishFailed: return "La correction a échoué";
    case Phrase::errorMarksLost: return "Le modèle a perdu les insertions, le texte est resté tel quel";
    case Phrase::errorHubListing: return "Impossible de lire la liste des fichiers de %@";
    case Phrase::errorHubEmpty: return "%@ ne contient aucun fichier de modèle";
    case Phrase::errorHubFile: return "Le fichier %@ n'a pas été téléchargé";
    case Phrase::errorNoConnection:
        return "Pas de connexion au dépôt de modèles. Vérifiez la connexion Internet et réessayez";
    case Phrase::errorHubNoModel: return "Le dépôt de modèles n'a pas ce modèle, ou sa réponse est illisible";
    case Phrase::errorHubBusy: return "Le dépôt de modèles limite les requêtes. Réessayez dans quelques minutes";
    case Phrase::errorDownloadDamaged: return "Un fichier téléchargé était endommagé. Réessayez";
    case Phrase::errorDiskWrite:
        return "Impossible d'écrire les fichiers du modèle sur le disque. Vérifiez l'espace libre";
    // The general fallback among these errors; it points the user to the log instead of naming a
    // cause.
    case Phrase::errorUnexpected: return "Quelque chose s'est mal passé. Les détails sont dans le journal";
    case Phrase::errorGigaContract: return "GigaAM : le modèle renvoie autre chose que prévu (%@)";
    // %d is the line count found; the expected count is part of the literal, not a slot.
    case Phrase::errorGigaVocabulary: return "GigaAM : le vocabulaire a %d lignes au lieu de 256";
    // Three slots in order: the table's name, the bytes found, the bytes expected; a name 'x' with
    // 100 and 200 gives '... x contient 100 octets au lieu de 200'.
    case Phrase::errorGigaTable: return "GigaAM : %@ contient %d octets au lieu de %d";
    case Phrase::errorGigaSetup: return "GigaAM : impossible de préparer la transformée sur %d points";
    // These lower-case fragments are not sentences and read as words to place inside another
    // message.
    case Phrase::errorGigaInputs: return "entrées";
    case Phrase::errorGigaOutputs: return "sorties";
    case Phrase::errorGigaNoLogits: return "pas de logits";
    case Phrase::errorGigaClasses: return "%d classes";
    // %d is a type code, printed as a plain number.
    case Phrase::errorGigaLogitType: return "logits de type %d";
    }
    // Reached only when no case returned, such as for a value cast into Phrase that matches no
    // enumerator listed here. The result is a default-constructed view with size() 0.
    return {};
}

}  // namespace quendel
