#pragma once
// One hit of the MP3 search: a file on an FTP server and how to log in there.
#include <string>
#include <string_view>

namespace tw::finder {

struct FinderResult {
    std::string displayName; // fileText after its last "/" or "\"
    std::string fileText;    // path included, as the page gives it
    std::string address;
    std::string port; // kept as text, never converted
    std::string login;
    std::string password;
};

// Trims the five texts and derives displayName.
FinderResult makeFinderResult(std::string_view fileText, std::string_view address,
                              std::string_view port, std::string_view login,
                              std::string_view password);

// The text of the "Address" column of a hit.
std::string addressColumnText(const FinderResult& result);

// The text without blank, tab, LF, VT, FF or CR at either end.
std::string trimmedText(std::string_view text);

} // namespace tw::finder
