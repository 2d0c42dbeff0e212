/*
 * Checks that Bundle resolves resource names to files inside its folder and returns nullopt for
 * anything else. The main bundle's folder holds the test executable.
 */
#include "Platform/Files/Bundle.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using platform::files::Bundle;

TEST(Bundle, FindsResourcesByNameAndExtension) {
    testsupport::TemporaryFolder folder;
    std::ofstream(folder / "voices.json") << "{}";
    std::filesystem::create_directory(folder / "folder.json");
    const Bundle bundle(folder.path());
    EXPECT_EQ(bundle.url("voices", "json"), folder / "voices.json");
    // A name that already carries the extension, with an empty extension, finds the same file.
    EXPECT_EQ(bundle.url("voices.json", ""), folder / "voices.json");
    EXPECT_EQ(bundle.url("voices", "txt"), std::nullopt);
    // A directory whose name matches is not a resource.
    EXPECT_EQ(bundle.url("folder", "json"), std::nullopt);
    // A name that climbs out of the folder yields nothing.
    EXPECT_EQ(bundle.url("../voices", "json"), std::nullopt);
    // A bundle folder that does not exist answers nullopt instead of failing.
    EXPECT_EQ(Bundle(folder / "missing.bundle").url("voices", "json"), std::nullopt);
    // The executable named PlatformTests lies directly in the main bundle's folder.
    EXPECT_TRUE(std::filesystem::exists(Bundle::main().bundleURL() / "PlatformTests"));
}

}  // namespace
