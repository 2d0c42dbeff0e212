/*
 * Builds the configuration from its Init aggregate, moving each field into the member of the same
 * name with no checks or defaults. The audio input options go into private storage that is read
 * through audioInputConfig().
 */
#include "Dozoduz/Core/Configurations/DozoduzConfig.hpp"

namespace dozoduz {

// Init is taken by value, so moving out of its fields leaves the caller's Init unchanged; plain
// values are copied.
DozoduzConfig::DozoduzConfig(Init init)
    : model(std::move(init.model)),
      downloadBase(std::move(init.downloadBase)),
      modelRepo(std::move(init.modelRepo)),
      modelToken(std::move(init.modelToken)),
      modelEndpoint(std::move(init.modelEndpoint)),
      modelFolder(std::move(init.modelFolder)),
      tokenizerFolder(std::move(init.tokenizerFolder)),
      computeOptions(init.computeOptions),
      audioProcessor(std::move(init.audioProcessor)),
      featureExtractor(std::move(init.featureExtractor)),
      audioEncoder(std::move(init.audioEncoder)),
      textDecoder(std::move(init.textDecoder)),
      logitsFilters(std::move(init.logitsFilters)),
      segmentSeeker(std::move(init.segmentSeeker)),
      voiceActivityDetector(std::move(init.voiceActivityDetector)),
      verbose(init.verbose),
      logLevel(init.logLevel),
      prewarm(init.prewarm),
      load(init.load),
      download(init.download),
      useBackgroundDownloadSession(init.useBackgroundDownloadSession),
      audioInputConfigStorage_(std::move(init.audioInputConfig)) {}

}  // namespace dozoduz
