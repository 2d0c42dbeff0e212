#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorive {

// A minimal reader of a SentencePiece model file: only the pieces and their scores are taken; every other
// field (trainer and normaliser settings, piece types) is skipped by wire type.
struct SentencePieceProto {
    struct Piece {
        std::string piece;
        float score = 0.0f;
        bool operator==(const Piece&) const = default;
    };

    class ParseError : public platform::LocalizedError {
    public:
        enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
        explicit ParseError(Kind kind);
        Kind kind() const { return kind_; }
        bool operator==(const ParseError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // The pieces in file order; throws ParseError.
    static std::vector<Piece> parse(const std::vector<std::uint8_t>& bytes);

    // Reads a base-128 varint below `end`, moving `offset` past it.
    static std::uint64_t readVarint(const std::uint8_t* bytes, std::size_t end, std::size_t& offset);
    // Reads one piece message between start and end.
    static Piece parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end);
};

}  // namespace dorive
