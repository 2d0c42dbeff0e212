#include "Quendel/Core/Paste/Paste.hpp"

#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

void Paste::sendPaste() {
    if (!platform::desktop::isProcessTrusted()) throw QuendelError::input(L(Phrase::errorNeedsAccessibility));
    if (!platform::desktop::postPasteKeystroke()) throw QuendelError::input(L(Phrase::errorCannotSendPaste));
}

std::vector<PasteboardItem> Paste::items(const std::optional<RichText>& rich, const std::string& plain) {
    if (rich) return {rich->pasteboardItem(plain)};
    PasteboardItem item;
    item.plainText = plain;
    return {item};
}

}  // namespace quendel
