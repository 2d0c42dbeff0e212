#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken e-mail addresses, web addresses and domain names: "alpha dot beta at gamma dot delta" ->
// "alpha.beta@gamma.delta". Names keep the letter case in which they were written.
namespace textnorm::itn::en::electronic {

std::optional<std::string> parse(std::string_view text);

// The words of a domain or path in written form; a stop word or any other word that cannot be part of a name
// ends the domain, and the rest is copied as it stands.
std::string parse_domain_part_with_case(std::string_view text);

}  // namespace textnorm::itn::en::electronic
