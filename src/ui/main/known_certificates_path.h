#pragma once
// Where the certificates and SSH host keys the user chose to trust are kept: "Certificates.dat"
// and "KnownHosts.dat" in the folder of the settings file, made absolute once so that each stays
// the same file whatever happens later.
#include <filesystem>
#include <string>
#include <system_error>

namespace tw::ui {

inline std::string besideSettingsFile(const std::string& settingsPath, const char* name) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(settingsPath).parent_path();
    std::error_code ec;
    fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    if (!ec)
        folder = absolute.lexically_normal();
    return (folder / name).string();
}

inline std::string knownCertificatesPathFor(const std::string& settingsPath) {
    return besideSettingsFile(settingsPath, "Certificates.dat");
}

// The SSH host keys the user chose to trust always, in OpenSSH's known_hosts format.
inline std::string knownHostsPathFor(const std::string& settingsPath) {
    return besideSettingsFile(settingsPath, "KnownHosts.dat");
}

} // namespace tw::ui
