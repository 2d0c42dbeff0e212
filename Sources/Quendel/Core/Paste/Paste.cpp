/*
 * Sends the paste shortcut through the desktop layer, turning each refused delivery into a
 * localized input error, and builds the single clipboard item for a result left on the clipboard.
 */
#include "Quendel/Core/Paste/Paste.hpp"

#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

void Paste::sendPaste() {
    using Result = platform::desktop::PasteDelivery::Result;
    // While the desktop's dialog asks whether we may type, the delivery says so rather than the lack of access.
    if (!platform::desktop::isProcessTrusted() &&
        platform::desktop::postingReadiness() != platform::desktop::PostingReadiness::awaitingConsent)
        throw QuendelError::input(L(Phrase::errorNeedsAccessibility));
    const platform::desktop::PasteDelivery delivery = platform::desktop::deliverPaste();
    // A delivered paste returns normally, and so does one whose Control is still held for its
    // target; the caller handles the held case.
    switch (delivery.result) {
        case Result::awaitingConsent: throw QuendelError::input(L(Phrase::errorAnswerTypingDialog));
        case Result::notPosted: throw QuendelError::input(L(Phrase::errorCannotSendPaste));
        case Result::clipboardUnreachable: throw QuendelError::input(L(Phrase::errorPasteNeedsFocusedWindow));
        case Result::delivered:
        case Result::awaitingTarget: break;
    }
}

std::vector<PasteboardItem> Paste::items(const std::optional<RichText>& rich, const std::string& plain) {
    // The rich text builds the item itself, given the plain text to carry alongside.
    if (rich) return {rich->pasteboardItem(plain)};
    PasteboardItem item;
    item.plainText = plain;
    return {item};
}

}  // namespace quendel
