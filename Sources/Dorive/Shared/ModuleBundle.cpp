/*
 * Opens the SDK's resource bundle once, on first call, and shares it afterwards.
 */
#include "Dorive/Shared/ModuleBundle.hpp"

namespace dorive {

const platform::files::Bundle& moduleBundle() {
    static const platform::files::Bundle bundle(platform::files::Bundle::main().bundleURL() / "Dorive_Dorive.bundle");
    return bundle;
}

}  // namespace dorive
