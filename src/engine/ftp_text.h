#pragma once
// Small text rules of the engine, kept apart so they can be tested as a table.
#include "connection_state.h"
#include "net/remote_session.h"
#include "net/inet_error.h"
#include <cstdint>
#include <string>

namespace tw::engine {

// The words shown for `code`; empty for 12003 (the server's text decides), "Error Code N" for a
// code without words of its own.
std::string failureReason(net::ErrorCode code);
// The same for a whole error: a protocol failure (12150) is worded by what was wrong.
std::string failureReason(const net::InetError& error);
std::string protocolFaultReason(net::ProtocolFault fault);
enum class SiteProtocol;
// The same in the words of the site's protocol (an SFTP site's server has a host key, not a
// certificate).
std::string failureReason(const net::InetError& error, SiteProtocol protocol);

// The reason reportNotCompleted appends (it begins with a blank), first matching row first.
std::string notCompletedReason(bool bothHandlesSet, ConnectionState state);

// The decimal number at the start of `text` the way "%d" reads it (leading white space, an
// optional sign, digits), as 64 bits, saturating; `fallback` when there is no number.
int64_t leadingNumber(const std::string& text, int64_t fallback = 0);

// A port text: 21 when empty, not a number, or outside 1..65535.
uint16_t portFromText(const std::string& text);

// The part of a path after its last "/" or "\".
std::string fileNameOf(const std::string& path);

// Whether a name taken from a remote path may be created in the download directory: not
// empty, not "." or "..", no NUL. (It never holds a separator: fileNameOf cut there.)
bool isSafeLocalName(const std::string& name);

// `dir`, a "/" unless it already ends with "/" or "\", then `name`.
std::string joinRemotePath(const std::string& dir, const std::string& name);

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace tw::engine
