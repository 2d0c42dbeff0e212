// Randomly damaged program texts and weight files (a fixed seed, a bounded count): each loads and runs, or
// fails with an MLModelError; never a crash, a stray read or a hang.

#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "support/MilWriter.hpp"
#include "support/Mutations.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <random>

using namespace platform::ml;
using testsupport::MilStorage;
using testsupport::MilWriter;

namespace {

// A program touching the parser's and the weight reader's paths: both scalar spellings, multi-result
// statements, BLOBFILE records of several types, a palette, a state.
MilWriter sample() {
    // x [1, 3, 4] passes through a padded conv (width 4 + 2 − 3 + 1 = 4), a transpose, a linear
    // layer whose [2, 2] weight is decoded from a 2-bit palette, a split and add, and a mean over
    // axis 1. The result is added to the state and written back.
    MilWriter mil("1.3", true);
    mil.function("main", "ios18").input("tensor<fp32, [1, 3, 4]>", "x").state("tensor<fp16, [1, 2]>", "memory");
    // idx cycles 0..3, so every index fits uint2; the lut values −0.5, −0.25, 0 and 0.25 are exact
    // in fp16.
    std::vector<double> w(2 * 3 * 3), idx(2 * 2), lut(4);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.1 * static_cast<double>(i % 7) - 0.3;
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<double>(i % 4);
    for (std::size_t i = 0; i < lut.size(); ++i) lut[i] = 0.25 * static_cast<double>(i) - 0.5;
    mil.constant("w", "fp16", {2, 3, 3}, w, MilStorage::weightFile);
    mil.op("tensor<fp32, [1, 2, 4]> c", "conv",
           "x = x, weight = w, pad_type = string(\"custom\"), pad = tensor<int32, [2]>([1, 1]), strides = tensor<int32, [1]>([1]), dilations = tensor<int32, [1]>([1]), groups = int32(1)");
    mil.op("tensor<fp32, [1, 4, 2]> t", "transpose", "x = c, perm = tensor<int32, [3]>([0, 2, 1])");
    // Both the indices and the table come from the weight file, so damaged weights reach the
    // palette decoder as well as the conv weight.
    mil.op("tensor<fp16, [2, 2]> p", "constexpr_lut_to_dense",
           "indices = " + mil.blob("uint2", {2, 2}, idx) + ", lut = " + mil.blob("fp16", {1, 1, 4, 1}, lut) + ", vector_axis = int32(0)");
    mil.op("tensor<fp32, [2, 2]> p32", "cast", "x = p, dtype = string(\"fp32\")");
    mil.op("tensor<fp32, [1, 4, 2]> l", "linear", "x = t, weight = p32, bias = tensor<fp32, [2]>([0x1p-2, -0x1.8p+0])");
    mil.op("tensor<fp32, [1, 2, 2]> a, tensor<fp32, [1, 2, 2]> b", "split", "x = l, axis = int32(1), num_splits = int32(2)");
    mil.op("tensor<fp32, [1, 2, 2]> s", "add", "x = a, y = b");
    mil.op("tensor<fp32, [1, 2]> m", "reduce_mean", "x = s, axes = tensor<int32, [1]>([1]), keep_dims = bool(false)");
    mil.op("tensor<fp16, [1, 2]> old", "read_state", "input = memory");
    mil.op("tensor<fp16, [1, 2]> m16", "cast", "x = m, dtype = string(\"fp16\")");
    mil.op("tensor<fp16, [1, 2]> sum", "add", "x = old, y = m16");
    // write_state has no result, so its result text is empty.
    mil.op("", "write_state", "data = sum, input = memory");
    mil.op("tensor<fp32, [1, 2]> y", "cast", "x = sum, dtype = string(\"fp32\")");
    mil.output("y");
    return mil;
}

void write(const std::filesystem::path& file, const void* data, std::size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Loads and runs once; only MLModelError may come out.
void loadAndRun(const std::filesystem::path& bundle) {
    // An MLModelError ends the attempt quietly, while any other exception reaches the caller. x
    // has 12 elements to match [1, 3, 4].
    try {
        auto model = MLModel::load(bundle);
        auto x = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 3, 4}, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < 12; ++i) (*x)[i] = 0.1 * static_cast<double>(i);
        auto state = model->makeState();
        model->prediction(MLDictionaryFeatureProvider({{"x", x}}), *state);
    } catch (const MLModelError&) {
    }
}

}  // namespace

