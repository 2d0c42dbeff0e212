#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <string>

namespace dorive {

// Failures of the GigaAM engine: a model outside the contract it was built for, or tables and a vocabulary
// of the wrong size. The description is English; the payload lets a caller say it in its own words.
class GigaAMError : public platform::LocalizedError {
public:
    enum class Kind {
        inputs,      // no rank-3 features input or no rank-1 length input
        outputs,     // no rank-3 logits output or no rank-1 length output
        noLogits,    // a prediction without rank-3 logits
        classes,     // `count`: the logits' class count
        logitType,   // `count`: the logits' data type's raw value
        vocabulary,  // `count`: the vocabulary's line count
        table,       // `name`: the table file, `count`: its bytes, `expected`: the bytes it must hold
        setup,       // `count`: the transform size the front end could not set up
    };

    static GigaAMError contract(Kind kind, std::int64_t count = 0) { return {kind, {}, count, 0}; }
    static GigaAMError vocabulary(std::int64_t lines) { return {Kind::vocabulary, {}, lines, 0}; }
    static GigaAMError table(std::string name, std::int64_t bytes, std::int64_t expected) {
        return {Kind::table, std::move(name), bytes, expected};
    }
    static GigaAMError setup(std::int64_t points) { return {Kind::setup, {}, points, 0}; }

    Kind kind() const { return kind_; }
    // The model broke the contract (the first five kinds), as opposed to a damaged file.
    bool isContract() const { return kind_ <= Kind::logitType; }
    const std::string& name() const { return name_; }
    std::int64_t count() const { return count_; }
    std::int64_t expected() const { return expected_; }

private:
    GigaAMError(Kind kind, std::string name, std::int64_t count, std::int64_t expected);

    Kind kind_;
    std::string name_;
    std::int64_t count_;
    std::int64_t expected_;
};

}  // namespace dorive
