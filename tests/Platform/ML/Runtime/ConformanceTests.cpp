// Runs the operator tests of Debian's ONNX backend test data (libonnx-testdata) through our runtime.
// Each folder holds model.onnx and test_data_set_N/{input,output}_K.pb. A model the runtime reports as
// unsupported at load is skipped with the runtime's own reason; every other test must match.
//
// Tolerance: |actual - expected| <= 1e-5 + 1e-3 * |expected| element-wise (NaN matches NaN), with equal
// shapes and element types.

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Onnx/OnnxTensor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::runtime;

// The suite folders below this root are searched for cases; when the root is absent, discoverCases
// finds nothing and the parameterized suite gets no instances.
const fs::path dataRoot = "/usr/include/onnx/backend/test/data";
const char* const suites[] = {"node", "pytorch-converted", "pytorch-operator", "simple"};
// Used in expectClose as absolute plus relative bound: for an expected 100 an actual within 1e-5 +
// 0.1 passes, for an expected 0 only one within 1e-5.
constexpr double relativeTolerance = 1e-3;
constexpr double absoluteTolerance = 1e-5;

// Cases whose expected data this runtime deliberately does not reproduce, with the reason.
const std::string beyondFloat32 = "float64 data beyond the float32 range (the runtime computes in float32)";
// Keyed by the case folder name alone, so an entry skips a case of that name in every suite; the
// test checks it before loading the model, so a listed case is skipped even when its model loads.
const std::map<std::string, std::string> knownDifferences = {
    {"test_operator_add_broadcast", beyondFloat32},
    {"test_operator_add_size1_right_broadcast", beyondFloat32},
    {"test_operator_add_size1_singleton_broadcast", beyondFloat32},
    {"test_operator_addconstant", beyondFloat32},
};

// One parameter of the Conformance suite: the suite folder name, the case folder name and the case
// folder's full path.
struct ConformanceCase {
    std::string suite;
    std::string name;
    fs::path folder;
};

// gtest finds this by argument-dependent lookup and prints a parameter as suite/name in its
// messages.
[[maybe_unused]] void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << c.suite << "/" << c.name; }

// Collects each subfolder of a present suite that holds model.onnx; is_directory and
// directory_iterator report into error instead of throwing, so an unreadable suite just yields no
// cases.
std::vector<ConformanceCase> discoverCases() {
    std::vector<ConformanceCase> cases;
    std::error_code error;
    for (const char* suite : suites) {
        fs::path folder = dataRoot / suite;
        if (!fs::is_directory(folder, error)) continue;
        for (auto& entry : fs::directory_iterator(folder, error))
            if (fs::exists(entry.path() / "model.onnx")) cases.push_back({suite, entry.path().filename().string(), entry.path()});
    }
    // Ordering by suite plus name makes the case list, and so the instance indices, independent of
    // the order the directory iterator yields entries.
    std::sort(cases.begin(), cases.end(), [](const ConformanceCase& a, const ConformanceCase& b) { return a.suite + a.name < b.suite + b.name; });
    return cases;
}

