/*
 * Declares the incremental SHA-256 hasher, its one-shot helpers and a hex encoder. The OpenSSL
 * state stays behind a forward-declared State.
 */
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
public:
    Sha256();
    // Defined in the source file, where State is complete.
    ~Sha256();
    // Not copyable: each object owns its own digest context.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    std::array<std::uint8_t, 32> finish();

    static std::array<std::uint8_t, 32> digest(std::span<const std::uint8_t> bytes);
    static std::string hexDigest(std::span<const std::uint8_t> bytes);  // lower-case hex
    static std::string hexDigest(std::string_view bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace platform
