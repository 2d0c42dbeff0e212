/*
 * Holds the six built-in polishing modes as a compile-time table and turns them, on request, into
 * PolishMode values whose titles and summaries are localized at that moment. Any PolishMode,
 * built-in or custom, converts to and from a JSON object with seven keys. PolishSettings stores
 * only the custom ones, and while decoding it skips each one that fails here.
 */
#include "Quendel/Core/Settings/PolishMode.hpp"

#include "Quendel/Localization/Localization.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace quendel {

namespace {

// One table row holds views of string literals and Phrase keys, so the table needs no allocation;
// text is looked up only when builtIn() runs.
struct BuiltInMode {
    std::string_view id;
    std::string_view symbol;
    bool reshapes;
    Phrase title;
    Phrase summary;
    std::string_view prompt;  // Russian in every interface language
};

// Order matters: the first row, "asis", is what PolishSettings::mode() returns when modeID matches
// nothing. The ids are what modeID stores, so renaming one sends saved choices of it to that
// fallback.
constexpr std::array<BuiltInMode, 6> builtInModes{{
    {"asis", "text.cursor", false, Phrase::polishAsIsTitle, Phrase::polishAsIsSummary,
     "Ты правишь надиктованный текст разработчика. Исправь только термины и явные оговорки. "
     "Ничего не переписывай, не сокращай и не переставляй: смысл, порядок слов, стиль и "
     "пунктуация остаются как есть. Если исправлять нечего, верни текст без изменений."},
    {"task", "checklist", true, Phrase::polishTaskTitle, Phrase::polishTaskSummary,
     "Ты превращаешь надиктованную мысль в постановку задачи для агента-программиста. Первая "
     "строка это цель одним предложением. Дальше, если в надиктованном есть несколько "
     "действий, перечисли их списком по порядку. Если сказаны ограничения или условия, вынеси "
     "их отдельной строкой в конце. Ничего не выдумывай: только то, что было сказано, иначе "
     "агент возьмётся не за то."},
    {"bug", "ladybug", true, Phrase::polishBugTitle, Phrase::polishBugSummary,
     "Ты превращаешь надиктованное в описание проблемы. Раздели на три части и назови их: «Что "
     "происходит», «Что ожидалось», «Как повторить». Если чего-то из этого не было сказано, "
     "так и напиши: «не сказано». Не додумывай шаги воспроизведения, которых не было: "
     "выдуманный шаг хуже отсутствующего, потому что по нему пойдут проверять."},
    {"commit", "arrow.triangle.branch", true, Phrase::polishCommitTitle, Phrase::polishCommitSummary,
     "Ты превращаешь надиктованное в сообщение коммита. Первая строка это тема в повелительном "
     "наклонении, до семидесяти символов, без точки в конце. Если в надиктованном есть причина "
     "или подробности, добавь пустую строку и абзац после неё. Если подробностей не было, "
     "одной строки достаточно.\n"
     "Метки вложений в строку темы не ставь: тема это одна короткая фраза, и путь к файлу в "
     "ней делает её нечитаемой. Вынеси все метки в самый конец, отдельной строкой после "
     "пустой."},
    {"short", "text.line.first.and.arrowtriangle.forward", false, Phrase::polishShortTitle, Phrase::polishShortSummary,
     "Ты сокращаешь надиктованное. Убери слова-паразиты, повторы, оговорки и заходы вроде "
     "«слушай, смотри» и «в общем». Смысл сохрани полностью: ни одного факта, числа или "
     "условия потерять нельзя. Это сокращение, а не пересказ."},
    {"english", "character.bubble", false, Phrase::polishEnglishTitle, Phrase::polishEnglishSummary,
     "Переведи надиктованное на английский. Имена в коде, команды, названия файлов и библиотек "
     "оставь как есть, не переводи их и не склоняй. Тон обычный рабочий, не формальный."},
}};

}  // namespace

std::vector<PolishMode> PolishMode::builtIn() {
    std::vector<PolishMode> modes;
    modes.reserve(builtInModes.size());
    for (const BuiltInMode& mode : builtInModes) {
        // PolishMode's members are filled in declaration order (id, title, symbol, summary,
        // prompt, reshapes, isBuiltIn), not the row's order, so symbol moves to third place here.
        // Every mode produced here has isBuiltIn set to true.
        modes.push_back(PolishMode{std::string(mode.id), L(mode.title), std::string(mode.symbol), L(mode.summary),
                                   std::string(mode.prompt), mode.reshapes, true});
    }
    return modes;
}

// Every key is always written, so decode, which requires all seven, can read back this output.
nlohmann::json PolishMode::encode() const {
    return {{"id", id},         {"title", title},       {"symbol", symbol},      {"summary", summary},
            {"prompt", prompt}, {"reshapes", reshapes}, {"isBuiltIn", isBuiltIn}};
}

// json.at throws on a missing key or a non-object element, and get throws on a wrong type. Both
// are nlohmann::json::exception, which PolishSettings::decode catches per element, so only the bad
// mode is lost.
PolishMode PolishMode::decode(const nlohmann::json& json) {
    return PolishMode{json.at("id").get<std::string>(),     json.at("title").get<std::string>(),
                      json.at("symbol").get<std::string>(), json.at("summary").get<std::string>(),
                      json.at("prompt").get<std::string>(), json.at("reshapes").get<bool>(),
                      json.at("isBuiltIn").get<bool>()};
}

}  // namespace quendel
