#include "Quendel/Core/Paste/Paste.hpp"

#include "Platform/Desktop/SyntheticEvents.hpp"
#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

namespace quendel {

void Paste::sendPaste() {
    using Result = platform::desktop::PasteDelivery::Result;
    if (!platform::desktop::isProcessTrusted()) throw QuendelError::input(L(Phrase::errorNeedsAccessibility));
    const platform::desktop::PasteDelivery delivery = platform::desktop::deliverPaste();
    switch (delivery.result) {
        case Result::awaitingConsent: throw QuendelError::input(L(Phrase::errorAnswerTypingDialog));
        case Result::notPosted: throw QuendelError::input(L(Phrase::errorCannotSendPaste));
        case Result::delivered: break;
    }
    // Typed key by key, without what the keyboard layout lacks: the user learns what is missing.
    if (!delivery.untyped.empty()) throw QuendelError::input(L(Phrase::errorCharactersNotTyped, delivery.untyped));
}

std::vector<PasteboardItem> Paste::items(const std::optional<RichText>& rich, const std::string& plain) {
    if (rich) return {rich->pasteboardItem(plain)};
    PasteboardItem item;
    item.plainText = plain;
    return {item};
}

}  // namespace quendel
