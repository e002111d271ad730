#include "ftp_text.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace tw::engine {

std::string failureReason(int code) {
    switch (code) {
    case 87: return "Supplied parameters are invalid";
    case 12002: return "Request has timed out";
    case 12003: return {};
    case 12007: return "Unable to resolve host name";
    case 12013: return "Incorrect username";
    case 12014: return "Incorrect password";
    case 12015: return "Login failure";
    case 12016: return "Invalid operation";
    case 12017: return "Operation cancelled";
    case 12023: return "Direct network access cannot be made";
    case 12028: return "Item not found";
    case 12045: return "Server certificate not trusted";
    case 12157: return "Secure connection failed";
    case 12029: return "Unable to connect to server";
    case 12030: return "FTP session has been aborted";
    case 12031: return "FTP session has been reset";
    case 12111: return "FTP session has been dropped";
    case 12150: return protocolFaultReason(net::ProtocolFault::Unknown);
    default: return "Error Code " + std::to_string(code);
    }
}

std::string failureReason(const net::InetError& error) {
    if (error.code == net::kErrProtocol) return protocolFaultReason(error.fault);
    return failureReason(error.code);
}

std::string protocolFaultReason(net::ProtocolFault fault) {
    using F = net::ProtocolFault;
    switch (fault) {
    case F::NotFtp: return "The server's reply is not FTP";
    case F::LineTooLong: return "A reply line was too long";
    case F::ReplyTooLong: return "The server's reply was too long";
    case F::TooManyReplies: return "The server sent too many replies to one command";
    case F::BadPassiveReply: return "The server's passive mode reply is not valid";
    case F::BadDirectory: return "The directory name in the reply is not valid";
    case F::ListingTooBig: return "The directory listing is too big";
    case F::BadSize: return "The file size in the reply is not valid";
    case F::Unknown: break;
    }
    return "The server broke the FTP protocol";
}

std::string notCompletedReason(bool bothHandlesSet, ConnectionState state) {
    if (!bothHandlesSet) return " not completed: Not connected";
    switch (state) {
    case ConnectionState::Connecting: return " not completed: Connecting";
    case ConnectionState::Listing: return " not completed: Retrieving directory";
    case ConnectionState::ChangingDirectory: return " not completed: Changing directory";
    case ConnectionState::Downloading:
    case ConnectionState::ReadingText: return " not completed: Download in progress";
    case ConnectionState::Uploading: return " not completed: Upload in progress";
    case ConnectionState::Transferring: return " not completed: Transfer in progress";
    case ConnectionState::KeepAlive:
        return " not completed: Keep-Alive is being sent.  Please try again.";
    default: return " not completed: Connection is busy";
    }
}

int64_t leadingNumber(const std::string& text, int64_t fallback) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return fallback;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > kMax) continue; // saturated; one past the maximum for the negative side
        auto digit = static_cast<uint64_t>(text[i] - '0');
        value = value > (kMax - digit) / 10 ? kMax + 1 : value * 10 + digit;
    }
    if (negative) {
        return value > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
    }
    return value > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
}

uint16_t portFromText(const std::string& text) {
    int64_t value = leadingNumber(text, 21);
    if (value < 1 || value > 65535) return 21;
    return static_cast<uint16_t>(value);
}

std::string fileNameOf(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool isSafeLocalName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

std::string joinRemotePath(const std::string& dir, const std::string& name) {
    std::string path = dir;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    return path + name;
}

std::string formatText(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n), '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

} // namespace tw::engine
