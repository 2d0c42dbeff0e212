#pragma once

#include <optional>
#include <string>
#include <string_view>

// Electronic addresses to words: e-mail addresses, addresses with a scheme or "www.", bare domain names with a
// path, IPv4 addresses and words joined by slashes. Separators are spoken ("dot", "slash", "colon", "at") and
// digits read one by one; protocol words, brands, country codes, some top-level labels and file extensions come
// out in capitals, every other word in lower case.
namespace textnorm::tn::en::electronic {

std::optional<std::string> parse(std::string_view text);

std::optional<std::string> parse_email(std::string_view text);

// `explicit_address`: the text is surely an address (e-mail, scheme, "www."); `final_label`: the word is the
// top-level label of a domain.
std::string render_domain_path(std::string_view text, bool explicit_address);
std::string render_remainder(std::string_view text, bool explicit_address);
std::string render_label(std::string_view label, bool explicit_address, bool final_label);
std::string case_word(std::string_view word, bool explicit_address, bool final_label);
bool is_bare_domain(std::string_view text);

}  // namespace textnorm::tn::en::electronic
