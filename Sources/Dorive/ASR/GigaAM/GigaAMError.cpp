/*
 * Builds the English description for each GigaAMError kind and keeps the kind, name, count and
 * expected value beside it for callers that word the message themselves.
 */
#include "Dorive/ASR/GigaAM/GigaAMError.hpp"

namespace dorive {

namespace {

// The five contract kinds share one sentence; count is read as a class count, a raw data type, a
// line count, a byte count or a transform size depending on the kind.
std::string gigaAMErrorText(GigaAMError::Kind kind, const std::string& name, std::int64_t count, std::int64_t expected) {
    const auto contract = [](const std::string& detail) {
        return "GigaAM: the model returns something other than expected (" + detail + ")";
    };
    switch (kind) {
        case GigaAMError::Kind::inputs: return contract("inputs");
        case GigaAMError::Kind::outputs: return contract("outputs");
        case GigaAMError::Kind::noLogits: return contract("no logits");
        case GigaAMError::Kind::classes: return contract(std::to_string(count) + " classes");
        case GigaAMError::Kind::logitType: return contract("logits of type " + std::to_string(count));
        case GigaAMError::Kind::vocabulary:
            return "GigaAM: the vocabulary has " + std::to_string(count) + " lines instead of 256";
        case GigaAMError::Kind::table:
            return "GigaAM: " + name + " holds " + std::to_string(count) + " bytes instead of " + std::to_string(expected);
        case GigaAMError::Kind::setup:
            return "GigaAM: the front end would not create a " + std::to_string(count) + " point transform";
    }
    // Reached only for a value outside the listed kinds.
    return "GigaAM";
}

}  // namespace

// The base class is built before any member, so the description reads name before name_ moves it
// away.
GigaAMError::GigaAMError(Kind kind, std::string name, std::int64_t count, std::int64_t expected)
    : LocalizedError(gigaAMErrorText(kind, name, count, expected)),
      kind_(kind),
      name_(std::move(name)),
      count_(count),
      expected_(expected) {}

}  // namespace dorive
