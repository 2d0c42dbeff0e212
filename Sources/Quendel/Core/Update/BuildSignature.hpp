#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/System/Ed25519.hpp"

#include <filesystem>
#include <string>

namespace quendel {

// The signature file of an installed application folder: a manifest of every other file and folder in it
// (path, type, permission bits, size, SHA-256) signed with Ed25519, together with the signer's public key.
// Whoever holds the same key signed both the running copy and an update, which is what "our build" means.
//
// The file is text: "quendel-signature 1", "key " + the public key in hex, "signature " + the signature in
// hex, then the signed manifest, one line per item sorted by path:
//   <file|folder|link> <permission bits in octal> <size> <SHA-256 hex, "-" for a folder> <percent-encoded path>
// A link's size and digest are those of its target text.
class BuildSignature {
public:
    static constexpr const char* fileName = "quendel.sig";

    // The folder is not signed, or not as it is now; the text says why (for the log).
    class Failure : public platform::LocalizedError {
    public:
        using LocalizedError::LocalizedError;
    };

    // Writes the signature file for the folder as it is now (replacing an older one).
    static void sign(const std::filesystem::path& folder, const platform::ed25519::PrivateKey& key);

    // The SHA-256 of the signer's public key in hex, once the signature is valid and every item of the folder
    // is exactly as the manifest lists it (nothing changed, missing or extra). Throws Failure otherwise.
    static std::string verify(const std::filesystem::path& folder);

    static std::string fingerprint(const platform::ed25519::PublicKey& key);

    // The manifest of the folder as it is now, without the signature file.
    static std::string manifest(const std::filesystem::path& folder);
};

}  // namespace quendel
