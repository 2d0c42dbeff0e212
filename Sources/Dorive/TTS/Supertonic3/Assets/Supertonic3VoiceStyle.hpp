#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorive {

// A voice-style file: "style_ttl" conditions the text encoder and the flow-matching stage, "style_dp" the
// duration predictor; each is {"data": [[[...]]], "dims": [...], "type": "..."}, other keys ignored.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;  // outermost dimension first
        std::vector<std::int64_t> dims;
        std::string type;  // required by the format, never used
    };
    Component styleTtl;
    Component styleDp;

    // Throws platform::InvalidValueError naming what is missing or of the wrong type.
    static Supertonic3VoiceStyleData decode(std::string_view json);
    std::string encode() const;
};

// A loaded voice style, flat: the form the synthesizer turns into model inputs. A style built in memory is
// not checked here; a value count that does not fill its dims is refused at synthesis.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads a voice-style file; the name is its file name without the extension. Throws Supertonic3Error:
    // voiceStyleLoadFailed for an unreadable or malformed file, voiceStyleShapeMismatch when "style_ttl" is not
    // [1, 50, 256] or "style_dp" not [1, 8, 16] (tested in that order).
    static Supertonic3VoiceStyle load(const std::filesystem::path& from);
};

}  // namespace dorive
