// Signs an installed application folder, the installation's last step:
//   quendel-sign <folder> <key file>
// The key file holds the 32 bytes of an Ed25519 private key; when it does not exist yet a new key is made and
// kept there (readable by its owner only), so that later installations from the same build sign alike.

#include "Quendel/Core/Update/BuildSignature.hpp"

#include "Platform/System/Ed25519.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

platform::ed25519::PrivateKey madeKey(const std::filesystem::path& file) {
    const auto key = platform::ed25519::generateKeyPair().privateKey;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    if (::close(fd) != 0 || !written) throw std::runtime_error("cannot write " + file.string());
    return key;
}

platform::ed25519::PrivateKey readKey(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    platform::ed25519::PrivateKey key{};
    if (!in.is_open() || bytes.size() != key.size()) {
        throw std::runtime_error(file.string() + " is not a signing key (32 bytes)");
    }
    std::memcpy(key.data(), bytes.data(), key.size());
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendel-sign <folder> <key file>\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        const std::filesystem::path keyFile = argv[2];
        const auto key = std::filesystem::exists(keyFile) ? readKey(keyFile) : madeKey(keyFile);
        quendel::BuildSignature::sign(folder, key);
        std::printf("signed by %s\n", quendel::BuildSignature::fingerprint(platform::ed25519::publicKeyOf(key)).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quendel-sign: %s\n", error.what());
        return 1;
    }
}
