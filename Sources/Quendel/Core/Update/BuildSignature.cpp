/*
 * Signs a folder's contents and checks them later. manifest walks the folder, sorts the entries by
 * relative path and writes one line per entry: kind, permissions, size, SHA-256 digest and
 * percent-encoded path. sign writes a signature file holding a header, the public key, an Ed25519
 * signature of the manifest, and the manifest itself. verify reads that file, checks the signature
 * over the stored manifest, then rebuilds the manifest and compares the two byte for byte. The
 * signature file is left out of its own manifest.
 */
#include "Quendel/Core/Update/BuildSignature.hpp"

#include "Platform/Concurrency/ThreadPool.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Hex.hpp"
#include "Platform/Text/PercentEncoding.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace quendel {

namespace {

// verify compares the first line with this text, line feed included, so the version number must
// match exactly.
constexpr std::string_view header = "quendel-signature 1\n";
// The signature file is small: a bound keeps a hostile one from filling memory.
constexpr std::uintmax_t largestSignatureFile = 64u << 20;

std::string octal(mode_t mode) {
    char text[8];
    // mode & 07777 keeps the permission bits along with setuid, setgid and sticky, and %04o prints
    // them as four digits, such as 0755; the largest value, 7777, fits the eight-byte buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fromHex(std::string_view text) {
    // Exactly two digits per byte: 64 characters for the 32-byte key and 128 for the 64-byte
    // signature.
    if (text.size() != 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = platform::text::hexDigitValue(text[2 * i]);
        const int low = platform::text::hexDigitValue(text[2 * i + 1]);
        // Any non-hex character rejects the whole text.
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// Cuts the next line (without its line feed) off the front of the text; nothing when no line feed is left.
std::optional<std::string_view> takeLine(std::string_view& text) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

std::string manifestLine(const std::filesystem::path& item, const std::string& relative) {
    struct stat info {};
    // lstat does not follow links, so a link is recorded as a link rather than as what it points
    // to.
    if (::lstat(item.c_str(), &info) != 0) throw BuildSignature::Failure("cannot read " + relative);
    std::string kind;
    std::string size;
    std::string digest;
    std::string mode = octal(info.st_mode);
    if (S_ISDIR(info.st_mode)) {
        kind = "folder";
        size = "0";
        digest = "-";
    } else if (S_ISREG(info.st_mode)) {
        kind = "file";
        // The size and digest are those of the file's contents; a hashing error becomes a Failure
        // with the same message.
        size = std::to_string(info.st_size);
        try {
            digest = platform::files::sha256HexDigestOfFile(item);
        } catch (const std::exception& error) {
            throw BuildSignature::Failure(error.what());
        }
    } else if (S_ISLNK(info.st_mode)) {
        kind = "link";
        mode = "0777";  // links have no permissions of their own here
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(item, error).string();
        if (error) throw BuildSignature::Failure("cannot read the link " + relative);
        // For a link, the size is the length of the target path and the digest is taken over the
        // path text, not over the file it names.
        size = std::to_string(target.size());
        digest = platform::Sha256::hexDigest(std::string_view(target));
    } else {
        kind = "other";  // never signed: a device, pipe or socket always fails the check
        size = "0";
        digest = "-";
    }
    // The path is percent-encoded with "/" left as is, and forms the last space-separated field of
    // the line.
    return kind + " " + mode + " " + size + " " + digest + " " + platform::text::percentEncode(relative, "/") + "\n";
}

}  // namespace

std::string BuildSignature::manifest(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::filesystem::path>> items;
    std::error_code error;
    // Errors come back through error_code and become a Failure; by default the iterator does not
    // descend into linked folders.
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    if (error) throw Failure("cannot list " + folder.string() + ": " + error.message());
    for (; it != end; it.increment(error)) {
        if (error) throw Failure("cannot list " + folder.string() + ": " + error.message());
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        // Only the top-level signature file is skipped; a file of that name deeper down has a
        // longer relative path and is listed.
        if (relative == fileName) continue;
        items.emplace_back(relative, it->path());
    }
    if (error) throw Failure("cannot list " + folder.string() + ": " + error.message());
    // Sorting by relative path makes the manifest independent of the order in which the file
    // system lists entries.
    std::sort(items.begin(), items.end());
    // Hashing is most of the work: the files are read side by side.
    const auto lines = platform::parallelMap(items, [](const std::pair<std::string, std::filesystem::path>& item) {
        return manifestLine(item.second, item.first);
    });
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}

std::string BuildSignature::fingerprint(const platform::ed25519::PublicKey& key) {
    // The fingerprint is the SHA-256 hex digest of the key's raw bytes.
    return platform::Sha256::hexDigest(std::span<const std::uint8_t>(key.data(), key.size()));
}

void BuildSignature::sign(const std::filesystem::path& folder, const platform::ed25519::PrivateKey& key) {
    std::error_code ignored;
    // Any old signature file is removed first; a failed removal is ignored.
    std::filesystem::remove(folder / fileName, ignored);
    const std::string signedText = manifest(folder);
    // The signature covers exactly the manifest text, which verify later takes to be everything
    // after the third line.
    const auto signature = platform::ed25519::sign(key, signedText);
    const auto publicKey = platform::ed25519::publicKeyOf(key);
    std::string document(header);
    document += "key " + platform::toHex(publicKey) + "\n";
    document += "signature " + platform::toHex(signature) + "\n";
    document += signedText;
    // Written atomically, then given mode 0644.
    platform::files::writeAtomically(folder / fileName, document);
    ::chmod((folder / fileName).c_str(), 0644);
}

std::string BuildSignature::verify(const std::filesystem::path& folder) {
    const auto file = folder / fileName;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    // symlink_status is used so that a link standing in for the signature file is refused, not
    // followed.
    if (error || !std::filesystem::is_regular_file(status)) throw Failure("no signature file in " + folder.string());
    // The size is checked before reading, so no more than the bound is ever read into memory.
    if (std::filesystem::file_size(file, error) > largestSignatureFile || error) {
        throw Failure("the signature file of " + folder.string() + " is unreadable or too large");
    }
    std::string document;
    try {
        document = platform::files::readText(file);
    } catch (const std::exception& caught) {
        throw Failure(caught.what());
    }

    std::string_view rest = document;
    const auto first = takeLine(rest);
    const auto keyLine = takeLine(rest);
    const auto signatureLine = takeLine(rest);
    // The header must match exactly, and the next two lines must start with "key " and "signature
    // "; all three need their line feed.
    if (!first || std::string(*first) + "\n" != header || !keyLine || !keyLine->starts_with("key ") ||
        !signatureLine || !signatureLine->starts_with("signature ")) {
        throw Failure("the signature file of " + folder.string() + " is malformed");
    }
    // substr(4) and substr(10) drop the "key " and "signature " prefixes.
    const auto publicKey = fromHex<32>(keyLine->substr(4));
    const auto signature = fromHex<64>(signatureLine->substr(10));
    if (!publicKey || !signature) throw Failure("the signature file of " + folder.string() + " is malformed");
    // The signature is checked over the stored manifest first, before the costlier rebuild that
    // hashes every file.
    if (!platform::ed25519::verify(*publicKey, rest, *signature)) {
        throw Failure("the signature of " + folder.string() + " does not match its manifest");
    }
    // A valid signature alone is not enough: the folder must still match the signed manifest byte
    // for byte, so any changed, added or removed entry fails.
    if (manifest(folder) != rest) throw Failure("the contents of " + folder.string() + " differ from the signed manifest");
    // The key comes from the file itself, so the fingerprint says which key signed; this function
    // does not compare it with any expected key.
    return fingerprint(*publicKey);
}

}  // namespace quendel
