#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken e-mail addresses, web addresses and domain names: "alpha dot beta at gamma dot delta" ->
// "alpha.beta@gamma.delta". Names keep the letter case in which they were written. Every word of the text must be
// part of the address: a text with words of a sentence around it ("send it to john at ...") is declined, so that
// the sentence normaliser finds the address alone and leaves the other words as they are.
namespace textnorm::itn::en::electronic {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::itn::en::electronic
