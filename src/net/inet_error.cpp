/*
 * Prints error codes as plain numbers and builds protocol failures that carry their ProtocolFault
 * beside the code.
 */
#include "net/inet_error.h"

#include <ostream>

namespace tw::net {

std::ostream& operator<<(std::ostream& out, ErrorCode code) {
    return out << codeNumber(code);
}

InetError protocolError(ProtocolFault fault, std::string detail) {
    InetError e = makeError(ErrorCode::Protocol, std::move(detail));
    e.fault = fault;
    return e;
}

} // namespace tw::net
