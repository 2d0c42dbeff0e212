// Russian interface texts.
#include "Quendel/Localization/Phrase.hpp"
#include "Quendel/Localization/ProductName.hpp"

namespace quendel {

// Maps each Phrase key to its fixed Russian text through one switch with a single return per case,
// so the lookup allocates nothing and keeps no state between calls. Every returned view points
// into a string literal, which has static storage duration, so the view stays valid for the whole
// run and needs no freeing. Placeholders such as %d, %% and %@ come back unexpanded; filling them
// is left to whoever formats the text.
std::string_view russianText(Phrase key) {
    // The switch has no default label. A key that matches no case, such as an integer cast into
    // Phrase outside the listed enumerators, leaves the switch and reaches the empty return at the
    // end instead of any text.
    switch (key) {
    // Main window sections, one per sidebar entry
    case Phrase::navHistory: return "История";
    // With a UTF-8 execution character set, size() of these views counts bytes, not letters:
    // "Модели" is six Cyrillic letters but twelve bytes. Cutting a view at an arbitrary byte
    // offset can therefore split a letter in half.
    case Phrase::navModels: return "Модели";
    case Phrase::navTerms: return "Словарь";
    case Phrase::navAgent: return "Агент";
    case Phrase::navPanel: return "Панель";
    // Each case ends in its own return, so there is no fall-through: reordering cases, or adding a
    // new one between two existing ones, leaves every other key's text unchanged.
    case Phrase::navSettings: return "Настройки";
    case Phrase::navAbout: return "О программе";

    // Status lines, the sidebar hint and the menu command
    case Phrase::statusLoadingModel: return "Загрузка модели %d%%";
    // Unlike the loading status just above it, which carries %d%%, this status has no placeholder.
    // In printf-style formatting %% yields one literal percent sign, so the loading text formatted
    // with 42 reads "Загрузка модели 42%".
    case Phrase::statusPreparingModel: return "Готовим модель";
    case Phrase::statusListening: return "Слушаю";
    case Phrase::statusTranscribing: return "Расшифровываю";
    case Phrase::statusPolishing: return "Правлю текст";
    case Phrase::statusModelMissing: return "Модель не скачана";
    // Same %d%% shape as the loading status: one integer argument, then a percent sign once
    // formatted printf-style. For example, 7 gives "Скачиваю модель 7%". In printf-family
    // functions, an argument that does not match %d is undefined behaviour.
    case Phrase::statusDownloadingModel: return "Скачиваю модель %d%%";
    case Phrase::statusHotkeyTaken: return "Хоткей занят";
    // The hint is lower-case, unlike the labels around it. Text is returned exactly as written;
    // nothing in this function changes letter case.
    case Phrase::sidebarSpeakHint: return "говорить";
    case Phrase::menuStartDictation: return "Начать диктовку";
    case Phrase::menuStopDictation: return "Закончить диктовку";
    // QUENDEL_PRODUCT_NAME sits next to a literal with no operator between them, so it must expand
    // to a string literal. The compiler joins adjacent literals into one, so the result is still a
    // single static literal the view can point to. The space before the name belongs to the first
    // fragment, because joining inserts nothing.
    case Phrase::menuQuit: return "Выйти из " QUENDEL_PRODUCT_NAME;

    // First-run onboarding
    case Phrase::onboardingTitle: return "Два шага, и можно диктовать";
    case Phrase::onboardingSkip: return "Пропустить";
    case Phrase::onboardingStepPermissions: return "Разрешения";
    case Phrase::onboardingStepModel: return "Модель распознавания";
    case Phrase::onboardingModelHint:
        // A long text returns on the line after its case label; this still returns the whole
        // literal, since the case label only marks where control enters.
        return "Скачивается один раз и дальше лежит на диске. Интернет после этого не нужен.";
    case Phrase::onboardingReady: return "Можно диктовать";
    // The sentence reads "hold %@ and speak", so the one placeholder stands for what the user
    // holds. The toggle-mode text on the next line keeps it in the same place, so one argument
    // fits either text. This function does not decide which of the two is shown.
    case Phrase::onboardingReadyHint: return "Держите %@ и говорите. Отпустили, и текст в активном окне.";
    // This is the toggle counterpart of the hold hint above. Both carry exactly one %@, so
    // swapping between them does not change how many arguments the formatter must supply.
    case Phrase::onboardingReadyHintToggle: return "Нажмите %@ и говорите. Нажали ещё раз, и текст в активном окне.";

    // Updates; the last six are the failures of the update steps
    case Phrase::updateGroup: return "Обновления";
    // A single %@ is the only variable part. The literal holds no version number itself, so
    // whatever fills the placeholder is the whole version shown.
    case Phrase::updateAvailable: return "Доступно обновление %@";
    case Phrase::updateInstall: return "Установить";
    case Phrase::updateCheckNow: return "Проверить";
    case Phrase::updateChecking: return "Проверяем";
    case Phrase::updateCurrent: return "Установлена свежая версия";
    case Phrase::updateOff: return "В этой сборке обновления выключены";
    case Phrase::updateDownloading: return "Загрузка";
    case Phrase::updateInstalling: return "Устанавливаем, приложение перезапустится";
    // Each update failure has its own key. The reported step is chosen by picking the key, not by
    // passing a code, and none of these six texts takes a placeholder.
    case Phrase::updateFeedUnavailable: return "Не удалось спросить об обновлениях. Проверьте сеть.";
    case Phrase::updateBadChecksum: return "Файл скачался повреждённым. Попробуйте ещё раз.";
    // The failure texts end with a full stop, while short button labels such as "Установить" do
    // not. Punctuation is part of each literal and is not added elsewhere in this function.
    case Phrase::updateNotOurs: return "Обновление подписано не нами. Не установлено.";
    case Phrase::updateNotNotarised: return "Обновление не прошло проверку системы. Не установлено.";
    case Phrase::updateCannotOpen: return "Не удалось открыть загруженный образ.";
    case Phrase::updateCannotReplace: return "Не удалось заменить приложение.";

    // Settings page
    case Phrase::settingsHotkeysGroup: return "Хоткеи";
    case Phrase::settingsDictate: return "Говорить";
    // This is the hold-mode hint; the next case is its toggle-mode counterpart. Neither takes a
    // placeholder, so the key name is not part of either sentence.
    case Phrase::settingsDictateHint: return "Держите клавишу, приложение слушает. Отпустили, вставляет текст";
    case Phrase::settingsDictateToggleHint: return "Нажали клавишу, приложение слушает. Нажали ещё раз, вставляет текст";
    case Phrase::settingsDeleteShot: return "Удалить снимок";
    case Phrase::settingsDeleteShotHint: return "Последний снимок диктовки отправится в корзину";
    case Phrase::settingsKeyMode: return "Режим клавиши";
    case Phrase::settingsCapturedGroup: return "Что попадает в текст";
    case Phrase::settingsScreenshots: return "Скриншоты";
    case Phrase::settingsScreenshotsHint:
        // A literal split over two source lines is joined with no separator, so every fragment
        // except the last ends in a space. Dropping that trailing space would glue "вы" and "его"
        // together in the shown text.
        return "Снимок, сделанный во время диктовки, вставится путём к файлу ровно в том месте фразы, где вы "
               "его сняли";
    case Phrase::settingsClipboard: return "Буфер обмена";
    case Phrase::settingsClipboardHint:
        // Same joining rule as the screenshots hint: the first fragment ends in a space before
        // "сообщений". Without it the two words would merge into one.
        return "То, что вы скопируете во время диктовки, вставится текстом в то же место. Удобно для кода и "
               "сообщений об ошибках";
    case Phrase::settingsMicrophoneGroup: return "Микрофон";
    case Phrase::settingsDevice: return "Устройство";
    // The colon and space are inside the literal, before %@. The filler only supplies the device
    // name itself.
    case Phrase::settingsDeviceNow: return "Сейчас: %@";
    case Phrase::settingsSystemDefault: return "Системный по умолчанию";
    case Phrase::settingsLevel: return "Уровень";
    case Phrase::settingsLevelHint: return "Заговорите, удерживая клавишу диктовки. Полоски должны двигаться";
    // This is the toggle-mode wording of the level hint above it. The pair mirrors the hold and
    // toggle pair of the dictate hints, and neither has a placeholder.
    case Phrase::settingsLevelToggleHint: return "Нажмите клавишу диктовки и заговорите. Полоски должны двигаться";
    case Phrase::settingsPasteGroup: return "Как вставлять снимки";
    case Phrase::settingsShotInText: return "Снимок в тексте";
    case Phrase::settingsAppearanceGroup: return "Внешний вид";
    case Phrase::settingsAppIcon: return "Иконка на панели задач";
    case Phrase::settingsAppIconHint:
        // The sentence has two parts joined by a colon inside one literal. It is one line of text,
        // not two keys.
        return "Меняется сразу. В файловом менеджере иконка остаётся тёмной: там её задаёт сама сборка.";
    // "Тёмная" is also returned for themeDark, and "Светлая" for themeLight. Because the keys are
    // separate, either can be reworded without touching the other.
    case Phrase::iconDark: return "Тёмная";
    case Phrase::iconLight: return "Светлая";
    case Phrase::settingsBehaviourGroup: return "Поведение";
    case Phrase::settingsAutoPaste: return "Вставлять сразу";
    // This hint describes the result when the auto-paste option above is off. Its wording
    // therefore depends on the label returned for settingsAutoPaste.
    case Phrase::settingsAutoPasteHint: return "Иначе текст только ляжет в буфер обмена";
    case Phrase::settingsLevelMeter: return "Уровень входа";

    // Hotkey capture, modifier names and key behaviour
    case Phrase::hotkeyPressKey: return "Нажмите клавишу";
    case Phrase::hotkeyRecordingHelp:
        // The first fragment ends in "Esc " with a trailing space, so the joined text reads "Esc
        // отменяет".
        return "Нажмите клавишу, сочетание, модификатор вроде правого Super или боковую кнопку мыши. Esc "
               "отменяет";
    case Phrase::hotkeySetHelp: return "Задать клавишу";
    case Phrase::hotkeyAccessibilityWarning:
        // The guillemets quote names that other keys return on their own: «Управление вводом»
        // matches permAccessibility and «О программе» matches navAbout. These are separate
        // literals, so renaming either label does not change this sentence.
        return "Работает через «Управление вводом». Если не сработает, выдайте его в разделе «О программе»";
    case Phrase::hotkeyUnknownKey: return "Эту клавишу назначить нельзя";
    case Phrase::hotkeyShadowsTyping:
        // The product name is spliced in mid-sentence. Both neighbouring fragments carry their own
        // space next to the macro, so the joined text keeps a word gap on each side of the name.
        return "Эта клавиша перестанет печататься в других программах, пока " QUENDEL_PRODUCT_NAME " запущен";
    // This prompt ends in a single ellipsis character, three bytes in UTF-8. agentChecking further
    // down uses three ASCII full stops instead, so the two differ in byte length as well as in
    // look.
    case Phrase::hotkeyPressCombination: return "Нажмите сочетание…";
    case Phrase::hotkeyUnsupportedKey: return "Эта клавиша не поддерживается";
    case Phrase::hotkeyNeedsModifier:
        // The modifier names here, Ctrl, Alt and Super, are the same words used in the modifier
        // labels below, which keeps this advice consistent with what the capture field shows.
        return "Добавьте Ctrl, Alt или Super, иначе сочетание перехватит любое текстовое поле";
    case Phrase::hotkeyMainButtonsTaken: return "Левая и правая кнопки заняты системой";
    case Phrase::hotkeyMouseWheel: return "Мышь ⦿";
    // One %@ fills in the mouse button; the word "Мышь" and the space are fixed. The wheel label
    // on the line above uses a glyph and takes no argument.
    case Phrase::hotkeyMouseButton: return "Мышь %@";
    // Keys named ...Command return a Super label, and keys named ...Option return an Alt label.
    // The text shown comes only from these literals, whatever the enumerator is called.
    case Phrase::modifierLeftCommand: return "Левый Super";
    case Phrase::modifierRightCommand: return "Правый Super";
    case Phrase::modifierLeftOption: return "Левый Alt";
    case Phrase::modifierRightOption: return "Правый Alt";
    case Phrase::modifierLeftControl: return "Левый Ctrl";
    case Phrase::modifierRightControl: return "Правый Ctrl";
    case Phrase::modifierLeftShift: return "Левый Shift";
    case Phrase::modifierRightShift: return "Правый Shift";
    // These two mode names are the labels of the key mode choice. The next two cases give one hint
    // for each mode, in the same order.
    case Phrase::hotkeyModeHold: return "Удержание";
    case Phrase::hotkeyModeToggle: return "Нажатие";
    // The hold-mode hint. It mirrors the hold texts for onboarding and settings, and like them it
    // has no placeholder.
    case Phrase::hotkeyModeHoldHint: return "Запись идёт, пока клавиша зажата. Отпустили, текст вставился";
    case Phrase::hotkeyModeToggleHint: return "Нажали, чтобы начать. Нажали ещё раз, чтобы вставить";

    // Screenshot paste modes
    case Phrase::pasteOnlyPath: return "Только путь к файлу";
    // The two screenshot paste modes each have a title and a hint. The hint for a mode follows
    // after both titles, so the pairing is by name, not by position.
    case Phrase::pasteAttach: return "Прикрепить сам снимок";
    case Phrase::pasteOnlyPathHint:
        // The literal ends with a full stop, as do the other longer hints in this group. The short
        // mode titles above it do not.
        return "В тексте будет путь к снимку, и больше ничего. Это то, что нужно терминалу.";
    case Phrase::pasteAttachHint:
        // The first fragment ends in "потом " with a trailing space, so the joined sentence keeps
        // its gap before "остаток".
        return "Снимок встаёт ровно там, где вы его сняли: фраза вставляется до него, потом сам снимок, потом "
               "остаток фразы. Пути в тексте не будет.";

    // About page and permissions
    case Phrase::aboutTagline:
        // The tagline is one literal on the return line, so it has no splice and no placeholder.
        return "Диктовка со скриншотами внутри фразы. Всё распознавание идёт на этом компьютере.";
    case Phrase::aboutNeedsGroup: return "Что нужно приложению";
    case Phrase::permMicrophone: return "Микрофон";
    // Each permission has a name key and a separate "Why" key. The two are independent literals
    // and are combined, if at all, outside this function.
    case Phrase::permMicrophoneWhy: return "Без него система отдаёт тишину, и расшифровка выходит пустой.";
    case Phrase::permAccessibility: return "Управление вводом";
    case Phrase::permAccessibilityWhy: return "Без него текст не вставится в активное окно, только ляжет в буфер.";
    case Phrase::permOpenSystemSettings: return "Открыть настройки рабочего стола";
    // "Разрешить" is quoted by name in permPasteDeclined further down. Changing this label alone
    // would leave that sentence pointing at a button text that no longer appears.
    case Phrase::permAllow: return "Разрешить";
    case Phrase::permGranted: return "выдан";
    case Phrase::permMicrophoneNoSource:
        // A two-fragment literal: the first part ends in "настройках " with a trailing space, so
        // the joined text reads "настройках звука".
        return "В звуковом сервере нет ни одного источника записи. Подключите микрофон или включите вход в настройках "
               "звука рабочего стола (или в pavucontrol).";
    case Phrase::permMicrophoneSilent:
        return "Вход отдаёт только тишину: звук на нём выключен или выбран не тот вход. Включите звук или выберите "
               "микрофон в настройках звука рабочего стола (или в pavucontrol).";
    case Phrase::permCheckAgain: return "Проверить снова";
    case Phrase::permPasteNoDisplay:
        // A split literal, as elsewhere. The trailing space after "включите " keeps the following
        // word separate once joined.
        return "В этом сеансе нет дисплея X11, и нажатие для вставки не отправить. Войдите в сеанс X11 или включите "
               "XWayland в сеансе Wayland.";
    case Phrase::permPasteNoXTest:
        return "У X-сервера нет расширения XTEST, через которое отправляется нажатие для вставки. Включите XTEST в "
               "настройках X-сервера.";
    case Phrase::aboutNoPromptGroup: return "Если разрешение не появляется";
    case Phrase::aboutApplyGranted: return "Применить выданные разрешения";
    case Phrase::aboutApplyGrantedHint:
        // Three fragments join into one literal, and each of the first two ends in a space.
        // Removing any of these spaces would merge the last word of one line with the first of the
        // next.
        return "Способы услышать горячую клавишу и вставить текст приложение ищет при запуске: перезапустите его "
               "после изменения настроек рабочего стола. Членство в новой группе действует только после повторного "
               "входа в систему.";
    case Phrase::aboutRelaunch: return "Перезапустить";
    case Phrase::aboutMicNote:
        // The product name appears twice. Each occurrence sits between two fragments whose
        // adjacent spaces come from the literals, so the joined text needs no spacing added at
        // runtime.
        return "Если " QUENDEL_PRODUCT_NAME " слышит только тишину, откройте настройки звука рабочего стола (или "
               "pavucontrol) и проверьте, что выбран нужный вход, что он не выключен и что запись "
               QUENDEL_PRODUCT_NAME " не заглушена.";
    case Phrase::aboutLanguageGroup: return "Язык программы";
    case Phrase::aboutInterfaceLanguage: return "Язык интерфейса";
    // «Модели» quotes the label returned for navModels. It is a separate literal, so renaming that
    // section does not update this hint.
    case Phrase::aboutInterfaceLanguageHint: return "Язык речи задаётся отдельно, в разделе «Модели»";
    case Phrase::aboutFoldersGroup: return "Папки и данные";
    case Phrase::aboutShotFolder: return "Папка скриншотов";
    case Phrase::aboutShotFolderNote:
        return "Новые снимки в этой папке попадают в текст: пусть программа для скриншотов сохраняет их сюда";
    case Phrase::aboutHistoryList: return "Список диктовок";
    // The hint tells the user that clearing the list leaves screenshot files alone. It is a text
    // only; this function does not delete or keep anything.
    case Phrase::aboutHistoryListHint: return "Файлы скриншотов останутся на месте";
    case Phrase::aboutClear: return "Очистить";
    case Phrase::pathRowShow: return "Показать";

    // Desktop session
    case Phrase::settingsSession: return "Сеанс рабочего стола";
    case Phrase::roadHotkey: return "Горячая клавиша";
    case Phrase::roadTextDelivery: return "Вставка текста";
    case Phrase::roadClipboard: return "Буфер обмена";
    // Two %@ placeholders: a label, then its value. Filled in that order with the texts of
    // roadHotkey and roadNone, it reads "Горячая клавиша: нет". Swapping the arguments would
    // reverse the sentence.
    case Phrase::roadLine: return "%@: %@";
    case Phrase::roadNone: return "нет";
    case Phrase::roadX11Hotkeys: return "перехват клавиш X11";
    case Phrase::roadPortalShortcuts: return "портал рабочего стола (GlobalShortcuts)";
    case Phrase::roadKdeShortcuts: return "служба сочетаний клавиш KDE";
    // The command line is written inside the literal, so changing the command requires changing
    // this text, and roadDesktopCommandSteps, which may receive it through %@.
    case Phrase::roadDesktopCommand: return "собственное сочетание клавиш рабочего стола (quendel --toggle-dictation)";
    case Phrase::roadKwinFakeInput: return "имитация ввода KWin";
    case Phrase::roadDesktopCommandSteps:
        // Two %@ in order: the command first, then the keys. A filler that substitutes
        // positionally must pass them in that order for the instruction to read correctly.
        return "GNOME выполняет сочетание как собственное: откройте Параметры, Клавиатура, Просмотр и настройка сочетаний клавиш, Дополнительные сочетания клавиш и добавьте сочетание с командой «%@» и клавишами %@. Оно запускает и останавливает диктовку (режим нажатия: GNOME не сообщает об отпускании клавиши).";
    case Phrase::roadDesktopShortcutSetUp: return "Настроить в GNOME";
    case Phrase::roadDesktopShortcutNotSetUp: return "ещё не настроено в сочетаниях клавиш GNOME";
    case Phrase::roadDesktopShortcutFailed: return "GNOME не принял сочетание клавиш";
    case Phrase::roadSwayBindings: return "сочетания клавиш sway";
    case Phrase::roadSwayBindsHotkey:
        // One %@ names the key already bound in the configuration; the rest of the sentence is
        // fixed.
        return "конфигурация sway уже назначает %@, поэтому сочетание оставлено sway: выберите другое или уберите это назначение из конфигурации sway";
    case Phrase::roadSwayConfigUnreadable:
        // The single %@ sits inside parentheses in the middle of the sentence, so the filler
        // supplies only the reason and not the brackets.
        return "конфигурацию sway не удаётся прочитать целиком (%@), а сочетание, назначенное в sway, могло бы заменить одно из её назначений, поэтому там не назначено ни одного";
    case Phrase::roadDesktopCommandBusy:
        return "Предыдущая диктовка ещё превращается в текст: нажмите сочетание снова, когда она закончится";
    case Phrase::roadInputDevices: return "устройства ввода (/dev/input)";
    case Phrase::roadXTest: return "X11 (XTEST)";
    case Phrase::roadPortalRemoteDesktop: return "портал рабочего стола (RemoteDesktop)";
    case Phrase::roadVirtualKeyboard: return "виртуальная клавиатура Wayland";
    case Phrase::roadUinput: return "виртуальная клавиатура (/dev/uinput)";
    case Phrase::roadX11Clipboard: return "буфер обмена X11";
    case Phrase::roadDataControl: return "управление буфером Wayland (data control)";
    case Phrase::roadWaylandClipboard: return "буфер обмена Wayland (пока окно приложения в фокусе)";
    // One %@ at the end takes the binding the desktop assigned, so the prefix "рабочий стол
    // назначил " with its space is fixed.
    case Phrase::roadBound: return "рабочий стол назначил %@";
    case Phrase::roadAwaitingConfirmation: return "подтвердите сочетание в окне рабочего стола";
    case Phrase::roadBindCancelled: return "окно рабочего стола закрыли без назначения";
    case Phrase::roadBindDenied: return "рабочий стол отказал в сочетании";
    case Phrase::roadHotkeyNoRoad:
        return "В этом сеансе Wayland глобальные горячие клавиши не работают. Вступите в группу input (sudo usermod "
               "-aG input $USER) и войдите в систему заново.";
    case Phrase::roadHotkeyKeysOnly:
        return "Портал сочетаний клавиш рабочего стола принимает только сочетания клавиш. Для одиночного модификатора или "
               "кнопки мыши нужна группа input (sudo usermod -aG input $USER) и повторный вход в систему.";
    case Phrase::permPasteNoWaylandRoad:
        // Two portal package names appear only as text inside the literal. Nothing here checks
        // which one is installed.
        return "В этом сеансе Wayland нечем набрать сочетание вставки. Установите портал вашего рабочего стола "
               "(xdg-desktop-portal-gnome или xdg-desktop-portal-kde) и войдите в систему заново.";
    case Phrase::permPasteAnswerDialog:
        return "Рабочий стол спрашивает в диалоге, можно ли " QUENDEL_PRODUCT_NAME " печатать в другие окна: разрешите это там.";
    case Phrase::permPasteDeclined:
        // This sentence quotes two other labels, «Разрешить» and «Управление вводом», which are
        // returned by permAllow and permAccessibility. All three literals must be kept in step by
        // hand.
        return "В диалоге рабочего стола " QUENDEL_PRODUCT_NAME " не разрешено печатать в другие окна. Чтобы вас спросили ещё раз, нажмите «Разрешить» рядом с «Управление вводом».";

    // History page and its summary
    case Phrase::historyToday: return "Сегодня";
    case Phrase::historyShowMore: return "Показать ещё";
    case Phrase::historyYesterday: return "Вчера";
    case Phrase::historyWeek: return "7 дней";
    case Phrase::historyAllTime: return "Всё время";
    case Phrase::historySearch: return "Найти по тексту";
    case Phrase::historyClear: return "Очистить историю";
    // The search query fills %@ inside guillemets supplied by the literal, so the filler must not
    // add its own quotes.
    case Phrase::historyNothingFound: return "Ничего не нашлось по запросу «%@»";
    case Phrase::historyEmptyTitle: return "Пока ничего не надиктовано";
    case Phrase::historyEmptyHold: return "Зажмите";
    case Phrase::historyEmptyTap: return "Нажмите";
    // These three fragments have no leading or trailing spaces. They read as one sentence, for
    // example "Зажмите" then a key name then "и говорите.", only if whatever joins them adds the
    // gaps.
    case Phrase::historyEmptyAndSpeak: return "и говорите.";
    case Phrase::historyEmptySetHotkey:
        // The em dash is one character but three bytes in UTF-8. It comes back exactly as written.
        return "Чтобы диктовать, сначала настройте горячую клавишу: как — сказано на странице «Настройки».";
    case Phrase::historyEmptyShots:
        // One %@ takes the folder where shots are saved, inside parentheses that the literal
        // provides.
        return "Снимете экран клавишей Print Screen по ходу (снимки сохраняются в %@), и путь встанет в текст ровно "
               "там, где вы его сделали.";
    case Phrase::historyCopy: return "Скопировать";
    case Phrase::historyRemove: return "Убрать из списка";
    case Phrase::historyRevealInFolder: return "Показать в папке: %@";
    // The count fills %d, but the noun "дней" is fixed in one form here rather than chosen through
    // the counted-noun keys below. The sentence is the same for any number.
    case Phrase::historyActivityHelp: return "Диктовки за последние %d дней, справа сегодня";
    case Phrase::statCharacters: return "знаков";
    // The stat labels are bare nouns with no placeholder. The number shown beside them is not part
    // of the literal.
    case Phrase::statMinutesSaved: return "минут сэкономлено";

    // Counted nouns: one, few and many forms for plural()
    case Phrase::countDictationOne: return "диктовка";
    // Russian picks one of three forms by the last digits. The "one" form is used for 1, 21, 101
    // but not 11; the "few" form for 2–4 and 22–24 but not 12–14; the "many" form for the rest. So
    // 3 gives "диктовки" and 11 gives "диктовок". This function returns only the form asked for.
    case Phrase::countDictationFew: return "диктовки";
    case Phrase::countDictationMany: return "диктовок";
    case Phrase::countWordOne: return "слово";
    case Phrase::countWordFew: return "слова";
    case Phrase::countWordMany: return "слов";
    // Same three-form scheme: 1 снимок, 4 снимка, 12 снимков. The choice between the keys is made
    // before this function is called.
    case Phrase::countShotOne: return "снимок";
    case Phrase::countShotFew: return "снимка";
    case Phrase::countShotMany: return "снимков";
    case Phrase::countTermOne: return "термин";
    case Phrase::countTermFew: return "термина";
    case Phrase::countTermMany: return "терминов";
    // These forms include the participle, so it agrees with the noun: 1 gives "минута сэкономлена"
    // and 2 gives "минуты сэкономлены". The phrase cannot be built from a bare noun plus a fixed
    // verb.
    case Phrase::countMinuteSavedOne: return "минута сэкономлена";
    case Phrase::countMinuteSavedFew: return "минуты сэкономлены";

    // Models page
    case Phrase::modelsSpeechGroup: return "Язык речи";
    case Phrase::modelsSpeechQuestion: return "На каком языке вы говорите";
    // The hint states a filtering rule in words only. Nothing in this function removes models from
    // any list.
    case Phrase::modelsSpeechHint: return "Модели, которые его не знают, уходят из списка";
    case Phrase::modelsDetectLanguage: return "Определять самому";
    case Phrase::modelsRunningGroup: return "Сейчас работает";
    case Phrase::modelsChosenGroup: return "Выбранная модель";
    case Phrase::modelsOthersGroup: return "Другие модели";
    // The count comes after a comma instead of before a noun. "Другие модели, 5" and "Другие
    // модели, 1" both read correctly, with no plural choice needed.
    case Phrase::modelsOthersGroupCount: return "Другие модели, %d";
    case Phrase::modelsSearch: return "Найти модель";
    case Phrase::modelsForeignTitle: return "Модели других языков";
    case Phrase::modelsForeignAllFit: return "Все модели из списка знают выбранный язык";
    // "Их %d" avoids counting a noun directly, so any integer fits without choosing a plural form.
    case Phrase::modelsForeignCount: return "Их %d, выбрать их нельзя, пока язык речи другой";
    case Phrase::modelsFilesGroup: return "Где лежат файлы";
    case Phrase::modelsFolder: return "Папка моделей";
    case Phrase::modelsFolderNote: return "После загрузки работают без сети";
    case Phrase::modelsBarsNote:
        // A three-fragment literal whose pieces end in spaces. The joined text keeps the gaps
        // before "значит" and "по-разному".
        return "Тёмная полоска значит, что число измерено на русском наборе. Светлая полоска со знаком «~» "
               "значит оценку по описанию модели: сравнивать такие числа с измеренными нельзя, они получены "
               "по-разному.";
    case Phrase::modelsTimingsNote:
        return "У моделей с отметками времени путь к снимку встаёт внутрь фразы, там где вы его сделали. У "
               "помеченных «без таймингов» вставки дописываются в конец текста: сам текст от этого не страдает.";
    // The number follows the fixed words "на диске ", so the tag takes a single integer and no
    // noun agreement.
    case Phrase::modelsOnDiskTag: return "на диске %d";
    case Phrase::modelsAtEndTag: return "в конец";
    case Phrase::modelsAtEndHelp: return "Без отметок времени: вставки дописываются в конец текста";
    case Phrase::modelsInstalledHelp: return "Скачана, лежит на диске";
    case Phrase::modelsNotInstalledHelp: return "Ещё не скачана";
    case Phrase::modelsLanguageUnsupportedTag: return "язык не поддержан";
    case Phrase::modelsStop: return "Остановить";
    case Phrase::modelsDownload: return "Скачать";
    case Phrase::modelsChoose: return "Выбрать";
    case Phrase::modelsDownloadFailed: return "Не удалось скачать";
    case Phrase::modelsTryAgain: return "Повторить";
    case Phrase::modelsDismiss: return "Скрыть";
    // One %@ names the user's hardware at the end of the sentence. The full stop after it is part
    // of the literal.
    case Phrase::modelsChipHelp: return "Эта сборка собрана под более новое железо. У вас %@.";
    case Phrase::modelsDeleteFromDisk: return "Удалить с диска";
    case Phrase::modelsShowInFolder: return "Показать в папке";
    case Phrase::modelsAccuracy: return "точность";
    case Phrase::modelsSpeed: return "скорость";
    case Phrase::modelsScoresMeasured: return "Измерено на русском наборе, см. docs/russian-benchmark.md";
    case Phrase::modelsScoresEstimated: return "Оценка по описанию модели, замера на русском не было";
    // The estimated score fills %@ and the word "оценка" follows a comma. The filler supplies only
    // the value.
    case Phrase::modelsScoreEstimate: return "%@, оценка";
    case Phrase::modelsNoTimingsTag: return "без таймингов, вставки в конец";
    case Phrase::modelsNotDownloadedTag: return "не скачана";
    // Same %d%% shape as the download status at the top: one integer, then a literal percent sign
    // after printf-style formatting, so 55 gives "Скачивание, 55%".
    case Phrase::modelsDownloading: return "Скачивание, %d%%";
    // The tilde and "МБ" are fixed around %d. For example, 630 reads "~630 МБ", and the number is
    // taken as a whole count of megabytes.
    case Phrase::modelsApproximateSize: return "~%d МБ";
    // %d is a generation number placed before "или новее". The sentence expects one integer and no
    // unit.
    case Phrase::modelsNeedsChip: return "нужно поколение %d или новее";

    // Chip, model families and language groups
    case Phrase::chipIntel: return "процессор этого компьютера";
    case Phrase::familyOther: return "Остальные";
    case Phrase::familyParakeetMaker: return "NVIDIA, быстрые и с отметками времени";
    case Phrase::familyGigaAMMaker: return "Сбер, только русский, зато с пунктуацией";
    case Phrase::familyNemotronMaker: return "NVIDIA, потоковые";
    case Phrase::familyWhisperMaker: return "OpenAI, самые известные, от 75 МБ до 3 ГБ";
    case Phrase::familyOtherMaker: return "Canary, SenseVoice, Paraformer, Cohere";
    // These language counts are written into the literals themselves. They are labels that change
    // only by editing the text, and take no arguments.
    case Phrase::langs25: return "25 языков";
    case Phrase::langs99: return "99 языков";
    case Phrase::langs14: return "14 языков";
    case Phrase::langs8AndRussian: return "8 языков и русский";
    case Phrase::langsRussian: return "русский";
    case Phrase::langsEnglish: return "английский";
    case Phrase::langsJapanese: return "японский";
    case Phrase::langsChinese: return "китайский";
    // This group label is a list of language codes written in Latin letters, returned as is with
    // no translation.
    case Phrase::langsAsian: return "zh, yue, en, ja, ko";

    // Catalogue texts of the speech models
    case Phrase::modelWhisperTurboCompactName: return "Whisper turbo, сжатая";
    // Model display names keep their Latin family name and add a Russian qualifier after a comma,
    // all inside one literal.
    case Phrase::modelWhisperTurboANEName: return "Whisper turbo, пересобранный энкодер";
    case Phrase::modelWhisperRussianName: return "Whisper turbo, русский";
    case Phrase::modelWhisperLargeV3CompactName: return "Whisper large-v3, сжатая";
    case Phrase::modelWhisperLargeV2CompactName: return "Whisper large-v2, сжатая";
    // Model summaries and strengths come in pairs of keys. Each is a full literal of its own, with
    // no placeholder anywhere in this catalogue.
    case Phrase::modelV3Summary: return "Основная модель: 25 европейских языков, включая русский.";
    case Phrase::modelV3Strength: return "Лучший баланс точности и скорости";
    case Phrase::modelGigaAMSummary:
        return "Русская модель Сбера. Знает только русский, английские слова пишет кириллицей. Ставит знаки "
               "препинания и заглавные буквы сама.";
    case Phrase::modelGigaAMStrength: return "Русская речь с пунктуацией";
    case Phrase::modelNemotronMultilingualSummary:
        return "Потоковая модель: разбирает речь по ходу, а не одним куском в конце. Русский понимает, хотя её "
               "карточка его и не заявляет.";
    case Phrase::modelNemotronMultilingualStrength: return "Альтернатива v3 на русском";
    case Phrase::modelUnifiedSummary:
        return "Ставит знаки препинания и заглавные буквы сама. Английский, зато точнее всех.";
    case Phrase::modelUnifiedStrength: return "Самая точная на английском";
    case Phrase::modelV2Summary: return "Прошлое поколение. Точнее на английском, других языков не знает.";
    case Phrase::modelV2Strength: return "Точность на английском";
    case Phrase::modelNemotronEnglishSummary:
        return "Потоковый английский: та же архитектура, что у мультиязычной, но словарь только английский, "
               "поэтому она быстрее.";
    case Phrase::modelNemotronEnglishStrength: return "Потоковый английский";
    case Phrase::modelTdtCtc110mSummary: return "Вшестеро меньше и заметно быстрее, но только английский.";
    case Phrase::modelTdtCtc110mStrength: return "Самая быстрая и лёгкая";
    case Phrase::modelEouSummary:
        return "Впятеро легче любой модели на 0.6B и сама слышит, где кончается реплика. Словарь маленький, "
               "поэтому на редких словах ошибается чаще.";
    case Phrase::modelEouStrength: return "Минимальный вес с отметками времени";
    case Phrase::modelTdtJaSummary: return "Отдельная модель под японский.";
    case Phrase::modelTdtJaStrength: return "Японская речь";
    case Phrase::modelWhisperLargeV3TurboSummary:
        return "Turbo-версия large-v3: декодер вчетверо тоньше, точность почти та же, а работает заметно "
               "быстрее. Разумный выбор среди больших Whisper.";
    case Phrase::modelWhisperLargeV3TurboStrength: return "Лучший Whisper по соотношению цены и качества";
    case Phrase::modelWhisperTurboCompactSummary:
        // The sizes 630 and 1550 are fixed in the text. They do not come from the download size
        // shown by modelsApproximateSize.
        return "Тот же turbo, ужатый почти втрое: 630 МБ вместо 1550 при тех же 99 языках и тех же отметках "
               "времени. На редких словах и именах ошибается немного чаще.";
    case Phrase::modelWhisperTurboCompactStrength: return "Лучший баланс среди больших Whisper";
    case Phrase::modelWhisperTurboANESummary:
        return "Тот же turbo с пересобранным энкодером. Работает на процессоре этого компьютера и быстрее всех "
               "больших Whisper.";
    case Phrase::modelWhisperTurboANEStrength: return "Самый быстрый большой Whisper";
    case Phrase::modelWhisperLargeV3Summary:
        return "Самый точный Whisper и самый тяжёлый: около 3 ГБ на диске. Медленнее Parakeet в разы, зато "
               "лучше держит шум и акцент.";
    case Phrase::modelWhisperLargeV3Strength: return "Максимальная точность Whisper";
    case Phrase::modelWhisperRussianSummary:
        return "Turbo, дообученный на русской речи: заметно увереннее на терминах и именах. Сборку сделал не "
               "Zezovuv, а сторонний автор, и проверить её качество нашими силами мы не можем, поэтому это "
               "выбор для тех, кто готов сравнить сам.";
    case Phrase::modelWhisperRussianStrength: return "Заточена под русскую речь";
    case Phrase::modelWhisperLargeV3CompactSummary:
        // The figures 950 and 2950 are written in this literal and repeated in the large-v2
        // summary below. They are separate copies, so changing one does not change the other.
        return "Самый точный Whisper, ужатый втрое: 950 МБ вместо 2950 при тех же языках и отметках времени. "
               "Идёт на любом компьютере.";
    case Phrase::modelWhisperLargeV3CompactStrength: return "Точность large-v3 без трёх гигабайт";
    case Phrase::modelWhisperLargeV2CompactSummary:
        return "Прошлое поколение большого Whisper в сжатом виде: 950 МБ вместо 2950.";
    case Phrase::modelWhisperLargeV2CompactStrength: return "Проверенная модель без трёх гигабайт";
    case Phrase::modelWhisperLargeV2Summary:
        return "Прошлое поколение большого Whisper. На русском немного слабее v3, но на некоторых языках до сих "
               "пор ведёт себя устойчивее.";
    case Phrase::modelWhisperLargeV2Strength: return "Проверенная большая модель";
    case Phrase::modelWhisperMediumSummary:
        return "Середина линейки: вдвое легче large и заметно быстрее, русский знает.";
    case Phrase::modelWhisperMediumStrength: return "Компромисс внутри Whisper";
    case Phrase::modelWhisperSmallSummary:
        return "Первый размер Whisper, где русский звучит прилично, а ждать почти не нужно.";
    case Phrase::modelWhisperSmallStrength: return "Лёгкий многоязычный Whisper";
    case Phrase::modelWhisperBaseSummary:
        return "Совсем небольшая модель. На русском путает окончания и редкие слова, зато занимает меньше 150 "
               "МБ.";
    case Phrase::modelWhisperBaseStrength: return "Минимальный вес среди многоязычных";
    case Phrase::modelWhisperTinySummary:
        return "Самая быстрая и самая неточная. Годится, чтобы проверить, что всё работает, а не чтобы "
               "диктовать всерьёз.";
    case Phrase::modelWhisperTinyStrength: return "Скорость любой ценой";
    case Phrase::modelWhisperMediumEnSummary:
        return "Тот же medium, обученный только на английском. Русского не знает вовсе: в его словаре нет "
               "языковых токенов.";
    case Phrase::modelWhisperMediumEnStrength: return "Английский на среднем размере";
    case Phrase::modelWhisperSmallEnSummary:
        return "Английская версия small: тот же вес, но словарь целиком отдан одному языку.";
    case Phrase::modelWhisperSmallEnStrength: return "Английский без лишнего веса";
    case Phrase::modelWhisperBaseEnSummary:
        return "Английская версия base. На английском ощутимо точнее многоязычной.";
    case Phrase::modelWhisperBaseEnStrength: return "Лёгкий английский";
    case Phrase::modelWhisperTinyEnSummary:
        return "Английская версия tiny. Самая маленькая из всех, и ошибается соответственно.";
    case Phrase::modelWhisperTinyEnStrength: return "Самая лёгкая из Whisper";
    case Phrase::modelCanarySummary:
        return "Крупная модель NVIDIA на 25 языков, с пунктуацией. Отметок времени порт не отдаёт, поэтому "
               "вставки уходят в конец текста.";
    case Phrase::modelCanaryStrength: return "Точность на длинных фразах";
    case Phrase::modelSenseVoiceSummary:
        return "Один проход по звуку вместо пословного разбора, поэтому очень быстрая. Уверенно работает на "
               "китайском, английском, японском и корейском.";
    case Phrase::modelSenseVoiceStrength: return "Скорость на азиатских языках";
    case Phrase::modelParaformerSummary: return "Отдельная модель под китайский, лёгкая и точная.";
    case Phrase::modelParaformerStrength: return "Китайская речь";
    case Phrase::modelCohereSummary:
        // Weight and speed are described in words here, not through placeholders, so the figures
        // stay fixed until the literal is edited.
        return "Самая тяжёлая и самая медленная модель в наборе: около 2 ГБ на диске и примерно вдвое быстрее "
               "реального времени. Русского не знает.";
    case Phrase::modelCohereStrength: return "Пунктуация на 14 языках";

    // Term dictionary page
    case Phrase::termsExplanation:
        // A four-fragment literal. Each of the first three pieces ends in a space, so the joined
        // paragraph reads as continuous prose.
        return "Вы говорите «юз эффект», «гит ребейз», «пул реквест», и модель честно пишет это кириллицей. "
               "Словарь возвращает такие слова в код: useEffect, git rebase, pull request. Замена идёт по "
               "отдельным словам ещё до того, как в текст встанут пути к снимкам, поэтому снимки остаются ровно "
               "там, где вы их сделали.";
    case Phrase::termsReplaceGroup: return "Замена";
    case Phrase::termsFixTerms: return "Чинить термины";
    case Phrase::termsOffHint: return "Текст пойдёт так, как его услышала модель";
    case Phrase::termsNoneEnabled: return "Включённых терминов нет, менять нечего";
    case Phrase::termsInUse: return "Работает %@";
    case Phrase::termsNewGroup: return "Новый термин";
    // The placeholder shown in the input field repeats the first example from the explanation
    // above. They are separate literals, so either can change without the other.
    case Phrase::termsHeardPlaceholder: return "юз эффект";
    case Phrase::termsAdd: return "Добавить";
    case Phrase::termsSearch: return "Найти термин";
    case Phrase::termsListGroup: return "Термины";
    case Phrase::termsListGroupCount: return "Термины, %d";
    // Two %d in order: found, then total. With 3 and 40 it reads "Найдено 3 из 40". Passing the
    // total first would reverse the meaning.
    case Phrase::termsFoundOf: return "Найдено %d из %d";
    case Phrase::termsEmptyDictionary: return "Словарь пуст";
    case Phrase::termsNothingFound: return "Ничего не нашлось";
    case Phrase::termsEmptyDictionaryDetail:
        return "Добавьте свой термин выше или верните набор, с которым приложение пришло";
    case Phrase::termsNothingFoundDetail:
        return "Поиск идёт по обеим сторонам записи, и по услышанному, и по написанному";
    case Phrase::termsFooterRules:
        // Four fragments describe the matching rules in words. This function only returns the text
        // and enforces none of those rules.
        return "Регистр и буква «ё» при сравнении не важны, а знаки препинания рядом со словом остаются на "
               "месте. Из нескольких подходящих записей выигрывает самая длинная, поэтому «гит ребейз» не "
               "превращается в «git ребейз». Термин пишется ровно так, как задан: useEffect остаётся useEffect "
               "и в начале предложения.";
    case Phrase::termsFooterForms:
        // The quoted word forms are examples inside the literal. The whole text is one block with
        // no placeholder.
        return "Записи даны в начальной форме. «Деплоем» и «бэкенда» словарь не поймает: чтобы покрыть падежи, "
               "добавьте нужную форму своей строкой.";
    case Phrase::termsRestoreDefaults: return "Вернуть набор по умолчанию";
    case Phrase::termsRestoreWarning: return "Свои записи при этом пропадут";
    case Phrase::termsEnableEntry: return "Включить эту запись";
    case Phrase::termsDisableEntry: return "Выключить эту запись";
    case Phrase::termsDeleteEntry: return "Удалить запись";
    case Phrase::termsOwnTag: return "своё";
    case Phrase::termsEnable: return "Включить";
    case Phrase::termsDisable: return "Выключить";
    case Phrase::termsDelete: return "Удалить";

    // Agent page
    case Phrase::agentHeading: return "Правка надиктованного текста";
    case Phrase::agentExplanation:
        return "Словарь чинит то, что в нём записано. Агент умеет остальное: имена из вашего проекта, падежи, "
               "термины, которых нет ни в одном списке. Работает через уже установленный у вас Claude Code или "
               "Codex, по вашей подписке.";
    case Phrase::agentPrivacy:
        return "Снимки и скопированный текст агенту не показываются: вместо них уходят метки, а пути "
               "подставляются обратно уже здесь.";
    case Phrase::agentEnable: return "Править текст";
    case Phrase::agentAvailable: return "Добавляет несколько секунд к каждой диктовке";
    // The tool name fills %@ inside guillemets supplied by the literal. agentCheck and
    // errorToolMissing follow the same quoting pattern.
    case Phrase::agentNotFound: return "Не нашёл «%@» на этом компьютере";
    case Phrase::agentTool: return "Чем";
    case Phrase::agentModel: return "Модель";
    case Phrase::agentModelAsConfigured: return "Как настроен инструмент";
    // The configured model name follows a colon and a space supplied by the literal. Without a
    // name, agentModelAsConfigured is the variant with no placeholder.
    case Phrase::agentModelAsConfiguredNamed: return "Как настроен инструмент: %@";
    case Phrase::agentModelAliasHint: return "Всегда текущая версия";
    case Phrase::agentModelToolDecides: return "Решает сам инструмент";
    case Phrase::agentModelUnknown:
        return "Инструмент не записал, чем пользуется по умолчанию. Список взят у него же, любое другое имя "
               "можно вписать.";
    case Phrase::agentFoundAt: return "Нашёл: %@";
    case Phrase::agentTimeout: return "Ждать не дольше";
    // %d counts seconds and "с" is fixed after it. For example, 20 reads "20 с, дальше текст
    // вставится как есть".
    case Phrase::agentTimeoutHint: return "%d с, дальше текст вставится как есть";
    case Phrase::agentModesTitle: return "Что делать с надиктованным";
    case Phrase::agentChecking: return "Проверяю...";
    case Phrase::agentCheck: return "Проверить «%@»";
    // The sample dictation contains the mark ⟦1⟧ where a screenshot stood, matching the
    // agentPrivacy text that says shots are replaced by marks. Its pair, agentSampleShotName,
    // holds the path that such a mark stands for.
    case Phrase::agentSample: return "посмотри на скрин ⟦1⟧ там юз эффект падает потому что депенденси эррей пустой";
    // A sample file path returned as plain text. It is a fixed literal and does not refer to any
    // real file here.
    case Phrase::agentSampleShotName: return "/Users/вы/Снимок экрана.png";

    // Polish modes
    case Phrase::polishAsIsTitle: return "Как есть";
    // Each polish mode has a title key and a summary key that sit next to each other. Neither kind
    // takes a placeholder.
    case Phrase::polishAsIsSummary: return "Только термины и опечатки, форма и смысл не трогаются";
    case Phrase::polishTaskTitle: return "Задача";
    case Phrase::polishTaskSummary: return "Превращает в постановку задачи для агента: цель и шаги";
    case Phrase::polishBugTitle: return "Баг";
    case Phrase::polishBugSummary: return "Что происходит, что ожидалось, как повторить";
    case Phrase::polishCommitTitle: return "Коммит";
    case Phrase::polishCommitSummary: return "Сообщение коммита: строка темы и, если нужно, пояснение";
    case Phrase::polishShortTitle: return "Короче";
    case Phrase::polishShortSummary: return "Тот же смысл, меньше слов и без оговорок вслух";
    case Phrase::polishEnglishTitle: return "На английский";
    case Phrase::polishEnglishSummary: return "Перевод, идентификаторы и команды остаются как есть";

    // Panel page
    case Phrase::panelPlacementGroup: return "Расположение";
    case Phrase::panelAppearanceGroup: return "Вид";
    case Phrase::panelWhere: return "Где стоит панель";
    // This placement note has a DesktopPlaces variant on the next case for desktops that position
    // the window themselves. Which one shows is not chosen in this function.
    case Phrase::panelDragNote: return "Панель появится на затемнённом экране, и её можно будет перетащить.";
    case Phrase::panelDragNoteDesktopPlaces:
        return "Панель появится на отдельном экране, а не поверх затемнённого, и её можно будет перетащить: край придаёт ей форму полоски или столбика. Где покажется её окно, решает рабочий стол.";
    case Phrase::panelArrange: return "Настроить";
    case Phrase::panelResetTitle: return "Вернуть на место";
    case Phrase::panelResetHint: return "Если утащили не туда";
    case Phrase::panelReset: return "Сбросить";
    case Phrase::panelShow: return "Показывать";
    case Phrase::panelShowHint: return "Полоска поверх окон, пока идёт диктовка";
    case Phrase::panelSize: return "Размер";
    case Phrase::panelOpacity: return "Прозрачность";
    case Phrase::panelOpaque: return "Непрозрачная";
    case Phrase::panelTheme: return "Тема";
    // Same %d%% pattern as other percentage texts. An opacity of 80 formats to "80%".
    case Phrase::panelPercent: return "%d%%";

    // Panel anchors and their hints
    case Phrase::anchorBottom: return "У нижнего края";
    case Phrase::anchorLeft: return "У левого края";
    case Phrase::anchorRight: return "У правого края";
    case Phrase::anchorFree: return "Свободно";
    // The anchor hints mirror the anchor labels above, one each, in the same order.
    case Phrase::anchorHintBottom: return "Лежит полосой у нижнего края";
    case Phrase::anchorHintLeft: return "Стоит столбиком у левого края";
    case Phrase::anchorHintRight: return "Стоит столбиком у правого края";
    case Phrase::anchorHintFree: return "Стоит там, где её оставили";
    // The DesktopPlaces hints replace position wording with a note that the desktop places the
    // window. There is one for the bar shape and one for the column shape.
    case Phrase::anchorHintBarDesktopPlaces: return "Полоска там, где рабочий стол поставит её окно";
    case Phrase::anchorHintColumnDesktopPlaces: return "Столбик там, где рабочий стол поставит её окно";

    // Panel themes
    case Phrase::themeDark: return "Тёмная";
    case Phrase::themeLight: return "Светлая";
    case Phrase::themeSystem: return "Как в системе";
    case Phrase::themeTerminal: return "Терминал";
    case Phrase::themeCyber: return "Кибер";
    case Phrase::themeRetro: return "Ретро";

    // Placement mode
    case Phrase::placeDragTitle: return "Перетащите панель мышью";
    // The placement states combine the anchor and the shape in one literal. They repeat the
    // wording of the anchor hints but are independent strings.
    case Phrase::placeStateBottom: return "У нижнего края, лежит полосой";
    case Phrase::placeStateLeft: return "У левого края, стоит столбиком";
    case Phrase::placeStateRight: return "У правого края, стоит столбиком";
    case Phrase::placeStateFree: return "Свободно, у края прилипнет";
    case Phrase::placeCancel: return "Отменить";
    case Phrase::placeDone: return "Готово";

    // Floating panel
    case Phrase::pillReady: return "Готов";
    case Phrase::pillDragMe: return "Перетащите меня";
    // One %@ at the end takes the delete shortcut; the comma and space before it come from the
    // literal.
    case Phrase::pillDeleteHelp: return "Удалить последний снимок, %@";

    // Toasts
    case Phrase::toastHotkeyTaken: return "Сочетание занято другим приложением";
    case Phrase::toastMicrophoneSilent: return "Микрофон не слышно. Проверьте устройство в настройках";
    case Phrase::toastNoSpeech: return "Речь не распознана";
    // A toast with no placeholder. The time it mentions is fixed text, not a measured value.
    case Phrase::toastPreparingModel: return "Готовим модель под ваш процессор. В первый раз это занимает от минуты.";
    case Phrase::toastModelWrongLanguage: return "«%@» не знает выбранный язык";
    case Phrase::toastModelChosen: return "Выбрана «%@»";
    case Phrase::toastLanguageChangedModel: return "Язык сменился, выбрана «%@»";
    // Three %@ in order: the chosen model, the hardware it cannot run on, then the model picked
    // instead. With positional filling, any other order makes the sentence name the wrong models.
    case Phrase::toastModelNeedsNewerChip: return "«%@» не идёт на %@, выбрана «%@»";
    case Phrase::toastModelReady: return "«%@» готова";
    // The failure detail fills %@ after a colon. toastDeleteFailed and toastLoginItemFailed use
    // the same shape.
    case Phrase::toastDownloadFailed: return "Не удалось скачать: %@";
    case Phrase::toastDownloadStopped: return "Загрузка остановлена";
    case Phrase::toastModelDeleted: return "«%@» удалена с диска";
    case Phrase::toastDeleteFailed: return "Не удалось удалить: %@";
    case Phrase::toastCopiedToClipboard: return "Скопировано в буфер";
    case Phrase::toastClipboardNoShots: return "Текст в буфере. Снимки прикрепляются только при автовставке";
    case Phrase::toastNeedsAccessibility: return "Текст в буфере. Для автовставки нужно «Управление вводом»";
    case Phrase::toastShotTrashed: return "Снимок в корзине";
    case Phrase::toastNothingToDelete: return "Удалять нечего";
    case Phrase::toastCopied: return "Скопировано";
    case Phrase::toastHistoryCleared: return "Список очищен";
    // Two %@: first the heard phrase, which the literal puts in guillemets, then its written
    // replacement, which it leaves unquoted.
    case Phrase::toastTermReplaced: return "«%@» теперь %@";
    case Phrase::toastTermAdded: return "Термин добавлен";
    case Phrase::toastTermsRestored: return "Набор вернулся к исходному";
    case Phrase::toastPlacementSaved: return "Расположение сохранено";
    case Phrase::toastPanelReset: return "Панель вернулась на место";
    case Phrase::toastLoginItemFailed: return "Не удалось изменить автозапуск: %@";
    case Phrase::toastMicrophoneGranted: return "Микрофон разрешён, можно диктовать";

    // Input device and failure messages
    case Phrase::inputNotFound: return "не найден";
    case Phrase::errorNoMicrophoneAccess: return "Нет доступа к микрофону";
    case Phrase::errorRecordingFormat: return "Не удалось настроить формат записи";
    // The numeric code fills %d inside parentheses provided by the literal.
    case Phrase::errorPickMicrophone: return "Не удалось выбрать микрофон (код %d)";
    case Phrase::errorSoundServerLost:
        return "Связь со звуковым сервером потеряна, поэтому запись остановлена. Продиктуйте ещё раз";
    case Phrase::errorModelNotLoaded: return "Модель не загружена";
    case Phrase::errorNeedsAccessibility: return "Нужно разрешить «Управление вводом»";
    // The key combination is named in the text itself. It does not follow any configured paste
    // key.
    case Phrase::errorCannotSendPaste: return "Не удалось отправить Ctrl+V";
    case Phrase::errorPasteKeysHeld: return "Клавиши ещё были зажаты, и текст не вставился. Он в буфере";
    case Phrase::errorAnswerTypingDialog:
        // The product name is spliced between two fragments inside one sentence. Both neighbours
        // carry the spaces around it.
        return "GNOME спрашивает в диалоге, можно ли " QUENDEL_PRODUCT_NAME " печатать в другие окна: разрешите это там. До ответа ничего не печатается; текст сохранён в истории.";
    case Phrase::errorPasteNotTaken: return "Окно не приняло вставку. Текст в буфере";
    case Phrase::errorPasteNeedsFocusedWindow:
        // The arrow in "Панель → Показывать" names the path to the show option using other labels'
        // wording. It is a separate literal from navPanel and panelShow.
        return "Не вставлено: GNOME даёт другим окнам читать буфер только из окна " QUENDEL_PRODUCT_NAME " в фокусе, а такого не было. С показанной панелью (Панель → Показывать) текст вставляется; он сохранён в истории.";
    case Phrase::errorToolMissing: return "Не нашёл «%@». Проверьте, что он установлен";
    // %d is a whole number of seconds, the same unit as agentTimeoutHint. For example, 15 reads
    // "Обработка не уложилась в 15 с".
    case Phrase::errorPolishTimedOut: return "Обработка не уложилась в %d с";
    case Phrase::errorPolishFailed: return "Обработка не удалась";
    case Phrase::errorMarksLost: return "Модель потеряла вставки, текст оставлен как был";
    case Phrase::errorHubListing: return "Не удалось прочитать список файлов %@";
    case Phrase::errorHubEmpty: return "В %@ нет файлов модели";
    case Phrase::errorHubFile: return "Не скачался файл %@";
    case Phrase::errorNoConnection:
        return "Нет связи с хранилищем моделей. Проверьте подключение к интернету и попробуйте ещё раз";
    // A single message covers two cases, a missing model and an unreadable reply. The caller
    // cannot tell them apart by the text.
    case Phrase::errorHubNoModel: return "В хранилище моделей нет такой модели, или его ответ не удалось прочитать";
    case Phrase::errorHubBusy: return "Хранилище моделей ограничивает запросы. Попробуйте через несколько минут";
    case Phrase::errorDownloadDamaged: return "Скачанный файл повреждён. Попробуйте ещё раз";
    case Phrase::errorDiskWrite: return "Не удалось записать файлы модели на диск. Проверьте свободное место";
    case Phrase::errorUnexpected: return "Что-то пошло не так. Подробности в журнале";
    case Phrase::errorGigaContract: return "GigaAM: модель отдаёт не то, что ожидалось (%@)";
    // The expected count 256 is fixed in the literal and only the actual count fills %d. For
    // example, 255 gives "GigaAM: в словаре 255 строк вместо 256".
    case Phrase::errorGigaVocabulary: return "GigaAM: в словаре %d строк вместо 256";
    // The placeholder order is %@, %d, %d: the table's name, the actual byte count, then the
    // expected one. With 100 and 128 it reads "в … 100 байт вместо 128".
    case Phrase::errorGigaTable: return "GigaAM: в %@ %d байт вместо %d";
    case Phrase::errorGigaSetup: return "GigaAM: не удалось подготовить преобразование на %d точек";
    // These short fragments are lower-case with no full stop. They read as fillers for the
    // parenthesised %@ of errorGigaContract, for example "GigaAM: модель отдаёт не то, что
    // ожидалось (нет логитов)".
    case Phrase::errorGigaInputs: return "входы";
    case Phrase::errorGigaOutputs: return "выходы";
    case Phrase::errorGigaNoLogits: return "нет логитов";
    // %d counts classes and the noun after it is fixed in one form, so the phrase does not change
    // with the number.
    case Phrase::errorGigaClasses: return "%d классов";
    case Phrase::errorGigaLogitType: return "логиты типа %d";
    }
    // A key that matched no case gets an empty view: size() is zero and data() is null. No literal
    // above is empty, so an empty result always means no case matched.
    return {};
}

}  // namespace quendel
