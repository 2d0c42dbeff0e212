/*
 * Generates Ed25519 keys, signs and verifies through OpenSSL's EVP interface, working on raw
 * 32-byte keys and 64-byte signatures. Each call imports the raw key into an EVP_PKEY. The key and
 * digest context are held by unique_ptrs with deleters, so they are freed on every return and
 * throw. Signing and verification are one-shot calls over the whole message with no digest named,
 * as EVP requires for Ed25519. Failures while producing keys or signatures throw
 * std::runtime_error through failStep, while verify turns every failure into false.
 */
#include "Platform/System/Ed25519.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace platform::ed25519 {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Marked noreturn, so callers need no value after a failure branch.
[[noreturn]] void failStep(const char* step) { throw std::runtime_error(std::string("Ed25519 ") + step + " failed"); }

// The 32-byte seed becomes the private key; OpenSSL derives the public half from it.
Key privateKeyFrom(const PrivateKey& seed) {
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) failStep("key import");
    return key;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

KeyPair generateKeyPair() {
    // The generation context is freed by EVP_PKEY_CTX_free through a function-pointer deleter.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1) failStep("key generation");
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_keygen(context.get(), &raw) != 1) failStep("key generation");
    Key key(raw);
    KeyPair pair;
    // The length goes in as the buffer size and comes back as the bytes written. A result other
    // than 32 is treated as a failure.
    std::size_t length = pair.privateKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &length) != 1 ||
        length != pair.privateKey.size()) {
        failStep("key export");
    }
    length = pair.publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &length) != 1 ||
        length != pair.publicKey.size()) {
        failStep("key export");
    }
    return pair;
}

PublicKey publicKeyOf(const PrivateKey& privateKey) {
    const Key key = privateKeyFrom(privateKey);
    PublicKey publicKey{};
    std::size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 || length != publicKey.size()) {
        failStep("key export");
    }
    return publicKey;
}

Signature sign(const PrivateKey& privateKey, std::span<const std::uint8_t> message) {
    const Key key = privateKeyFrom(privateKey);
    Context context(EVP_MD_CTX_new());
    // The digest and engine arguments are null because Ed25519 hashes the message itself.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) failStep("signing");
    Signature signature{};
    std::size_t length = signature.size();
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
        length != signature.size()) {
        failStep("signing");
    }
    return signature;
}

Signature sign(const PrivateKey& privateKey, std::string_view message) { return sign(privateKey, bytesOf(message)); }

bool verify(const PublicKey& publicKey, std::span<const std::uint8_t> message, const Signature& signature) {
    // A public key OpenSSL cannot import is reported as false, not thrown.
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) return false;
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means valid; 0 and negative error codes both give false.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool verify(const PublicKey& publicKey, std::string_view message, const Signature& signature) {
    // The characters are viewed as bytes in place.
    return verify(publicKey, bytesOf(message), signature);
}

}  // namespace platform::ed25519
