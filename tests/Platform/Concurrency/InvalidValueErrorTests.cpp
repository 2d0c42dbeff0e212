/*
 * Checks the message that requireValue throws when its condition fails. The message takes the form
 * "<field> must be <rule>, not <value>", and the test covers floats, doubles, NaN, infinity,
 * integers and strings.
 */
#include "Platform/Concurrency/InvalidValueError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

// A float is printed in float precision: 0.15f widened to double reads 0.15000000596..., yet the
// expected text is 0.15. Strings are quoted, so an empty one shows as "".
TEST(InvalidValueError, NamesTheFieldTheRuleAndTheValueInItsOwnPrecision) {
    const struct {
        std::function<void()> check;
        std::string text;
    } cases[] = {
        {[] { requireValue(false, "A.f", "at least 1", 0.15f); }, "A.f must be at least 1, not 0.15"},
        {[] { requireValue(false, "A.d", "positive", 0.1); }, "A.d must be positive, not 0.1"},
        {[] { requireValue(false, "A.n", "a number", std::nan("")); }, "A.n must be a number, not nan"},
        {[] { requireValue(false, "A.i", "finite", -std::numeric_limits<double>::infinity()); },
         "A.i must be finite, not -inf"},
        {[] { requireValue(false, "A.c", "at least 0", std::int64_t{-3}); }, "A.c must be at least 0, not -3"},
        {[] { requireValue(false, "A.s", "a name", ""); }, "A.s must be a name, not \"\""},
    };
    for (const auto& c : cases) {
        try {
            c.check();
            // This line is reached only when check did not throw.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const LocalizedError& error) {
            // The error is caught as a LocalizedError but must be an InvalidValueError.
            EXPECT_NE(dynamic_cast<const InvalidValueError*>(&error), nullptr);
            EXPECT_EQ(error.localizedDescription(), c.text);
        }
    }
    // A condition that holds never throws, whatever the value, NaN included.
    EXPECT_NO_THROW(requireValue(true, "A.f", "at least 1", std::nanf("")));
}

}  // namespace
}  // namespace platform
