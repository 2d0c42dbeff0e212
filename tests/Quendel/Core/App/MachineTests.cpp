/*
 * Checks Machine's processor detection: generation reads the number after an "Apple M" prefix in a
 * brand string, giving 0 for other vendors, an empty brand, a missing number or one too large to
 * parse. chipName shows that generation or a localized fallback phrase.
 */
#include "Quendel/Core/App/Machine.hpp"
#include "Quendel/Localization/Localization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quendel {
namespace {

TEST(MachineTest, ReadsTheGenerationFromTheBrandString) {
    const std::vector<std::pair<std::string, int>> cases{
        {"Apple M1", 1},
        {"Apple M4 Pro", 4},
        {"Apple M10", 10},
        {"Apple M2 Max (something)", 2},
        {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", 0},
        {"AMD EPYC 7B13", 0},
        {"", 0},
        {"Apple M", 0},
        {"Apple M99999999999999999999", 0},
    };
    for (const auto& [brand, expected] : cases) EXPECT_EQ(Machine::generation(brand), expected) << brand;
}

TEST(MachineTest, ChipNameFollowsTheGenerationAndTheInterfaceLanguage) {
    // The shared language is saved here and restored at the end, so other tests see it unchanged.
    const AppLanguage before = Localization::shared().language();
    Localization::shared().setLanguage(AppLanguage::english);
    const int generation = Machine::appleSiliconGeneration();
    // Repeated calls must agree.
    EXPECT_EQ(generation, Machine::appleSiliconGeneration());
    // Which branch runs depends on the host processor, so the fallback is checked in both
    // languages only where no Apple generation is found.
    if (generation > 0) {
        // Appended, not added: g++ 12 at -O3 gives a false -Wrestrict for "literal" + std::string.
        EXPECT_EQ(Machine::chipName(), std::string("M").append(std::to_string(generation)));
    } else {
        EXPECT_EQ(Machine::chipName(), "this computer's processor");
        Localization::shared().setLanguage(AppLanguage::russian);
        EXPECT_EQ(Machine::chipName(), "процессор этого компьютера");
    }
    Localization::shared().setLanguage(before);
}

}  // namespace
}  // namespace quendel
