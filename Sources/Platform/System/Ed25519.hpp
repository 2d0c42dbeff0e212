#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using PrivateKey = std::array<std::uint8_t, 32>;  // the 32-byte seed
using Signature = std::array<std::uint8_t, 64>;

struct KeyPair {
    PublicKey publicKey{};
    PrivateKey privateKey{};
};

// Ed25519 signatures (OpenSSL EVP). A failure of the library itself throws std::runtime_error.
KeyPair generateKeyPair();
PublicKey publicKeyOf(const PrivateKey& privateKey);
Signature sign(const PrivateKey& privateKey, std::span<const std::uint8_t> message);
Signature sign(const PrivateKey& privateKey, std::string_view message);

// True only when the signature is valid for the message under the key; a malformed key or signature is false.
bool verify(const PublicKey& publicKey, std::span<const std::uint8_t> message, const Signature& signature);
bool verify(const PublicKey& publicKey, std::string_view message, const Signature& signature);

}  // namespace platform::ed25519
