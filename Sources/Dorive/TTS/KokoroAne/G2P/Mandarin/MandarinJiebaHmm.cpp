/*
 * Loads the word segmenter's log-probability tables from three little-endian binary files and can
 * write them back in the same layout. Emission rows are keyed by the NFC form of each character,
 * so lookups match canonically equivalent input. MandarinJiebaHmm holds the tables behind a shared
 * pointer. segment splits the text into characters, and wordLengths runs Viterbi over the four
 * tags, where each tag may only follow the two states in allowedPredecessors. The best path is
 * then walked back and the text is cut after every end or single tag.
 */
#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include "Dorive/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace dorive {

namespace {

// One emission record is 20 bytes: a 4-byte code point followed by four 4-byte floats in state
// order.
constexpr std::size_t recordSize = 20;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

constexpr int rawValue(JiebaHmmState state) { return static_cast<int>(state); }

// Little-endian, so the first byte is the lowest: bytes 01 02 00 00 give 0x0201. The caller must
// ensure at + 3 is in range.
std::uint32_t readU32(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

double readFloat(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<double>(std::bit_cast<float>(readU32(data, at)));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Narrowing to float loses precision, so a value written and read back comes back as its nearest
// float, not the original double.
void appendFloat(std::vector<std::uint8_t>& out, double value) {
    appendU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Lowercase and without leading zeros, for example 0xD800 gives "d800". The do-while makes zero
// give "0" rather than an empty string.
std::string hexadecimal(std::uint32_t value) {
    static const char* const hexDigits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), hexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

// The states allowed directly before each state; the order decides ties.
constexpr std::array<std::array<JiebaHmmState, 2>, 4> allowedPredecessors = {{
    {JiebaHmmState::end, JiebaHmmState::single},     // before begin
    {JiebaHmmState::middle, JiebaHmmState::begin},   // before middle
    {JiebaHmmState::begin, JiebaHmmState::middle},   // before end
    {JiebaHmmState::single, JiebaHmmState::end},     // before single
}};

}  // namespace

// Only 0 to 3 map to a state; anything else gives nullopt.
std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int value) {
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<JiebaHmmState>(value);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string what) {
    LoadError error(Kind::truncated, "Jieba HMM table " + what + " is truncated");
    error.payload_ = std::move(what);
    return error;
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string what, std::int64_t expected,
                                                                               std::int64_t actual) {
    LoadError error(Kind::wrongSize, "Jieba HMM table " + what + " has size " + std::to_string(actual) +
                                         " bytes, expected " + std::to_string(expected));
    error.payload_ = std::move(what);
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Scores start, std::array<Scores, 4> trans, Emissions emit)
    : start_(start), trans_(trans) {
    emit_.reserve(emit.size());
    // If two keys share a canonical form, one overwrites the other in the map's unspecified
    // iteration order.
    for (auto& [character, scores] : emit) emit_[MandarinText::canonical(character)] = scores;
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::span<const std::uint8_t> startData,
                                               std::span<const std::uint8_t> transData,
                                               std::span<const std::uint8_t> emitData) {
    // Exactly four floats. The transitions are read row-major: trans[from][to] sits at byte 16 *
    // from + 4 * to, so trans[2][1] is at byte 36.
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, static_cast<std::int64_t>(startData.size()));
    for (std::size_t s = 0; s < 4; ++s) start_[s] = readFloat(startData, 4 * s);
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, static_cast<std::int64_t>(transData.size()));
    for (std::size_t from = 0; from < 4; ++from) {
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = readFloat(transData, 16 * from + 4 * to);
    }
    // Checking the size first keeps every read in the loop below inside the buffer.
    if (emitData.size() % recordSize != 0) {
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(recordSize) + ")");
    }
    emit_.reserve(emitData.size() / recordSize);
    for (std::size_t at = 0; at < emitData.size(); at += recordSize) {
        const std::uint32_t codePoint = readU32(emitData, at);
        // Code points past U+10FFFF and surrogates cannot be turned into a character, so they are
        // rejected, reported with the truncated kind.
        if (codePoint >= 0x110000 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            throw LoadError::truncated("emit codepoint U+" + hexadecimal(codePoint));
        }
        Scores scores;
        for (std::size_t s = 0; s < 4; ++s) scores[s] = readFloat(emitData, at + 4 + 4 * s);
        // Later records win, also over an earlier record of an equivalent character.
        emit_[MandarinText::canonical(platform::text::fromCodePoint(codePoint))] = scores;
    }
}

