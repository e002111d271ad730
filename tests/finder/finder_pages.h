#pragma once
// Result pages shaped like the search service's, for the scraper and window tests.
#include <string>
#include <vector>

namespace tw::test {

// Enough text ahead of the first record that its port marker lies beyond the 80-character
// look-back.
inline std::string pageHead() {
    return "<html><head><title>MP3 search results</title></head><body bgcolor=white>\n"
           "<h2>Results</h2>\n";
}

inline std::string fileLines(const std::vector<std::string>& files) {
    std::string s;
    for (const auto& f : files)
        s += f + " &nbsp;&nbsp;2.1 MB<br>\n";
    return s;
}

inline std::string anonRecord(const std::string& host, const std::string& port,
                              const std::vector<std::string>& files) {
    return "<p><font size=2 color=black><b>" + host + "</b> port:<b>" + port +
           "</b> login - anonymous</b><p></font>" + fileLines(files);
}

inline std::string loginRecord(const std::string& host, const std::string& port,
                               const std::string& login, const std::string& password,
                               const std::vector<std::string>& files) {
    return "<p><font size=2 color=black><b>" + host + "</b> port:<b>" + port + "</b> username:<b>" +
           login + "</b> password:<b>" + password + "</b> (checked)</b><p></font>" +
           fileLines(files);
}

inline std::string pageTail() {
    return "<hr></body></html>\n";
}

} // namespace tw::test
