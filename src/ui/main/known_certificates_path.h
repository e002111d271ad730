#pragma once
// Where the certificates the user chose to trust are kept: "Certificates.dat" in the folder of
// the settings file, made absolute once so that it stays the same file whatever happens later.
#include <filesystem>
#include <string>
#include <system_error>

namespace tw::ui {

inline std::string knownCertificatesPathFor(const std::string& settingsPath) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(settingsPath).parent_path();
    std::error_code ec;
    fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    if (!ec)
        folder = absolute.lexically_normal();
    return (folder / "Certificates.dat").string();
}

} // namespace tw::ui
