// The road the kernels take: the widest the processor has unless QUENDEL_ML_ROAD names a narrower one it can
// execute; a road the processor lacks or a name that is no road leaves the widest. The ctest entries that
// force each road run this too, so that a forced entry shows which road it ran.

#include "Platform/ML/Runtime/Kernels/VectorRoad.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace platform::ml::runtime::kernels;

TEST(VectorRoad, aRequestIsFollowedOnlyWhereTheProcessorHasTheRoad) {
    struct Case {
        const char* requested;
        VectorRoad widest, expected;
    };
    const Case cases[] = {
        {nullptr, VectorRoad::Avx512, VectorRoad::Avx512},   {"", VectorRoad::Avx2, VectorRoad::Avx2},
        {"avx2", VectorRoad::Avx512, VectorRoad::Avx2},      {"generic", VectorRoad::Avx512, VectorRoad::Generic},
        {"generic", VectorRoad::Avx2, VectorRoad::Generic},  {"avx512", VectorRoad::Avx512, VectorRoad::Avx512},
        {"avx512", VectorRoad::Avx2, VectorRoad::Avx2},      {"avx2", VectorRoad::Generic, VectorRoad::Generic},
        {"AVX2", VectorRoad::Avx512, VectorRoad::Avx512},    {"sse", VectorRoad::Avx2, VectorRoad::Avx2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRoad(c.requested, c.widest), c.expected) << (c.requested ? c.requested : "(unset)") << " on " << roadName(c.widest);
    for (VectorRoad road : {VectorRoad::Generic, VectorRoad::Avx2, VectorRoad::Avx512}) EXPECT_EQ(roadNamed(roadName(road)), road);
}

TEST(VectorRoad, thisProcessRunsTheRequestedRoad) {
    const char* requested = std::getenv("QUENDEL_ML_ROAD");
    std::optional<VectorRoad> road = requested ? roadNamed(requested) : std::nullopt;
    if (!road) {
        EXPECT_EQ(vectorRoad(), widestRoad());
        return;
    }
    if (*road > widestRoad()) GTEST_SKIP() << "this processor lacks the " << requested << " road; its widest, " << roadName(widestRoad()) << ", runs";
    EXPECT_EQ(vectorRoad(), *road);
}

}  // namespace
