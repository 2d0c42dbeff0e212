#pragma once

#include "Platform/ML/Runtime/Mil/Program.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace platform::ml::runtime::mil {

// A weight file (weights/weight.bin) mapped privately (a kernel that wrote to a weight would change only its own
// copy). The storage header is checked when the file is opened; every blob's record (sentinel, type code, size,
// data range) when the blob is read.
class WeightFile : public std::enable_shared_from_this<WeightFile> {
public:
    // Throws RuntimeError (invalidModel) when the file cannot be mapped or its header is not version 2.
    static std::shared_ptr<WeightFile> open(const std::filesystem::path& file);
    ~WeightFile();
    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;

    // The blob whose 64-byte record starts at `offset`, decoded into the runtime's computing types (fp16 kept as
    // Float16, other floats as Float32, integers of any width as Int64), with `shape` (which must account for
    // every element). fp16 and fp32 blobs are views of the mapping, which they keep: their pages come in as the
    // kernels first read them (most are packed at load) and leave the process when the view dies.
    // `where` names the constant for messages.
    Tensor read(DataType type, const std::vector<std::int64_t>& shape, std::uint64_t offset, const std::string& where) const;

    std::uint64_t size() const { return size_; }

private:
    WeightFile() = default;
    std::filesystem::path path_;
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// Resolves BLOBFILE references of one bundle: "@model_path/..." (or a plain relative path) inside the
// bundle folder, never outside it. Files are mapped on first use and blobs decoded once: constants sharing
// a record share the decoded tensor.
class WeightSource {
public:
    explicit WeightSource(std::filesystem::path bundleFolder) : folder_(std::move(bundleFolder)) {}

    Tensor read(const std::string& path, std::uint64_t offset, DataType type, const std::vector<std::int64_t>& shape,
                const std::string& where);

    // Unmaps every file and forgets the decoded blobs (tensors handed out stay valid).
    void release() {
        files_.clear();
        decoded_.clear();
    }

private:
    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<WeightFile>> files_;
    std::map<std::tuple<std::string, std::uint64_t, int, std::vector<std::int64_t>>, Tensor> decoded_;
};

// Unpacks `count` n-bit fields (LSB first: element i occupies bits n*i .. n*i+n-1 of the byte stream),
// sign-extending when `isSigned`.
std::vector<std::int64_t> unpackBits(const std::uint8_t* bytes, std::size_t byteCount, int bits, std::int64_t count, bool isSigned);

}  // namespace platform::ml::runtime::mil
