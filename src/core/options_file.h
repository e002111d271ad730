#pragma once
// Options.dat: Tidewell's own options, beside the settings file (whose format stays as older
// copies read it). One `key=value` per line; blank lines and lines starting with '#' are
// ignored. Keys this copy does not know are kept as they are on save, so a newer copy's
// options survive an older one.
#include <string>
#include <utility>
#include <vector>

namespace tw {

inline constexpr const char* kOptionsFileName = "Options.dat";

// The options the program reads; new ones go here with their parsing in their own user.
inline constexpr const char* kPasswordsOption = "passwords"; // keyring | file | never

class OptionsFile {
public:
    // What load found. A broken file (a line that is no `key=value`, a key with characters
    // other than letters, digits, '.', '_' and '-', a NUL byte, over 1 MiB) is read as no
    // options; keep says it should go aside before the next save (keepUnreadFile).
    struct Load {
        bool found = false;
        bool broken = false;
        int badLine = 0; // with broken: the first bad line, from 1 (0: the file as a whole)
    };

    // The file beside the settings file at settingsPath.
    static std::string pathBeside(const std::string& settingsPath);

    Load load(const std::string& path);
    // Owner-only (0600), through a temporary file renamed into place. False when it failed.
    bool save(const std::string& path) const;

    // The value of key, or fallback when the file has none.
    std::string value(const std::string& key, const std::string& fallback = {}) const;
    void set(const std::string& key, const std::string& value);
    void clear() { entries_.clear(); }

    static bool validKey(const std::string& key);

private:
    std::vector<std::pair<std::string, std::string>> entries_; // file order
};

} // namespace tw
