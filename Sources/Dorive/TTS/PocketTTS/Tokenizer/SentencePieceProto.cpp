/*
 * Reads the protobuf wire format of a SentencePiece model. parse() walks the top-level fields and
 * passes each field-1 message to parsePiece() with its byte bounds. parsePiece() keeps field 1 as
 * the UTF-8 piece text and field 2 as a little-endian float score. Every other field is skipped
 * through skipScalarField or readLength. All helpers advance one shared offset by reference and
 * throw ParseError as soon as a read would pass its end.
 */
#include "Dorive/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include "Platform/Text/Unicode.hpp"

#include <cstring>
#include <limits>

namespace dorive {

namespace {

using ParseError = SentencePieceProto::ParseError;

// Moves past `count` bytes, refusing to pass the end of the message.
void skipBytes(std::size_t count, std::size_t end, std::size_t& offset) {
    // The test is written as a comparison with the bytes left, so offset + count is never formed
    // and cannot overflow. The offset is pinned to end before throwing.
    if (count > end - offset) {
        offset = end;
        throw ParseError(ParseError::Kind::unexpectedEnd);
    }
    offset += count;
}

// A length-delimited field's length, checked against what is left of the message.
std::size_t readLength(const std::uint8_t* bytes, std::size_t end, std::size_t& offset) {
    const std::uint64_t length = SentencePieceProto::readVarint(bytes, end, offset);
    // Lengths beyond the bytes that remain are refused, so a caller's offset + length never passes
    // end.
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || length > end - offset) {
        throw ParseError(ParseError::Kind::unexpectedEnd);
    }
    return static_cast<std::size_t>(length);
}

// Wire type 2 is handled by the callers before this point, so only varint (0), 64-bit (1) and
// 32-bit (5) reach here. Any other wire type is invalidData.
void skipScalarField(unsigned wireType, const std::uint8_t* bytes, std::size_t end, std::size_t& offset) {
    switch (wireType) {
        case 0: SentencePieceProto::readVarint(bytes, end, offset); return;
        case 1: skipBytes(8, end, offset); return;
        case 5: skipBytes(4, end, offset); return;
        default: throw ParseError(ParseError::Kind::invalidData);
    }
}

// The digits follow the declaration order of Kind and only appear in the error text.
const char* parseErrorCode(ParseError::Kind kind) {
    switch (kind) {
        case ParseError::Kind::invalidData: return "0";
        case ParseError::Kind::unexpectedEnd: return "1";
        case ParseError::Kind::invalidUtf8: return "2";
    }
    return "0";
}

}  // namespace

SentencePieceProto::ParseError::ParseError(Kind kind)
    : LocalizedError(std::string("The operation couldn’t be completed. (SentencePieceProto.ParseError error ") +
                     parseErrorCode(kind) + ".)"),
      kind_(kind) {}

std::uint64_t SentencePieceProto::readVarint(const std::uint8_t* bytes, std::size_t end, std::size_t& offset) {
    std::uint64_t result = 0;
    // The first nine bytes supply 63 bits, so a tenth byte may only add bit 63. A continuation
    // flag on it is invalidData. For example, bytes AC 02 give 0x2C | 2<<7 = 300.
    for (int index = 0; index < 10; ++index) {
        if (offset >= end) throw ParseError(ParseError::Kind::unexpectedEnd);
        const std::uint8_t byte = bytes[offset++];
        if (index == 9) {
            if (byte & 0x80) throw ParseError(ParseError::Kind::invalidData);
            return result | (static_cast<std::uint64_t>(byte & 1) << 63);
        }
        result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if (!(byte & 0x80)) return result;
    }
    return result;
}

SentencePieceProto::Piece SentencePieceProto::parsePiece(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    Piece piece;
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t key = readVarint(bytes, end, offset);
        const unsigned wireType = static_cast<unsigned>(key & 7);
        const std::uint64_t field = key >> 3;
        if (wireType == 2) {
            const std::size_t length = readLength(bytes, end, offset);
            // When a piece repeats a field, the later value wins. A piece without field 1 keeps an
            // empty text, and one without field 2 keeps a score of 0.
            if (field == 1) {
                std::string text(reinterpret_cast<const char*>(bytes + offset), length);
                if (!platform::text::isValidUtf8(text)) throw ParseError(ParseError::Kind::invalidUtf8);
                piece.piece = std::move(text);
            }
            offset += length;
        } else if (wireType == 5) {
            // Four bytes must remain before any are read, even for fields that are skipped.
            if (end - offset < 4) throw ParseError(ParseError::Kind::unexpectedEnd);
            if (field == 2) {
                // The bytes are assembled little-endian and their bits copied into the float, so
                // the result does not depend on the host's byte order. For example, 00 00 80 3F
                // gives 1.0f.
                const std::uint32_t bits = static_cast<std::uint32_t>(bytes[offset]) |
                                           (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                                           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                                           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
                std::memcpy(&piece.score, &bits, sizeof bits);
            }
            offset += 4;
        } else {
            skipScalarField(wireType, bytes, end, offset);
        }
    }
    return piece;
}

std::vector<SentencePieceProto::Piece> SentencePieceProto::parse(const std::vector<std::uint8_t>& data) {
    std::vector<Piece> pieces;
    const std::uint8_t* bytes = data.data();
    const std::size_t end = data.size();
    std::size_t offset = 0;
    while (offset < end) {
        const std::uint64_t key = readVarint(bytes, end, offset);
        const unsigned wireType = static_cast<unsigned>(key & 7);
        if (wireType == 2) {
            const std::size_t length = readLength(bytes, end, offset);
            // The piece is parsed only within [offset, offset + length), so its nested reads
            // cannot run into the next top-level field.
            if ((key >> 3) == 1) pieces.push_back(parsePiece(bytes, offset, offset + length));
            offset += length;
        } else {
            skipScalarField(wireType, bytes, end, offset);
        }
    }
    return pieces;
}

}  // namespace dorive
