#pragma once

// The narrow face of the weighted grammars. This header is read by C++17 and C++20 code alike: the transducer
// library behind it compiles only as C++17, so nothing of it shows here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::grammar {

// A compiled grammar: a vector transducer over the tropical semiring whose labels are the bytes of UTF-8 text
// (0 is the empty label). Read-only once loaded; any number of threads may apply it at once.
class Grammar {
public:
    struct Impl;

    explicit Grammar(std::unique_ptr<Impl> impl);
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    // An OpenFst binary file (the bytes of a decompressed archive): magic, transducer type "vector", arc type
    // "standard", version 2 or later, flags below 8, symbol tables where the flags announce them, then the states.
    // A start or next state out of range, a negative label, or any bytes that do not fit this layout give nothing,
    // with the reason in `failure`. Properties stored in the file are not trusted; they are computed afresh, and
    // arcs not sorted by input label are sorted (stably) so that composition can use them.
    static std::shared_ptr<const Grammar> read(std::vector<std::uint8_t> bytes, std::string& failure);

    std::int64_t stateCount() const;
    std::int64_t arcCount() const;

    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

namespace engine {

// The output of the cheapest path the grammar allows for `text`, as UTF-8 (an ill-formed part of the output
// becomes U+FFFD). Nothing when the grammar accepts no path for the text, when that path writes nothing, or when
// the transducer operations fail. Equal costs keep the path found first.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

}  // namespace engine

}  // namespace textnorm::grammar
