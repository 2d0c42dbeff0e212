#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A 128-bit universally unique identifier.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;  // all zero
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static Uuid random();
    // Reads the canonical 8-4-4-4-12 form in either letter case; nothing for any other text.
    static std::optional<Uuid> fromString(std::string_view text);

    // The canonical 36-character form, upper-case hexadecimal digits.
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace platform
