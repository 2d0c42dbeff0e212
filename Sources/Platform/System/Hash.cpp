/*
 * Keeps an OpenSSL digest context inside a privately defined State, so the header needs no OpenSSL
 * include. The constructor creates and starts the context, update feeds it, and finish returns the
 * digest and restarts it for reuse. The static helpers hash one whole message through a temporary
 * object, and toHex writes bytes as lower-case hex.
 */
#include "Platform/System/Hash.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace platform {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

void check(int ok, const char* step) {
    if (ok != 1) throw std::runtime_error(std::string("SHA-256 ") + step + " failed");
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    // state_ is already constructed here, so it is destroyed if this throws.
    if (!state_->context) throw std::bad_alloc();
    check(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr), "init");
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // An empty span adds nothing, so no library call is made.
    if (!bytes.empty()) check(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()), "update");
}

void Sha256::update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(state_->context, digest.data(), &length), "finish");
    // Ready for the next message, as a fresh object would be.
    check(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr), "init");
    return digest;
}

std::array<std::uint8_t, 32> Sha256::digest(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string Sha256::hexDigest(std::span<const std::uint8_t> bytes) { return toHex(digest(bytes)); }

std::string Sha256::hexDigest(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return toHex(hash.finish());
}

// The high nibble comes first: 0xA5 becomes "a5".
std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

}  // namespace platform
