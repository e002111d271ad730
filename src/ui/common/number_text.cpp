/*
 * Parses by hand in one pass: white space, sign, digits, then clamping; whatever follows the
 * digits is ignored, so "12px" gives 12.
 */
#include "ui/common/number_text.h"

#include <climits>

namespace tw::ui {

std::optional<int> leadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A sign with no digit after it is not a number.
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capped at every digit so that long input cannot overflow. The cap is one above INT_MAX
        // because INT_MIN has that magnitude: "-2147483648" stays exact.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value < INT_MIN ? INT_MIN : value);
}

} // namespace tw::ui