// Sizes a program chooses (scale factors, target sizes, declared dimensions, table lengths) are checked against
// the model's limit before anything is built from them: a few hundred bytes of text must not take gigabytes.
TEST(ProgramHostileFiles, SizesTheProgramChoosesAreRefusedBeforeAnyTableIsBuilt) {
    // The numbers in each message fragment follow from the sizes the case declares.
    struct Case {
        const char* name;
        std::vector<std::int64_t> input;  // of x, fp32
        std::function<void(MilWriter&)> statements;  // compute y
        std::vector<std::string> fragments;  // of the MLModelError's message
    };
    const Case cases[] = {
        {"upsampling a pixel by 1e8 in both directions", {1, 1, 1, 1},
         [](MilWriter& mil) {
             // 10^8 · 10^8 fp32 elements at 4 bytes each come to 4 · 10^16 bytes.
             mil.op("tensor<fp32, [1, 1, 100000000, 100000000]> y", "upsample_nearest_neighbor",
                    "x = x, scale_factor_height = fp32(100000000), scale_factor_width = fp32(100000000)");
         },
         {"tensor of shape [1, 1, 100000000, 100000000] needs 40000000000000000 bytes"}},
        {"resizing whose index tables outgrow the limit", {1, 1, 1, 1},
         [](MilWriter& mil) {
             // The output is only 800000 bytes of fp32, but 200000 entries at 8 bytes each need
             // 1600000 bytes, above the 1 MiB (1048576-byte) limit.
             mil.op("tensor<fp32, [1, 1, 1, 200000]> y", "resize_nearest_neighbor", "x = x, target_size_height = int32(1), target_size_width = int32(200000)");
         },
         {"a working array of 200000 elements needs 1600000 bytes"}},
        {"a default gamma for 2^40 declared channels", {1, 2, 1},
         [](MilWriter& mil) {
             // A shape known only at run time: the load cannot settle the declaration and sizes from it.
             mil.line("tensor<int32, [3]> size = shape(x = x);");
             mil.line("tensor<fp32, [1, 1099511627776, 1]> wide = reshape(x = x, shape = size);");
             // Gamma for 2^40 fp32 channels needs 4 · 1099511627776 = 4398046511104 bytes.
             mil.op("tensor<fp32, [1, 1099511627776, 1]> y", "instance_norm", "x = wide, epsilon = fp32(0.001)");
         },
         {"instance_norm: a default 'gamma' of 1099511627776 channels needs 4398046511104 bytes"}},
        {"a palette whose vectors multiply out past the limit", {1},
         [](MilWriter& mil) {
             std::string indices = mil.blob("uint1", {64}, std::vector<double>(64, 1));
             std::string lut = mil.blob("fp16", {1, 2, 4096}, std::vector<double>(2 * 4096, 0.5));
             // Each of the 64 indices expands to a 4096-value vector, so the result has 64 · 4096
             // = 262144 elements.
             mil.op("tensor<fp16, [262144]> table", "constexpr_lut_to_dense", "indices = " + indices + ", lut = " + lut + ", vector_axis = int32(0)");
             mil.op("tensor<fp32, [1]> y", "identity", "x = x");
         },
         {"constexpr_lut_to_dense: the decompressed constant of shape tensor<fp16, [262144]> needs 2097152 bytes"}},
    };
    testsupport::TemporaryFolder folder;
    MLModelConfiguration configuration;
    configuration.tensorMemoryLimit = std::size_t{1} << 20;
    // Before any such check, the first case built four gigabytes of tables for half a minute.
    testsupport::ReadingDeadline deadline("programs asking for absurd sizes", std::chrono::seconds(10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MilWriter mil;
        mil.function("main", "ios18").input(mil.type("fp32", c.input), "x");
        c.statements(mil);
        mil.output("y");
        auto bundle = mil.writeBundle(folder.path(), "Absurd");
        deadline.begin(c.name);
        try {
            auto model = MLModel::load(bundle, configuration);
            auto x = std::make_shared<MLMultiArray>(c.input, MLMultiArrayDataType::float32);
            model->prediction(MLDictionaryFeatureProvider({{"x", x}}));
            // Reaching this line means neither the load nor the prediction refused the size.
            ADD_FAILURE() << "no error";
        } catch (const MLModelError& error) {
            for (const auto& fragment : c.fragments) EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
        }
        deadline.end();
        // Every case writes its bundle under the same name "Absurd", so the previous one is
        // removed first.
        std::filesystem::remove_all(bundle);
    }
}

// Operators that size their results or tables from the program's own numbers, mutated: a digit changed can
// ask for any size, which the limits refuse before anything is built.
TEST(ProgramHostileFiles, MutatedSizesLoadAndRunOrFailWithinTheTimeLimit) {
    // The unmutated program is valid: x is upsampled to 8×8, resized to 3×5, normalised, convolved
    // per group with stride 3 across the width ((5 − 2) / 3 + 1 = 2), tiled to height 6, padded to
    // [1, 2, 8, 4], and added to a four-element offset.
    MilWriter mil;
    mil.function("main", "ios18").input("tensor<fp32, [1, 2, 4, 4]>", "x");
    mil.op("tensor<fp32, [1, 2, 8, 8]> up", "upsample_nearest_neighbor", "x = x, scale_factor_height = fp32(2), scale_factor_width = fp32(2)");
    mil.op("tensor<fp32, [1, 2, 3, 5]> small", "resize_bilinear", "x = up, target_size_height = int32(3), target_size_width = int32(5)");
    mil.op("tensor<fp32, [1, 2, 3, 5]> norm", "instance_norm", "x = small, epsilon = fp32(0.001)");
    mil.op("tensor<fp32, [1, 2, 3, 2]> strided", "conv",
           "x = norm, weight = tensor<fp32, [2, 1, 1, 2]>([1, 2, 3, 4]), pad_type = string(\"valid\"), strides = tensor<int32, [2]>([1, 3]), "
           "dilations = tensor<int32, [2]>([1, 1]), groups = int32(2)");
    mil.op("tensor<fp32, [1, 2, 6, 2]> tiled", "tile", "x = strided, reps = tensor<int32, [4]>([1, 1, 2, 1])");
    mil.op("tensor<fp32, [1, 2, 8, 4]> padded", "pad",
           "x = tiled, pad = tensor<int32, [8]>([0, 0, 0, 0, 1, 1, 1, 1]), mode = string(\"constant\"), constant_val = fp32(0)");
    // range_1d gives 0..3, and one_hot turns it into a 4×4 identity whose column sums are all 1.
    mil.op("tensor<int32, [?]> r", "range_1d", "start = int32(0), end = int32(4), step = int32(1)");
    mil.op("tensor<fp32, [?, 4]> hot", "one_hot", "indices = r, one_hot_vector_size = int32(4), axis = int32(-1), on_value = fp32(1), off_value = fp32(0)");
    mil.op("tensor<fp32, [4]> column", "reduce_sum", "x = hot, axes = tensor<int32, [1]>([0]), keep_dims = bool(false)");
    // 27 is 0b00011011; read two bits at a time from the low end it gives indices 3, 2, 1, 0, so
    // the table is 4, 3, 2, 1 and the offset is 5, 4, 3, 2.
    mil.line("tensor<fp32, [4]> table = constexpr_lut_to_dense()[indices = tensor<uint8, [1]>([27]), lut = tensor<fp32, [4]>([1, 2, 3, 4]), "
             "shape = tensor<uint32, [1]>([4])];");
    mil.op("tensor<fp32, [4]> offset", "add", "x = column, y = table");
    mil.op("tensor<fp32, [1, 2, 8, 4]> y", "add", "x = padded, y = offset");
    mil.output("y");

    testsupport::TemporaryFolder folder;
    MLModelConfiguration configuration;
    configuration.tensorMemoryLimit = std::size_t{16} << 20;
    configuration.modelMemoryLimit = std::size_t{64} << 20;
    auto x = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2, 4, 4}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 32; ++i) (*x)[i] = 0.25 * static_cast<double>(i % 5);
    // The bundle is rebuilt from scratch for each text: a one-byte coremldata.bin and the
    // model.mil. No weight file is written because every constant is inline. Errors propagate to
    // runMutations.
    auto run = [&](const std::string& text) {
        auto bundle = folder.path() / "Mutated.mlmodelc";
        std::filesystem::remove_all(bundle);
        write(bundle / "coremldata.bin", "x", 1);
        write(bundle / "model.mil", text.data(), text.size());
        MLModel::load(bundle, configuration)->prediction(MLDictionaryFeatureProvider({{"x", x}}));
    };
    // The unmutated text must load and run, so every rejection comes from a mutation.
    ASSERT_NO_THROW(run(mil.program()));
    auto outcome = testsupport::runMutations({"size-choosing operators", 7, 600}, mil.program(), run);
    RecordProperty("accepted", outcome.accepted);
    RecordProperty("rejected", outcome.rejected);
    // Both counts must be nonzero, so the mutations exercise both the accepting path and the
    // refusing path.
    EXPECT_GT(outcome.rejected, 0);
    EXPECT_GT(outcome.accepted, 0);
}

