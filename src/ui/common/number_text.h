#pragma once
// Reading numbers out of settings texts.
#include <optional>
#include <string_view>

namespace tw::ui {

// A decimal integer with an optional sign after optional white space, read up to the first
// character that is not a digit; none when the text does not start with a number. Values beyond
// the range of int are clamped to it.
std::optional<int> leadingInt(std::string_view text);

} // namespace tw::ui
