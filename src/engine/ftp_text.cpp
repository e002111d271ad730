#include "ftp_text.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace tw::engine {

std::string failureReason(net::ErrorCode code) {
    using E = net::ErrorCode;
    switch (code) { // no default: a new code must be given its words here
    case E::InvalidParameter: return "Supplied parameters are invalid";
    case E::Timeout: return "Request has timed out";
    case E::Extended: return {};
    case E::NameNotResolved: return "Unable to resolve host name";
    case E::IncorrectUser: return "Incorrect username";
    case E::IncorrectPassword: return "Incorrect password";
    case E::LoginFailure: return "Login failure";
    case E::InvalidOperation: return "Invalid operation";
    case E::Cancelled: return "Operation cancelled";
    case E::NoDirectAccess: return "Direct network access cannot be made";
    case E::ItemNotFound: return "Item not found";
    case E::CertificateRefused: return "Server certificate not trusted";
    case E::SecureChannel: return "Secure connection failed";
    case E::CannotConnect: return "Unable to connect to server";
    case E::Aborted: return "FTP session has been aborted";
    case E::Reset: return "FTP session has been reset";
    case E::Dropped: return "FTP session has been dropped";
    case E::Protocol: return protocolFaultReason(net::ProtocolFault::Unknown);
    case E::Ok:
    case E::NoMoreFiles:
    case E::TransferInProgress: break; // no words of their own: shown by number
    }
    return "Error Code " + std::to_string(net::codeNumber(code));
}

std::string failureReason(const net::InetError& error) {
    if (error.code == net::ErrorCode::Protocol) return protocolFaultReason(error.fault);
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
