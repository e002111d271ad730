#include "net/inet_error.h"

namespace tw::net {

namespace {

// The one mapping from what went wrong to the code the connection engine reports.
struct FailureRow {
    Failure failure;
    int code;
};
constexpr FailureRow kFailureCodes[] = {
    {Failure::BadArgument, kErrInvalidParameter},         // 87
    {Failure::Timeout, kErrTimeout},                      // 12002
    {Failure::ServerRefused, kErrExtended},               // 12003
    {Failure::HostNotFound, kErrNameNotResolved},         // 12007
    {Failure::UserRefused, kErrIncorrectUser},            // 12013
    {Failure::PasswordRefused, kErrIncorrectPassword},    // 12014
    {Failure::LoginFailed, kErrLoginFailure},             // 12015
    {Failure::InvalidOperation, kErrInvalidOperation},    // 12016
    {Failure::Cancelled, kErrCancelled},                  // 12017
    {Failure::ConnectRefused, kErrCannotConnect},         // 12029
    {Failure::ControlClosed, kErrAborted},                // 12030
    {Failure::ControlReset, kErrReset},                   // 12031
    {Failure::TransferInProgress, kErrTransferInProgress}, // 12110
    {Failure::SessionDead, kErrDropped},                  // 12111
    {Failure::ProtocolViolation, kErrProtocol},           // 12150
    {Failure::CertificateRefused, kErrCertificateRefused}, // 12045
    {Failure::SecureChannel, kErrSecureChannel},          // 12157
};

} // namespace

int failureCode(Failure failure) {
    for (const auto& row : kFailureCodes)
        if (row.failure == failure)
            return row.code;
    return kErrInvalidOperation;
}

InetError failureError(Failure failure, std::string detail) {
    return makeError(failureCode(failure), std::move(detail));
}

InetError protocolError(ProtocolFault fault, std::string detail) {
    InetError e = failureError(Failure::ProtocolViolation, std::move(detail));
    e.fault = fault;
    return e;
}

} // namespace tw::net
