#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace dorive {

// One labelled stretch of speech, in seconds.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;
    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;  // (confusion + false alarm + miss) / reference speech; a fraction
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;  // hypothesis label to reference label, mapped speakers only
};

// Frame-based diarization error rate with an optimal one-to-one speaker mapping and an optional collar around
// every reference boundary.
struct DiarizationDER {
    // Thrown for a frame step not above 0, a negative collar (NaN included), or times whose frame numbers do
    // not fit a 64-bit integer or memory.
    class InvalidInput : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };

    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep, double collar);

private:
    static std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, std::size_t numFrames,
                                        double frameStep, double collar);
};

}  // namespace dorive

template <>
struct std::hash<dorive::DERSpeakerSegment> {
    std::size_t operator()(const dorive::DERSpeakerSegment& segment) const noexcept;
};