// The skips of this process, printed at the end so that a full run lists them together.
class SkipList : public ::testing::Environment {
public:
    // Created once on first call; the tests and the environment registration below all reach this
    // same instance.
    static SkipList& shared() {
        static SkipList* list = new SkipList;
        return *list;
    }
    // The mutex serializes additions made from concurrent threads.
    void add(const std::string& name, const std::string& reason) {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(name, reason);
    }
    // gtest calls TearDown on a global environment after all tests have run, so the skips print
    // once at the end; nothing prints when no case was skipped.
    void TearDown() override {
        if (entries_.empty()) return;
        std::cout << "Skipped conformance tests (" << entries_.size() << "):\n";
        for (auto& [name, reason] : entries_) std::cout << "  " << name << ": " << reason << "\n";
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Registering during static initialization is what makes gtest call TearDown at the end of the
// run; the variable exists only so the call can happen at namespace scope.
[[maybe_unused]] auto* const registeredSkipList = ::testing::AddGlobalTestEnvironment(&SkipList::shared());

// Returns prefix0.pb, prefix1.pb and so on up to the first missing index, so a gap ends the list:
// with input_0 and input_2 only, one file comes back.
std::vector<fs::path> numberedFiles(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> files;
    for (int i = 0;; ++i) {
        fs::path file = folder / (prefix + std::to_string(i) + ".pb");
        if (!fs::exists(file)) break;
        files.push_back(file);
    }
    return files;
}

// Widens any element type to double so expectClose compares every type with one formula; an empty
// tensor gives an empty vector without calling convertElements.
std::vector<double> widenedValues(const Tensor& tensor) {
    std::vector<double> values(static_cast<std::size_t>(tensor.elementCount()));
    // Through float64 every stored type compares exactly enough.
    std::vector<double> converted(values.size());
    if (!values.empty()) convertElements(tensor.rawData(), tensor.type(), converted.data(), ElementType::Float64, tensor.elementCount());
    return converted;
}

// Type and shape mismatches stop the test at once; element mismatches report only the first five
// individually, then the total count.
void expectClose(const Tensor& actual, const Tensor& expected, const std::string& what) {
    ASSERT_EQ(elementTypeName(actual.type()), elementTypeName(expected.type())) << what;
    ASSERT_EQ(actual.shape(), expected.shape()) << what;
    auto a = widenedValues(actual);
    auto e = widenedValues(expected);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The equality test covers equal infinities, whose difference is NaN and would fail the
        // tolerance test.
        bool same = (std::isnan(a[i]) && std::isnan(e[i])) || a[i] == e[i] ||
                    std::fabs(a[i] - e[i]) <= absoluteTolerance + relativeTolerance * std::fabs(e[i]);
        if (!same && ++mismatches <= 5) ADD_FAILURE() << what << " element " << i << ": got " << a[i] << ", expected " << e[i];
    }
    EXPECT_EQ(mismatches, 0u) << what;
}

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, matchesReference) {
    const ConformanceCase& c = GetParam();
    std::string label = c.suite + "/" + c.name;
    if (auto known = knownDifferences.find(c.name); known != knownDifferences.end()) {
        SkipList::shared().add(label, known->second);
        GTEST_SKIP() << known->second;
    }
    std::shared_ptr<const Graph> graph;
    try {
        graph = loadOnnx(c.folder / "model.onnx");
    } catch (const RuntimeError& error) {
        // FAIL returns from the test, so only an unsupportedOperator error reaches the skip below.
        if (error.kind() != RuntimeError::Kind::unsupportedOperator) FAIL() << "load failed: " << error.what();
        SkipList::shared().add(label, error.what());
        GTEST_SKIP() << error.what();
    }
    int sets = 0;
    // Data sets are numbered from 0 and read up to the first missing folder.
    for (int s = 0;; ++s) {
        fs::path set = c.folder / ("test_data_set_" + std::to_string(s));
        if (!fs::is_directory(set)) break;
        ++sets;
        auto inputFiles = numberedFiles(set, "input_");
        auto outputFiles = numberedFiles(set, "output_");
        // Files pair with the graph's declared inputs by position: input_K feeds the K-th input
        // name.
        ASSERT_EQ(inputFiles.size(), graph->inputs().size()) << "input count of " << set;
        ASSERT_EQ(outputFiles.size(), graph->outputs().size()) << "output count of " << set;
        std::unordered_map<std::string, Tensor> inputs;
        for (std::size_t i = 0; i < inputFiles.size(); ++i) inputs[graph->inputs()[i].name] = readOnnxTensorFile(inputFiles[i]);
        std::unordered_map<std::string, Tensor> outputs;
        try {
            outputs = graph->run(inputs);
        } catch (const RuntimeError& error) {
            // An operator reported unsupported while running is skipped with the runtime's reason,
            // just as one reported at load.
            if (error.kind() == RuntimeError::Kind::unsupportedOperator) {
                SkipList::shared().add(label, error.what());
                GTEST_SKIP() << error.what();
            }
            FAIL() << "run failed: " << error.what();
        }
        for (std::size_t o = 0; o < outputFiles.size(); ++o) {
            const std::string& name = graph->outputs()[o].name;
            // Outputs also pair by position with the declared outputs and are looked up by name in
            // the result map.
            ASSERT_TRUE(outputs.count(name)) << "missing output " << name;
            expectClose(outputs.at(name), readOnnxTensorFile(outputFiles[o]), set.filename().string() + " output '" + name + "'");
        }
    }
    // A model folder without any data set would otherwise pass without comparing anything.
    EXPECT_GT(sets, 0) << "no test data sets";
}

// gtest test names allow only letters, digits and underscores; suite pytorch-converted with case
// test_x becomes pytorch_converted_test_x.
std::string caseName(const ::testing::TestParamInfo<ConformanceCase>& info) {
    std::string name = info.param.suite + "_" + info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// Without installed data the parameter list is empty; this keeps gtest from reporting the
// uninstantiated suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);
// discoverCases runs during static initialization, before main, to build the parameter list.
INSTANTIATE_TEST_SUITE_P(OnnxBackend, Conformance, ::testing::ValuesIn(discoverCases()), caseName);

// A missing installation is a skip; an installed tree without any case is a failure.
TEST(ConformanceData, isInstalled) {
    if (!fs::is_directory(dataRoot / "node")) GTEST_SKIP() << "ONNX backend test data not installed at " << dataRoot;
    EXPECT_FALSE(discoverCases().empty());
}

}  // namespace
