#pragma once

#include <string>
#include <string_view>

namespace quendel {

// The chip of this computer, used to refuse models that need a newer one.
struct Machine {
    // The Apple-silicon generation ("Apple M4 Pro" -> 4), read once per process from the CPU brand string;
    // 0 when the processor is not Apple silicon or the brand cannot be read.
    static int appleSiliconGeneration();
    // "M" + generation when above 0, otherwise the phrase chipIntel in the current interface language.
    static std::string chipName();

    // The generation a brand string names ("Apple M(\d+)"); 0 when it names none.
    static int generation(std::string_view cpuBrand);
};

}  // namespace quendel
