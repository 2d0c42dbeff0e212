// Reading a grammar file: the layout is checked in full before the library reads it, because the library trusts
// its counts (a huge string length, state count or arc count makes it loop or allocate without bound, and a next
// state out of range makes composition read outside the state table).
#include "fst/openfst/OpenFst.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <streambuf>

namespace textnorm::grammar {

namespace {

constexpr std::int32_t kMagic = 2125659606;
constexpr std::int32_t kSymbolTableMagic = 2125658996;
constexpr std::int32_t kFlagLimit = 8;  // input symbols 1, output symbols 2, aligned 4
constexpr std::size_t kPropertiesOffset = 4 + 4 + 6 + 4 + 8 + 4 + 4;  // after magic, both types, version, flags
constexpr std::size_t kStateBytes = 12;
constexpr std::size_t kArcBytes = 16;

// Little-endian fields read from the front of a byte range, with the failure kept.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    bool take(T& value) {
        if (size_ - at_ < sizeof(T)) return false;
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }

    // A string as the library writes it: an int32 length, then that many bytes.
    bool take_string(std::string& value) {
        std::int32_t length = 0;
        if (!take(length) || length < 0 || static_cast<std::size_t>(length) > size_ - at_) return false;
        value.assign(reinterpret_cast<const char*>(data_ + at_), static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

    bool skip(std::size_t bytes) {
        if (size_ - at_ < bytes) return false;
        at_ += bytes;
        return true;
    }

    std::size_t remaining() const { return size_ - at_; }
    std::size_t position() const { return at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool check_symbol_table(Cursor& cursor) {
    std::int32_t magic = 0;
    std::string name;
    std::int64_t availableKey = 0;
    std::int64_t count = 0;
    if (!cursor.take(magic) || magic != kSymbolTableMagic || !cursor.take_string(name) || !cursor.take(availableKey) ||
        !cursor.take(count) || count < 0) {
        return false;
    }
    // Each entry takes at least a length and a key.
    if (static_cast<std::uint64_t>(count) > cursor.remaining() / 12) return false;
    std::string symbol;
    std::int64_t key = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        if (!cursor.take_string(symbol) || !cursor.take(key)) return false;
    }
    return true;
}

// The whole layout, counts against the bytes present and every state number against the state count.
bool check_layout(const std::vector<std::uint8_t>& bytes, std::string& failure) {
    Cursor cursor(bytes.data(), bytes.size());
    std::int32_t magic = 0;
    std::string type;
    std::string arcType;
    std::int32_t version = 0;
    std::int32_t flags = 0;
    std::uint64_t properties = 0;
    std::int64_t start = 0;
    std::int64_t states = 0;
    std::int64_t arcs = 0;
    if (!cursor.take(magic) || magic != kMagic) return failure = "no OpenFst magic number", false;
    if (!cursor.take_string(type) || type != "vector") return failure = "not a vector transducer", false;
    if (!cursor.take_string(arcType) || arcType != "standard") return failure = "arcs are not standard arcs", false;
    if (!cursor.take(version) || version < 2) return failure = "file version below 2", false;
    if (!cursor.take(flags) || flags < 0 || flags >= kFlagLimit) return failure = "unknown header flags", false;
    if (cursor.position() != kPropertiesOffset) return failure = "header cut short", false;
    if (!cursor.take(properties) || !cursor.take(start) || !cursor.take(states) || !cursor.take(arcs)) {
        return failure = "header cut short", false;
    }
    if ((flags & 1) && !check_symbol_table(cursor)) return failure = "damaged input symbol table", false;
    if ((flags & 2) && !check_symbol_table(cursor)) return failure = "damaged output symbol table", false;
    if (states < 0 || static_cast<std::uint64_t>(states) > cursor.remaining() / kStateBytes) {
        return failure = "state count does not fit the file", false;
    }
    if (states > std::numeric_limits<Arc::StateId>::max()) return failure = "too many states", false;
    if (!(start >= 0 && start < states) && !(start == ::fst::kNoStateId && states == 0)) {
        return failure = "start state out of range", false;
    }
    for (std::int64_t state = 0; state < states; ++state) {
        std::int64_t count = 0;
        if (!cursor.skip(sizeof(float)) || !cursor.take(count)) return failure = "states cut short", false;
        if (count < 0 || static_cast<std::uint64_t>(count) > cursor.remaining() / kArcBytes) {
            return failure = "arc count does not fit the file", false;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            std::int32_t input = 0;
            std::int32_t output = 0;
            float weight = 0;
            std::int32_t next = 0;
            cursor.take(input);
            cursor.take(output);
            cursor.take(weight);
            cursor.take(next);
            if (input < 0 || output < 0) return failure = "negative label", false;
            if (next < 0 || next >= states) return failure = "next state out of range", false;
        }
    }
    return true;
}

// The library reads from a stream; this one reads the bytes in place.
class ByteStream : public std::streambuf {
public:
    explicit ByteStream(std::vector<std::uint8_t>& bytes) {
        char* begin = reinterpret_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// Arcs of every state in input-label order, equal labels kept in their stored order.
void sort_arcs_stably(Transducer& transducer) {
    std::vector<Arc> arcs;
    for (Arc::StateId state = 0; state < transducer.NumStates(); ++state) {
        arcs.clear();
        for (::fst::ArcIterator<Transducer> it(transducer, state); !it.Done(); it.Next()) arcs.push_back(it.Value());
        std::stable_sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) { return a.ilabel < b.ilabel; });
        transducer.DeleteArcs(state);
        for (const Arc& arc : arcs) transducer.AddArc(state, arc);
    }
}

// The properties of one pass over the arcs, which include the sort order that composition relies on. Determinism
// and the properties of a depth-first search are left unknown: nothing asks for them, and computing them costs
// more than reading the file.
void recompute_properties(Transducer& transducer) {
    constexpr std::uint64_t kExpensive = ::fst::kIDeterministic | ::fst::kNonIDeterministic |
                                         ::fst::kODeterministic | ::fst::kNonODeterministic | ::fst::kCyclic |
                                         ::fst::kAcyclic | ::fst::kInitialCyclic | ::fst::kInitialAcyclic |
                                         ::fst::kAccessible | ::fst::kNotAccessible | ::fst::kCoAccessible |
                                         ::fst::kNotCoAccessible | ::fst::kWeightedCycles | ::fst::kUnweightedCycles;
    std::uint64_t known = 0;
    std::uint64_t computed =
        ::fst::internal::ComputeProperties(transducer, ::fst::kFstProperties & ~kExpensive, &known);
    transducer.SetProperties(computed, known);
}

}  // namespace

void configure_openfst() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;

std::int64_t Grammar::stateCount() const { return impl_->transducer.NumStates(); }

std::int64_t Grammar::arcCount() const {
    std::int64_t arcs = 0;
    for (Arc::StateId state = 0; state < impl_->transducer.NumStates(); ++state) {
        arcs += static_cast<std::int64_t>(impl_->transducer.NumArcs(state));
    }
    return arcs;
}

std::shared_ptr<const Grammar> Grammar::read(std::vector<std::uint8_t> bytes, std::string& failure) {
    configure_openfst();
    try {
        if (!check_layout(bytes, failure)) return nullptr;
        // Nothing in this system reads the stored properties; only the two static bits are left for the library.
        const std::uint64_t staticProperties = ::fst::kExpanded | ::fst::kMutable;
        std::memcpy(bytes.data() + kPropertiesOffset, &staticProperties, sizeof staticProperties);
        ByteStream buffer(bytes);
        std::istream stream(&buffer);
        ::fst::FstReadOptions options("grammar");
        options.read_isymbols = false;
        options.read_osymbols = false;
        std::unique_ptr<Transducer> transducer(Transducer::Read(stream, options));
        if (!transducer || transducer->Properties(::fst::kError, false)) {
            failure = "the transducer library refused the file";
            return nullptr;
        }
        recompute_properties(*transducer);
        if (!transducer->Properties(::fst::kILabelSorted, false)) {
            sort_arcs_stably(*transducer);
            recompute_properties(*transducer);
        }
        auto impl = std::make_unique<Impl>();
        impl->transducer = std::move(*transducer);
        return std::make_shared<const Grammar>(std::move(impl));
    } catch (const std::exception& error) {
        failure = error.what();
        return nullptr;
    }
}

}  // namespace textnorm::grammar
