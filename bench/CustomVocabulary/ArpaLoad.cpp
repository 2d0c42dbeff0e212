// Loads one ARPA file and exits, so a whole-process timer sees the load's time and peak memory alone:
//   ArpaLoad write <file> [bigrams]   writes a file of 20,000 unigrams and the given bigrams (2,000,000)
//   ArpaLoad ours <file>              our bigram model
//   ArpaLoad sphinx <file>            libsphinxbase's ngram_model_read (when built with it)

#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#ifdef HAVE_SPHINXBASE
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
#endif

namespace {

std::string wordOf(std::uint32_t index) { return "w" + std::to_string(index); }

int writeFile(const std::string& path, long bigrams) {
    constexpr std::uint32_t unigrams = 20000;
    std::ofstream out(path);
    out << "\\data\\\nngram 1=" << unigrams + 2 << "\nngram 2=" << bigrams << "\n\n\\1-grams:\n";
    out << "-1.0\t<s>\t-0.3\n-1.0\t</s>\n";
    std::mt19937 random(42);
    std::uniform_real_distribution<float> logProb(-6.0f, -0.5f);
    for (std::uint32_t i = 0; i < unigrams; ++i) out << logProb(random) << '\t' << wordOf(i) << '\t' << logProb(random) / 4 << '\n';
    out << "\n\\2-grams:\n";
    // Each history has 100 distinct followers, spread over the unigrams.
    for (long b = 0; b < bigrams; ++b) {
        const auto history = static_cast<std::uint32_t>(b / 100);
        const auto follower = static_cast<std::uint32_t>((b % 100) * 197 + history) % unigrams;
        out << logProb(random) << '\t' << wordOf(history % unigrams) << ' ' << wordOf(follower) << '\n';
    }
    out << "\n\\end\\\n";
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: ArpaLoad write|ours|sphinx <file> [bigrams]\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "write") return writeFile(path, argc > 3 ? std::atol(argv[3]) : 2000000);
    if (mode == "ours") {
        const auto model = dorive::ARPALanguageModel::load(path);
        std::size_t bigrams = 0;
        for (const auto& [history, followers] : model.bigrams) bigrams += followers.size();
        std::printf("%zu unigrams, %zu bigrams\n", model.unigrams.size(), bigrams);
        return 0;
    }
#ifdef HAVE_SPHINXBASE
    if (mode == "sphinx") {
        logmath_t* logMath = logmath_init(1.0001, 0, 0);
        ngram_model_t* model = ngram_model_read(nullptr, path.c_str(), NGRAM_ARPA, logMath);
        if (!model) return 1;
        std::printf("read a model of order %d\n", ngram_model_get_size(model));
        ngram_model_free(model);
        logmath_free(logMath);
        return 0;
    }
#endif
    std::cerr << "unknown mode " << mode << '\n';
    return 2;
}
