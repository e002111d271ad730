#include "core/options_file.h"

#include "core/settings_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

constexpr size_t kMaxOptionsSize = 1 << 20;

bool readWhole(const std::string& path, std::string& bytes, bool& found) {
    found = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    found = true;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxOptionsSize) {
        ::close(fd);
        return false;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buf, size_t(n));
        if (bytes.size() > kMaxOptionsSize) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

std::string OptionsFile::pathBeside(const std::string& settingsPath) {
    const size_t slash = settingsPath.rfind('/');
    if (slash == std::string::npos)
        return kOptionsFileName;
    return settingsPath.substr(0, slash + 1) + kOptionsFileName;
}

bool OptionsFile::validKey(const std::string& key) {
    if (key.empty())
        return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

OptionsFile::Load OptionsFile::load(const std::string& path) {
    entries_.clear();
    Load result;
    std::string bytes;
    if (!readWhole(path, bytes, result.found)) {
        result.broken = true;
        return result;
    }
    if (bytes.find('\0') != std::string::npos) {
        result.broken = true;
        return result;
    }
    std::vector<std::pair<std::string, std::string>> read;
    size_t pos = 0;
    int number = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        key.erase(0, key.find_first_not_of(" \t"));
        if (!validKey(key)) {
            result.broken = true;
            result.badLine = number;
            return result;
        }
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        bool replaced = false;
        for (auto& [k, v] : read)
            if (k == key) {
                v = value; // the last line of a key wins, as an editor's later line would
                replaced = true;
            }
        if (!replaced)
            read.emplace_back(std::move(key), std::move(value));
    }
    entries_ = std::move(read);
    return result;
}

bool OptionsFile::save(const std::string& path) const {
    std::string text = "# Tidewell options: key=value, one a line\n";
    for (const auto& [k, v] : entries_)
        text += k + "=" + v + "\n";
    return writePrivateFile(path, text);
}

std::string OptionsFile::value(const std::string& key, const std::string& fallback) const {
    for (const auto& [k, v] : entries_)
        if (k == key)
            return v;
    return fallback;
}

void OptionsFile::set(const std::string& key, const std::string& value) {
    if (!validKey(key))
        return;
    std::string clean;
    for (char c : value)
        if (c != '\n' && c != '\r' && c != '\0')
            clean += c;
    for (auto& [k, v] : entries_)
        if (k == key) {
            v = std::move(clean);
            return;
        }
    entries_.emplace_back(key, std::move(clean));
}

} // namespace tw