// Even rounds damage the text and odd rounds the weights, with one to three edits each; only
// MLModelError may escape.
TEST(ProgramHostileFiles, DamagedTextAndWeightsFailCleanly) {
    testsupport::TemporaryFolder folder;
    MilWriter mil = sample();
    auto original = mil.writeBundle(folder.path(), "Original");
    ASSERT_NO_THROW(loadAndRun(original));
    const std::string text = mil.program();
    const std::vector<std::uint8_t> weights = mil.weights().bytes();
    const std::string pieces[] = {"(", ")", "[", "]", "{", "}", "<", ">", ",", "=", ";", "?", "->", "\"", "-", "0x1p+9", "inf", "tensor<", "state<",
                                  "BLOBFILE(", "int4", "uint64(", "}\n", "9", "-1", "0"};
    // A fixed seed makes every round reproducible from its number.
    std::mt19937 random(20240601);
    // Returns 0 when n is 0 rather than taking a remainder by zero, which an emptied text or
    // weight file would otherwise cause.
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };

    // A guard against hangs, far above what a load of this size takes.
    testsupport::ReadingDeadline deadline("damaged program bundles", std::chrono::seconds(10));
    for (int round = 0; round < 600; ++round) {
        std::string damagedText = text;
        std::vector<std::uint8_t> damagedWeights = weights;
        bool onText = round % 2 == 0;
        int edits = 1 + static_cast<int>(pick(3));
        for (int e = 0; e < edits; ++e) {
            if (onText) {
                std::size_t at = pick(damagedText.size());
                // The text edits are: erase up to 8 characters, insert a piece, overwrite one
                // character with any byte, truncate, or rewrite the first digit at or after `at`.
                switch (pick(5)) {
                case 0: damagedText.erase(at, 1 + pick(8)); break;
                case 1: damagedText.insert(at, pieces[pick(std::size(pieces))]); break;
                case 2: damagedText[at] = static_cast<char>(pick(256)); break;
                case 3: damagedText.resize(at); break;
                default: {
                    // A digit changed keeps sizes near their own magnitude (no absurd allocations).
                    std::size_t digit = damagedText.find_first_of("0123456789", at);
                    if (digit != std::string::npos) damagedText[digit] = static_cast<char>('0' + pick(10));
                }
                }
            } else {
                std::size_t at = pick(damagedWeights.size());
                // The weight edits are: truncate, flip one bit, overwrite one byte, or overwrite a
                // byte at 64..127.
                switch (pick(4)) {
                case 0: damagedWeights.resize(at); break;
                case 1: damagedWeights[at] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
                case 2: damagedWeights[at] = static_cast<std::uint8_t>(pick(256)); break;
                default: damagedWeights[64 + pick(64)] = static_cast<std::uint8_t>(pick(256));  // inside the first record
                }
            }
        }
        // Each round gets its own bundle, which is removed once the round ends.
        auto bundle = folder.path() / ("Damaged" + std::to_string(round) + ".mlmodelc");
        write(bundle / "coremldata.bin", "x", 1);
        write(bundle / "model.mil", damagedText.data(), damagedText.size());
        write(bundle / "weights" / "weight.bin", damagedWeights.data(), damagedWeights.size());
        deadline.begin("round " + std::to_string(round));
        try {
            loadAndRun(bundle);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "round " << round << " escaped as " << typeid(error).name() << ": " << error.what();
        }
        deadline.end();
        std::filesystem::remove_all(bundle);
    }
}
