#pragma once
#include <string>
#include <string_view>

namespace tw {

// Blank, tab, CR, LF, vertical tab and form feed: the white space of the C locale.
bool isWhitespace(char c);

// The text without white space at either end.
std::string trimWhitespace(std::string_view text);

} // namespace tw
