#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml::runtime {

// Element types the runtime stores. Compute is float32; Float16/Int8 are storage types converted on load.
enum class ElementType : std::uint8_t { Float32, Float16, Float64, Int8, UInt8, Int16, Int32, Int64, Bool };

std::size_t elementSize(ElementType type);
std::string elementTypeName(ElementType type);  // "float32", "float16", ...

// A dense, row-major tensor over shared storage. Copies share the storage (cheap); mutate only tensors you
// own. wrap() views caller memory without copying; the keep-alive holds that memory for the tensor's life.
class Tensor {
public:
    Tensor() = default;
    Tensor(ElementType type, std::vector<std::int64_t> shape);  // zero-filled
    // Fresh storage whose contents are undefined (for results that are written in full right away).
    static Tensor uninitialized(ElementType type, std::vector<std::int64_t> shape);
    static Tensor wrap(ElementType type, std::vector<std::int64_t> shape, void* data,
                       std::shared_ptr<void> keepAlive = nullptr);

    ElementType type() const { return type_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    std::size_t rank() const { return shape_.size(); }
    std::int64_t elementCount() const;
    std::size_t byteCount() const { return static_cast<std::size_t>(elementCount()) * elementSize(type_); }
    bool empty() const { return !data_; }

    void* rawData() { return data_; }
    const void* rawData() const { return data_; }
    template <typename T> T* data() { return static_cast<T*>(data_); }
    template <typename T> const T* data() const { return static_cast<const T*>(data_); }

    // The same storage seen with another shape of the same element count.
    Tensor reshaped(std::vector<std::int64_t> shape) const;
    // A deep copy with its own storage.
    Tensor clone() const;

private:
    ElementType type_ = ElementType::Float32;
    std::vector<std::int64_t> shape_;
    std::shared_ptr<void> storage_;
    void* data_ = nullptr;
};

}  // namespace platform::ml::runtime
