#pragma once

#include <set>
#include <string>

namespace dorive::EnglishInitialisms {

// Written words always read as the names of their letters ("AI", "US"); matched exactly, case-sensitively.
inline const std::set<std::string, std::less<>> letterNameOverrides = {"AI", "US"};

}  // namespace dorive::EnglishInitialisms
