/*
 * Trims text by moving two indexes inwards and copying what lies between; for all-blank text begin
 * reaches end and the copy is empty.
 */
#include "core/text_util.h"

namespace tw {

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimWhitespace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isWhitespace(text[begin]))
        ++begin;
    while (end > begin && isWhitespace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace tw