// The files are only read here; all size and content checks happen in the span constructor.
MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const auto start = platform::files::readBytes(directory / "jieba_hmm_start.bin");
    const auto trans = platform::files::readBytes(directory / "jieba_hmm_trans.bin");
    const auto emit = platform::files::readBytes(directory / "jieba_hmm_emit.bin");
    return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::EncodedFiles MandarinJiebaHmmTables::encoded(const Scores& start,
                                                                     const std::array<Scores, 4>& trans,
                                                                     const Emissions& emit) {
    EncodedFiles files;
    for (double value : start) appendFloat(files.start, value);
    for (const auto& row : trans) {
        for (double value : row) appendFloat(files.trans, value);
    }
    std::vector<std::pair<std::uint32_t, const Scores*>> records;
    records.reserve(emit.size());
    for (const auto& [character, scores] : emit) {
        // An empty key has no scalar to write. A key of several scalars is stored under its first
        // one only, so it reads back as a different character.
        if (character.empty()) continue;
        records.emplace_back(static_cast<std::uint32_t>(MandarinText::firstScalar(character)), &scores);
    }
    // The stable sort keeps the map's iteration order among keys that share a first scalar. On
    // reading, the later record of those overwrites the earlier.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    files.emit.reserve(records.size() * recordSize);
    for (const auto& [codePoint, scores] : records) {
        appendU32(files.emit, codePoint);
        for (double value : *scores) appendFloat(files.emit, value);
    }
    return files;
}

// Keys are NFC, so the exact lookup settles any input that is already NFC. Only non-NFC input pays
// for a canonical form and a second lookup.
const MandarinJiebaHmmTables::Scores* MandarinJiebaHmmTables::emission(std::string_view character) const {
    auto found = emit_.find(std::string(character));
    if (found == emit_.end() && !platform::text::isNormalized(character, platform::text::NormalizationForm::NFC)) {
        found = emit_.find(MandarinText::canonical(character));
    }
    return found == emit_.end() ? nullptr : &found->second;
}

MandarinJiebaHmm::MandarinJiebaHmm(MandarinJiebaHmmTables tables)
    : tables_(std::make_shared<const MandarinJiebaHmmTables>(std::move(tables))) {}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const auto characters = MandarinText::characters(text);
    std::vector<std::string> words;
    std::size_t at = 0;
    for (const std::size_t length : wordLengths(characters)) {
        // The lengths add up to the character count, so joining consecutive slices rebuilds the
        // text.
        words.push_back(MandarinText::joined(characters, at, length));
        at += length;
    }
    return words;
}

std::vector<std::size_t> MandarinJiebaHmm::wordLengths(const std::vector<std::string>& characters) const {
    const std::size_t n = characters.size();
    // No characters give no words, and a single character is one word without consulting the
    // tables.
    if (n == 0) return {};
    if (n == 1) return {1};

    const auto& tables = *tables_;
    // An unknown character scores the same large negative value in every state. Its emission
    // therefore favours no tag, while the sums stay finite in double.
    static constexpr MandarinJiebaHmmTables::Scores unknown = {
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emissionOf = [&](std::size_t t) -> const MandarinJiebaHmmTables::Scores& {
        const auto* scores = tables.emission(characters[t]);
        return scores ? *scores : unknown;
    };

    std::vector<std::array<double, 4>> score(n);
    std::vector<std::array<JiebaHmmState, 4>> back(n);
    {
        const auto& e = emissionOf(0);
        // A word can only start at the first character, so middle and end stay at minus infinity
        // there.
        score[0] = {minusInfinity, minusInfinity, minusInfinity, minusInfinity};
        for (JiebaHmmState s : {JiebaHmmState::begin, JiebaHmmState::single}) {
            score[0][rawValue(s)] = tables.start()[rawValue(s)] + e[rawValue(s)];
        }
    }
    for (std::size_t t = 1; t < n; ++t) {
        const auto& e = emissionOf(t);
        // For each state, keep the better of its two allowed predecessors. For example, end can
        // follow only begin or middle, so a single followed by an end never survives.
        for (int s = 0; s < 4; ++s) {
            const auto& predecessors = allowedPredecessors[static_cast<std::size_t>(s)];
            JiebaHmmState best = predecessors[0];
            double bestScore = minusInfinity;
            for (JiebaHmmState p : predecessors) {
                // When both predecessors are at minus infinity, no candidate is strictly greater.
                // bestScore then stays at minus infinity and the back pointer keeps
                // predecessors[0].
                const double candidate = e[s] + (score[t - 1][rawValue(p)] + tables.trans()[rawValue(p)][s]);
                if (candidate > bestScore) {  // strictly: a tie keeps the earlier predecessor
                    best = p;
                    bestScore = candidate;
                }
            }
            score[t][s] = bestScore;
            back[t][s] = best;
        }
    }

    std::vector<JiebaHmmState> states(n);
    // The last character must close a word. On a tie, end is chosen, so single wins only when
    // strictly better.
    states[n - 1] = score[n - 1][rawValue(JiebaHmmState::single)] > score[n - 1][rawValue(JiebaHmmState::end)]
                        ? JiebaHmmState::single
                        : JiebaHmmState::end;
    // n is at least 2 here. The loop stops after filling states[0], so the unsigned t never wraps.
    for (std::size_t t = n - 1; t >= 1; --t) states[t - 1] = back[t][rawValue(states[t])];

    // The walk always ends in end or single, so every character lands in a word.
    std::vector<std::size_t> lengths;
    std::size_t begin = 0;
    // Each end or single closes a word that started after the previous close. For example, tags B
    // E S B M E give lengths 2, 1 and 3.
    for (std::size_t t = 0; t < n; ++t) {
        if (states[t] == JiebaHmmState::end || states[t] == JiebaHmmState::single) {
            lengths.push_back(t + 1 - begin);
            begin = t + 1;
        }
    }
    return lengths;
}

}  // namespace dorive
