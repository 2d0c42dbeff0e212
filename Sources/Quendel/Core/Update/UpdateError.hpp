/*
 * An update failure carries nothing but its Kind. The named factories build each kind, and
 * localizedDescription turns the kind into text only when it is asked for. Equality and the
 * std::hash specialisation below look only at the kind, so two errors of the same kind are
 * interchangeable, also as set or map keys.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstddef>
#include <functional>

namespace quendel {

// The failures of checking for and installing an update. The text follows the interface language of the
// moment it is read.
class UpdateError : public platform::LocalizedError {
public:
    enum class Kind { feedUnavailable, checksumMismatch, notOurBuild, notNotarised, cannotMount, cannotReplace };

    // Explicit, so a bare Kind never turns into an error without being written out.
    explicit UpdateError(Kind kind) : kind_(kind) {}
    static UpdateError feedUnavailable() { return UpdateError(Kind::feedUnavailable); }
    static UpdateError checksumMismatch() { return UpdateError(Kind::checksumMismatch); }
    static UpdateError notOurBuild() { return UpdateError(Kind::notOurBuild); }
    static UpdateError notNotarised() { return UpdateError(Kind::notNotarised); }
    static UpdateError cannotMount() { return UpdateError(Kind::cannotMount); }
    static UpdateError cannotReplace() { return UpdateError(Kind::cannotReplace); }

    Kind kind() const { return kind_; }
    std::string localizedDescription() const override;

    friend bool operator==(const UpdateError& a, const UpdateError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

}  // namespace quendel

// Hashes the kind's integer value, which matches operator== comparing kinds alone.
template <>
struct std::hash<quendel::UpdateError> {
    std::size_t operator()(const quendel::UpdateError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
