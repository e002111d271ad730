/*
 * Turns a status code and the server's message into one line of text and an engine error.
 * statusError() uses statusText(), which falls back to statusWords() when the message has nothing
 * to show.
 */
#include "sftp/sftp_status.h"

#include "sftp/sftp_protocol.h"

namespace tw::sftp {

std::string statusWords(uint32_t status) {
    switch (status) {
    case kFxOk: return "Success";
    case kFxEof: return "End of file";
    case kFxNoSuchFile: return "No such file";
    case kFxPermissionDenied: return "Permission denied";
    case kFxFailure: return "Failure";
    case kFxBadMessage: return "Bad message";
    case kFxNoConnection: return "No connection";
    case kFxConnectionLost: return "Connection lost";
    case kFxOpUnsupported: return "Operation unsupported";
    default: return "Error " + std::to_string(status);
    }
}

std::string statusText(uint32_t status, const std::string& message) {
    // The message becomes one line of the activity pane: line breaks and other controls go.
    std::string text;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and being
    // blanked.
    for (char c : message)
        text.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    // A message of only line breaks ends up empty here and gets the status's own words.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text.empty() ? statusWords(status) : text;
}

net::InetError statusError(uint32_t status, const std::string& message) {
    return net::makeError(net::ErrorCode::Extended,
                          "SFTP status " + std::to_string(status) + ": " + statusText(status, message));
}

} // namespace tw::sftp
