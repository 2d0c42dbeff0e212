// Custom vocabulary on the multilingual Nemotron engine: which terms and aliases count, how they are spelt as
// pieces, the candidates the match state offers across token boundaries, the boosted token choice, and the
// engine decoding a scripted folder whose frames are blank with a runner-up that only a bias can pick, through
// every decoder arrangement (the fused arg-max one giving way to one with logits, loaded on demand).

#include "../../SentencePieceMark.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/Shared/Download/HubTestSupport.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/StandardErrorCapture.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TinyNemotronMultilingualModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

namespace dorive {
namespace {

namespace fs = std::filesystem;
using Bias = NemotronVocabularyBias;
using Manager = StreamingNemotronMultilingualAsrManager;
using Options = testsupport::TinyMultilingualOptions;
using Term = CustomVocabularyTerm;
using asrtest::mark;
const std::u32string umark = U"\u2581";

std::map<std::int64_t, float> asMap(const std::vector<Bias::Candidate>& candidates) {
    std::map<std::int64_t, float> map;
    for (const auto& candidate : candidates) EXPECT_TRUE(map.emplace(candidate.tokenId, candidate.boost).second);
    return map;
}

TEST(NemotronVocabularyBias, SurfacesKeepLongEnoughTermsAtTheirBoost) {
    struct Case {
        Term term;
        float boost;
        std::vector<std::string> surfaces;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {Term("GPU"), 4.5f, {"GPU"}},
        {Term("GPU", 6.0f), 6.0f, {"GPU"}},
        {Term("GPU", 6.5f), 4.5f, {"GPU"}},  // a CTC rescoring weight, not a bonus
        {Term("GPU", nan), 4.5f, {"GPU"}},
        {Term("GPU", 0.0f), 0.0f, {}},
        {Term("GPU", -1.0f), -1.0f, {}},
        {Term("AI"), 4.5f, {}},
        {Term("A I"), 4.5f, {}},  // white space does not count
        {Term("\u6771"), 4.5f, {}},
        {Term("\u6771\u4eac"), 4.5f, {"\u6771\u4eac"}},
        {Term("a\u6771"), 4.5f, {"a\u6771"}},  // a CJK scalar anywhere lowers the minimum
        {Term("Ku", 2.0f, std::vector<std::string>{" \t ", "Kubernetes", "k8"}), 2.0f, {"Kubernetes"}},
        {Term("New York", std::nullopt, std::vector<std::string>{"NYC"}), 4.5f, {"New York", "NYC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term.text);
        EXPECT_EQ(Bias::effectiveBoost(c.term, Bias::defaultBoost), c.boost);
        EXPECT_EQ(Bias::usableSurfaces(c.term, Bias::defaultBoost), c.surfaces);
    }
}

TEST(NemotronVocabularyBias, PieceFormsAreLowerCasedComposedAndMarkedPerWord) {
    const std::vector<std::pair<std::string, std::u32string>> cases{
        {"New York", umark + U"new" + umark + U"york"},
        {"  New \t  York ", umark + U"new" + umark + U"york"},
        {"E\u0301COLE", umark + U"\u00e9cole"},                 // decomposed input, composed form
        {"\u0130stanbul", umark + U"i\u0307stanbul"},           // full lower-casing, no locale
        {"\u6771\u4eac \u30bf\u30ef\u30fc", U"\u6771\u4eac\u30bf\u30ef\u30fc"},  // CJK start: no markers
        {"GPU \u6771\u4eac", umark + U"gpu" + umark + U"\u6771\u4eac"},
    };
    for (const auto& [surface, form] : cases) EXPECT_EQ(Bias::pieceForm(surface), form) << surface;
}

TEST(NemotronVocabularyBias, CandidatesFollowTheEmittedPiecesAcrossTokenBoundaries) {
    const std::map<std::int64_t, std::string> pieces{
        {1, mark + "ku"}, {2, "ber"}, {3, "n"},  {4, "ne"},         {5, "net"},       {6, "es"},
        {7, mark + "k"},  {8, "<en>"}, {9, mark + "KU"}, {10, "t"}, {11, mark + "lorem"}, {12, "\u6771"},
        {13, "<blank>"},
    };
    auto bias = Bias::make({Term("Kubernetes"), Term("Kubectl", 5.0f), Term("\u6771\u4eac", 2.0f)}, pieces);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->tailCap(), 11u);
    // Word starts need two letters besides the marker; case variants share a key; a CJK term's first
    // character is a start on its own.
    const std::map<std::int64_t, float> fresh{{1, 5.0f}, {9, 5.0f}, {12, 2.0f}};
    EXPECT_EQ(asMap(bias->candidates()), fresh);

    bias->observe(1);
    auto expected = fresh;
    expected[2] = 4.5f;  // "ber" continues ▁ku… only for Kubernetes
    EXPECT_EQ(asMap(bias->candidates()), expected);

    bias->observe(8);  // a language tag leaves the match state alone
    EXPECT_EQ(bias->tail(), umark + U"ku");
    bias->observe(2);
    expected = fresh;
    expected[3] = expected[4] = expected[5] = 4.5f;  // n, ne, net after ▁kuber
    EXPECT_EQ(asMap(bias->candidates()), expected);

    bias->observe(4);  // ▁kuberne: a one-letter continuation is offered
    expected = fresh;
    expected[10] = 4.5f;
    EXPECT_EQ(asMap(bias->candidates()), expected);

    // A long run of other words is cut from the front, and a term matches right after it.
    for (int i = 0; i < 5; ++i) bias->observe(11);
    EXPECT_EQ(bias->tail().size(), bias->tailCap());
    EXPECT_EQ(asMap(bias->candidates()), fresh);
    bias->observe(1);
    EXPECT_EQ(asMap(bias->candidates()).count(2), 1u);

    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
    EXPECT_EQ(asMap(bias->candidates()), fresh);

    // Nothing survives the guards: no bias at all.
    EXPECT_FALSE(Bias::make({Term("AI"), Term("GPU", 0.0f)}, pieces));
    EXPECT_FALSE(Bias::make({}, pieces));
}

TEST(NemotronVocabularyBias, ArbitraryTermsAndPiecesNeverBreakIt) {
    std::mt19937 random(2207);
    const auto text = [&] {
        std::string bytes(random() % 12, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0xE2 + random() % 3 : 'a' + random() % 4);
        if (random() % 3 == 0) bytes.insert(0, mark);
        return bytes;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<Term> terms;
        for (int i = 0; i < 3; ++i) terms.emplace_back(text(), static_cast<float>(random() % 9) - 1.0f);
        std::map<std::int64_t, std::string> pieces;
        for (std::int64_t id = 0; id < 24; ++id) pieces[id] = text();
        auto bias = Bias::make(terms, pieces);
        if (!bias) continue;
        for (int step = 0; step < 40; ++step) {
            bias->observe(static_cast<std::int64_t>(random() % 30) - 3);
            ASSERT_LE(bias->tail().size(), bias->tailCap());
            for (const auto& candidate : bias->candidates()) {
                ASSERT_TRUE(pieces.contains(candidate.tokenId));
                ASSERT_GT(candidate.boost, 0.0f);
            }
        }
    }
}

// ---- the engine ----

// Tokens: ▁ku 9, ber 2, net 3, es 4, ▁da 10; codes 11, 12, 13 are blank frames with ber, net, es at 7.
const std::map<int, std::string> biasVocabulary{{2, "ber"},      {3, "net"},       {4, "es"},   {9, mark + "ku"},
                                                {10, mark + "da"}, {20, "<en>"},    {21, "<ru>"}, {22, "<de>"},
                                                {32, "<blank>"}};
const std::map<int, std::pair<int, double>> runnerUps{{11, {2, 7.0}}, {12, {3, 7.0}}, {13, {4, 7.0}}};
// Prompt auto: ▁ku, then frames where ber and net only come second; prompt ru: es second, then ▁da; prompt en
// (three-frame chunks): net second, then ▁ku and ber.
const std::vector<std::vector<std::vector<int>>> biasScript{
    {{9, 11}, {12, 0}}, {{12, 9, 11}}, {{13, 10}, {0, 0}, {0, 0}, {13, 10}}};

Options withRunnerUps(Options options) {
    options.blankRunnerUps = runnerUps;
    return options;
}

// 2.5 chunks: ▁ku at frame 0, and with the bias ber at frame 1 and net at frame 2.
Manager::Finished transcribeBiased(Manager& engine, const std::optional<std::string>& language = std::nullopt) {
    engine.reset();
    engine.setLanguage(language);
    const std::vector<float> audio(static_cast<std::size_t>(testsupport::multilingualChunkSamples * 5 / 2), 0.1f);
    engine.process(std::span<const float>(audio));
    return engine.finishWithTokenTimings();
}

std::vector<std::pair<std::int64_t, double>> timingsOf(const Manager::Finished& finished) {
    std::vector<std::pair<std::int64_t, double>> timings;
    for (const auto& timing : finished.timings) timings.emplace_back(timing.tokenId, std::round(timing.startTime * 100) / 100);
    return timings;
}

const std::vector<std::pair<std::int64_t, double>> plainTimings{{9, 0.0}};
const std::vector<std::pair<std::int64_t, double>> biasedTimings{{9, 0.0}, {2, 0.08}, {3, 0.16}};

class VocabularyEngineTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder home;
    fs::path variant(const Options& options, const std::string& name) {
        const fs::path folder = home / name;
        testsupport::writeMultilingualVariant(folder, biasScript, biasVocabulary, withRunnerUps(options));
        return folder;
    }
};

TEST_F(VocabularyEngineTest, SelectTokenTakesABoostedCandidateOnlyWhenItBeatsTheArgmax) {
    Manager engine;
    engine.loadModels(variant({}, "select"));
    struct Case {
        std::string name;
        std::vector<Term> terms;
        std::map<std::int64_t, float> scores;  // the rest 0
        std::int64_t expected;
        std::int64_t width = 33;
    };
    const std::int64_t blank = testsupport::multilingualBlank;
    const std::vector<Case> cases{
        {"no vocabulary: the arg-max", {}, {{blank, 10}, {9, 9}}, blank},
        {"a start that beats the blank once boosted", {Term("Kubernetes")}, {{blank, 10}, {9, 6}}, 9},
        {"a boosted score equal to the best loses", {Term("Kubernetes")}, {{blank, 10}, {9, 5.5f}}, blank},
        {"a non-blank choice replaced", {Term("Kubernetes")}, {{3, 10}, {9, 6}}, 9},
        {"a continuation is no start", {Term("Kubernetes")}, {{blank, 10}, {2, 9}}, blank},
        {"no piece of the term in the vocabulary", {Term("Zzzz")}, {{blank, 10}, {9, 9.9f}}, blank},
        {"a NaN candidate never wins", {Term("Kubernetes")}, {{blank, 10}, {9, std::nanf("")}}, blank},
        {"a candidate beyond the scores is left out", {Term("Kubernetes")}, {{3, 10}}, 3, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.setCustomVocabulary(c.terms);
        // Rows read through the strides: the logits sit in every other element of a wider backing.
        // Every element the row does not own scores 100, so a read that ignores the strides or runs past the
        // row picks a wrong token.
        std::vector<float> backing(static_cast<std::size_t>(2 * 33), 100.0f);
        for (std::int64_t v = 0; v < c.width; ++v) backing[static_cast<std::size_t>(2 * v)] = c.scores.contains(v) ? c.scores.at(v) : 0.0f;
        const platform::ml::MLMultiArray strided(backing.data(), {1, 1, 1, c.width}, platform::ml::MLMultiArrayDataType::float32,
                                                 {2 * c.width, 2 * c.width, 2 * c.width, 2});
        EXPECT_EQ(engine.selectToken(strided), c.expected);
    }
}

TEST_F(VocabularyEngineTest, EveryArrangementWithLogitsIsBiasedAndTheFusedArgmaxGivesWay) {
    using Path = Manager::DecodePath;
    struct Case {
        std::string name;
        Options options;
        Path before, after;
        bool biased;
        std::vector<std::string> lines;    // logged on setCustomVocabulary
        std::vector<std::string> absent;   // never logged
        bool brokenDecoderJoint = false;
    };
    const auto with = [](auto change) {
        Options options;
        change(options);
        return options;
    };
    const std::string preferring =
        "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
        "(decoder_joint_argmax) asset so emissions can be biased";
    const std::string loadedOnDemand =
        "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so biased "
        "decoding uses B1";
    const std::string disabled =
        "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
        "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
        "enable it.";
    const std::vector<Case> cases{
        {"bare", {}, Path::bare, Path::bare, true, {}, {preferring, loadedOnDemand}},
        {"merged", with([](Options& o) { o.bare = false, o.merged = true; }), Path::merged, Path::merged, true, {}, {preferring}},
        {"no encoder projection: biased at once",
         with([](Options& o) { o.bare = false, o.noEncoderProjection = o.encoderProjection = true; }),
         Path::noEncoderProjection, Path::noEncoderProjection, true, {}, {preferring, loadedOnDemand}},
        {"speculative windows, K 4", with([](Options& o) { o.batchedK = 4, o.encoderProjection = true; }), Path::bare,
         Path::bare, true, {}, {}},
        {"speculative windows, K 8, Float16 scores",
         with([](Options& o) { o.batchedK = 8, o.encoderProjection = o.float16BatchedLogits = true; }), Path::bare, Path::bare,
         true, {}, {}},
        {"argmax beside the bare pair: the pair takes over", with([](Options& o) { o.argmax = true; }), Path::argmax,
         Path::bare, true, {preferring}, {loadedOnDemand}},
        {"speculative windows draining beside argmax", with([](Options& o) { o.argmax = true, o.batchedK = 4, o.encoderProjection = true; }),
         Path::argmax, Path::bare, true, {preferring}, {loadedOnDemand}},
        {"argmax alone: decoder_joint loaded on demand", with([](Options& o) { o.bare = false, o.argmax = o.merged = true; }),
         Path::argmax, Path::merged, true, {loadedOnDemand, preferring}, {disabled}},
        {"argmax alone without decoder_joint: no bias", with([](Options& o) { o.bare = false, o.argmax = true; }), Path::argmax,
         Path::argmax, false, {disabled}, {loadedOnDemand, preferring}},
        {"argmax alone with a broken decoder_joint: no bias", with([](Options& o) { o.bare = false, o.argmax = true; }),
         Path::argmax, Path::argmax, false, {disabled}, {loadedOnDemand, preferring}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = variant(c.options, "arrangement-" + std::to_string(&c - cases.data()));
        if (c.brokenDecoderJoint) {
            fs::create_directories(folder / "decoder_joint.mlmodelc");
            std::ofstream(folder / "decoder_joint.mlmodelc" / "coremldata.bin") << "not a model";
        }
        Manager engine;
        engine.loadModels(folder);
        EXPECT_EQ(engine.decodePath(c.options.encoderProjection), c.before);
        auto plain = transcribeBiased(engine);
        EXPECT_EQ(plain.text, "ku");
        EXPECT_EQ(timingsOf(plain), plainTimings);

        hubtest::LogCapture log;
        testsupport::StandardErrorCapture errors;
        engine.setCustomVocabulary({Term("Kubernetes")});
        for (const auto& line : c.lines) EXPECT_TRUE(log.has(line)) << line;
        for (const auto& line : c.absent) EXPECT_FALSE(log.has(line)) << line;
        if (c.brokenDecoderJoint) {
            EXPECT_EQ(log.count("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": "), 1u);
        }
        EXPECT_EQ(engine.decodePath(c.options.encoderProjection), c.after);
        EXPECT_EQ(engine.vocabularyBiasPrefersLogits(), c.biased && c.after != Path::noEncoderProjection);
        for (int round = 0; round < 2; ++round) {
            const auto finished = transcribeBiased(engine);
            EXPECT_EQ(finished.text, c.biased ? "kubernet" : "ku");
            EXPECT_EQ(timingsOf(finished), c.biased ? biasedTimings : plainTimings);
        }
        EXPECT_EQ(errors.text().find("bias-flip"), std::string::npos);  // DORIVE_BIAS_LOG is off here

        engine.setCustomVocabulary({});
        EXPECT_EQ(engine.decodePath(c.options.encoderProjection), c.before == Path::argmax ? Path::argmax : c.after);
        EXPECT_EQ(transcribeBiased(engine).text, "ku");
    }
}

TEST_F(VocabularyEngineTest, TermsWeightsAndAliasesDecideTheFlip) {
    Manager engine;
    engine.loadModels(variant({}, "terms"));
    const std::string heavy =
        "Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
        "rescoring value, not a per-token logit bonus)";
    const std::string nothingUsable = "Custom vocabulary: no usable terms after length/weight guards";
    struct Case {
        std::string name;
        std::vector<Term> terms;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"default boost", {Term("Kubernetes")}, "kubernet", {}},
        {"any case", {Term("KUBERNETES")}, "kubernet", {}},
        {"weight 6", {Term("Kubernetes", 6.0f)}, "kubernet", {}},
        {"a boosted runner-up that only ties the blank", {Term("Kubernetes", 3.0f)}, "ku", {}},
        {"weights above the ceiling count and use the default",
         {Term("Kubernetes", 6.5f), Term("Kubectl", 40.0f)}, "kubernet", {heavy}},
        {"another word with the same start", {Term("Kubectl")}, "ku", {}},
        {"an alias long enough where the text is not", {Term("Ku", std::nullopt, std::vector<std::string>{"kubernetes"})},
         "kubernet", {}},
        {"nothing usable", {Term("Ku"), Term("Kubernetes", 0.0f)}, "ku", {nothingUsable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hubtest::LogCapture log;
        engine.setCustomVocabulary(c.terms);
        for (const auto& line : c.lines) EXPECT_TRUE(log.has(line)) << line;
        if (c.lines.empty()) {
            EXPECT_EQ(log.count("Custom vocabulary"), 0u);
        }
        EXPECT_EQ(transcribeBiased(engine).text, c.text);
    }
}

TEST_F(VocabularyEngineTest, MatchStateEndsWithTheUtteranceAndFollowsReloads) {
    // After "▁kubernet" a carried match state would pick "es" on the Russian script's first frame.
    Manager engine;
    engine.loadModels(variant({}, "state"));
    engine.setCustomVocabulary({Term("Kubernetes")});
    EXPECT_EQ(transcribeBiased(engine).text, "kubernet");
    EXPECT_EQ(transcribeBiased(engine, "ru").text, "da");  // reset() forgot it

    EXPECT_EQ(transcribeBiased(engine).text, "kubernet");
    // No reset: the encoder goes on to the fourth row of the Russian script; finish() forgot the state.
    engine.setLanguage("ru");
    const std::vector<float> audio(static_cast<std::size_t>(testsupport::multilingualChunkSamples), 0.1f);
    engine.process(std::span<const float>(audio));
    const auto next = engine.finishWithTokenTimings();
    EXPECT_EQ(next.text, "da");
    ASSERT_EQ(next.timings.size(), 1u);
    EXPECT_EQ(next.timings[0].tokenId, 10);

    // A chunk that fails after its emissions puts the match state back too: a retry that kept "▁kuber" would
    // take net on its first frame.
    Options threeFrames;
    threeFrames.framesPerChunk = 3;
    Manager failing;
    failing.loadModels(variant(threeFrames, "three-frames"));
    failing.setCustomVocabulary({Term("Kubernetes")});
    failing.reset();
    failing.setLanguage("en");
    bool fail = true;
    failing.setPartialCallback([&](const std::string&) {
        if (fail) throw std::runtime_error("listener failed");
    });
    const std::vector<float> twoChunks(2 * 3 * 1280, 0.1f);
    EXPECT_THROW(failing.process(std::span<const float>(twoChunks)), std::runtime_error);
    fail = false;
    EXPECT_EQ(failing.finishWithTokenTimings().text, "kuber");

    // Terms set before a load apply with the loaded vocabulary, from a folder and from a preload alike.
    Options merged;
    merged.merged = true;
    Manager early;
    early.setCustomVocabulary({Term("Kubernetes")});
    early.loadModels(variant(merged, "early"));
    EXPECT_EQ(early.decodePath(false), Manager::DecodePath::merged);
    EXPECT_EQ(transcribeBiased(early).text, "kubernet");
    Manager shared;
    shared.setCustomVocabulary({Term("Kubernetes")});
    shared.loadFromShared(Manager::preloadShared(home / "early"));
    EXPECT_EQ(transcribeBiased(shared).text, "kubernet");
    // A preload with only the fused arg-max decoder: the decoder_joint of the folder loaded before is not
    // borrowed for its logits.
    Options argmaxOnly;
    argmaxOnly.bare = false, argmaxOnly.argmax = true;
    early.loadFromShared(Manager::preloadShared(variant(argmaxOnly, "argmax-only")));
    EXPECT_EQ(early.decodePath(false), Manager::DecodePath::argmax);
    EXPECT_EQ(transcribeBiased(early).text, "ku");
}

// Run in a child process with DORIVE_BIAS_LOG set, since the switch is read once per process: writes the text
// and what went to standard error while decoding.
TEST(NemotronVocabularyBiasChild, DecodesWithTheLogSwitchFromTheEnvironment) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs in a child process";
    testsupport::TemporaryFolder home;
    testsupport::writeMultilingualVariant(home / "variant", biasScript, biasVocabulary, withRunnerUps({}));
    Manager engine;
    engine.loadModels(home / "variant");
    engine.setCustomVocabulary({Term("Kubernetes")});
    testsupport::StandardErrorCapture errors;
    const auto text = transcribeBiased(engine).text;
    std::ofstream(*result) << text << "\n" << errors.text();
}

TEST(NemotronVocabularyBias, FlipsAreLoggedToStandardErrorWhenTheSwitchIsOn) {
    const std::string flips = "bias-flip: '<blank>'(10.0) -> 'ber'(7.0)\nbias-flip: '<blank>'(10.0) -> 'net'(7.0)\n";
    for (const auto& [value, lines] : std::vector<std::pair<std::string, std::string>>{{"1", flips}, {"FALSE", ""}}) {
        SCOPED_TRACE(value);
        const auto child = testsupport::runTestInChild("NemotronVocabularyBiasChild.DecodesWithTheLogSwitchFromTheEnvironment",
                                                       {{"DORIVE_BIAS_LOG", value}});
        ASSERT_EQ(child.exitStatus, 0) << child.output;
        EXPECT_EQ(child.result, "kubernet\n" + lines);
    }
}

TEST(NemotronVocabularyBias, TheLogSwitchReadsTheEnvironmentValue) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::nullopt, false}, {"", false},    {"0", false},   {"false", false}, {"FALSE", false},
        {"FaLsE", false},      {"00", true},   {"no", true},   {"true", true},   {"1", true},
    };
    for (const auto& [value, on] : cases) EXPECT_EQ(Manager::parseBiasLogEnabled(value), on) << value.value_or("(unset)");
}

}  // namespace
}  // namespace dorive
