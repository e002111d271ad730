#pragma once
// How SFTP's answers become the engine's failures, in one place:
//
//   STATUS OK                         success
//   STATUS EOF                        the end of a file or a listing where one is read; any
//                                     other request: Extended
//   NO_SUCH_FILE, PERMISSION_DENIED,  Extended (12003); the server's message (or the status's
//   FAILURE, BAD_MESSAGE,             own words when it sent none) is the reply text the
//   OP_UNSUPPORTED, any other code    engine shows as the reason
//   NO_CONNECTION, CONNECTION_LOST    Extended as above (a server has no business sending them)
//   the stream ends or is reset       the channel's own code (Aborted 12030 / Reset 12031) for
//                                     the call that saw it; Dropped (12111) for every later call
//   no reply within the timeout       Timeout (12002), then Dropped: a late reply would leave
//                                     request and answer out of step
//   bytes that are not SFTP           Protocol (12150): a packet over the cap, a cut or
//                                     overlong reply, a reply to no request, a DATA reply longer
//                                     than asked; then Dropped
//   the session or file closed        Cancelled (12017)
//   CR, LF or NUL in a name           InvalidParameter (87), nothing sent
#include "net/inet_error.h"

#include <cstdint>
#include <string>

namespace tw::sftp {

// The words shown for a status whose message is empty.
std::string statusWords(uint32_t status);
// The reply text for a status: the server's message, else the status's words.
std::string statusText(uint32_t status, const std::string& message);
// A failed status as the engine's failure.
net::InetError statusError(uint32_t status, const std::string& message);

} // namespace tw::sftp
