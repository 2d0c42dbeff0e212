#pragma once

#include "Dorive/Diarizer/DiarizationDER.hpp"
#include "Dorive/Diarizer/DiarizerTimeline.hpp"
#include "support/ConversationFixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace diarizationtest {

// The conversation's reference speech.
inline std::vector<dorive::DERSpeakerSegment> conversationReference() {
    std::vector<dorive::DERSpeakerSegment> out;
    for (const auto& s : testsupport::conversation().reference) out.push_back({s.speaker, s.start, s.end});
    return out;
}

// The conversation between two times (seconds), cut at its end.
inline std::vector<float> conversationExcerpt(double from, double to) {
    const auto& samples = testsupport::conversation().samples;
    return {samples.begin() + static_cast<std::ptrdiff_t>(from * 16000),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(to * 16000, static_cast<double>(samples.size())))};
}

// Every segment of a timeline's speakers (finalized and tentative), labelled by slot.
inline std::vector<dorive::DERSpeakerSegment> timelineHypothesis(const dorive::DiarizerTimeline& timeline) {
    std::vector<dorive::DERSpeakerSegment> out;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
            for (const auto& s : list) {
                out.push_back({"slot" + std::to_string(slot), static_cast<double>(s.startTime()),
                               static_cast<double>(s.endTime())});
            }
        }
    }
    return out;
}

// DER of a timeline against the conversation (10 ms frames, 0.25 s collar).
inline dorive::DERResult conversationDER(const dorive::DiarizerTimeline& timeline) {
    return dorive::DiarizationDER::compute(conversationReference(), timelineHypothesis(timeline), 0.01, 0.25);
}

// True when the three reference speakers map to three different hypothesis speakers.
inline bool oneToOne(const dorive::DERResult& result) {
    std::set<std::string> mapped;
    for (const auto& [hyp, ref] : result.mapping) mapped.insert(ref);
    return result.mapping.size() == 3 && mapped.size() == 3;
}

// The conversation resampled by sox into the fixture's folder (made once; concurrent makers race safely).
inline std::filesystem::path conversationAt(int sampleRate) {
    const auto folder = testsupport::conversation().folder;
    const auto target = folder / ("conversation_" + std::to_string(sampleRate) + ".wav");
    if (std::filesystem::exists(target)) return target;
    const auto staging = target.string() + ".staging-" + std::to_string(::getpid()) + ".wav";
    const std::string command = "sox '" + (folder / "conversation.wav").string() + "' -r " +
                                std::to_string(sampleRate) + " -b 16 '" + staging + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
    std::filesystem::rename(staging, target);
    return target;
}

// The conversation wave at another rate as floats.
inline std::vector<float> conversationSamplesAt(int sampleRate) {
    return testsupport::readWave16(conversationAt(sampleRate));
}

}  // namespace diarizationtest
