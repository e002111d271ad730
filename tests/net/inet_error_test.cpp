// The one mapping from what went wrong to the engine's failure codes.
#include "net/inet_error.h"

#include <gtest/gtest.h>

namespace tw::net {
namespace {

// Walks a table of failures and checks that failureCode and failureError agree on the number for
// each one, and that the detail text is carried through unchanged. The numbers are written out
// literally, so a changed mapping fails here.
TEST(InetErrorTable, EveryFailureHasItsCode) {
    const struct {
        Failure failure;
        int code;
    } table[] = {
        {Failure::BadArgument, 87},
        {Failure::Timeout, 12002},
        {Failure::ServerRefused, 12003},
        {Failure::HostNotFound, 12007},
        {Failure::UserRefused, 12013},
        {Failure::PasswordRefused, 12014},
        {Failure::LoginFailed, 12015},
        {Failure::InvalidOperation, 12016},
        {Failure::Cancelled, 12017},
        {Failure::ConnectRefused, 12029},
        {Failure::ControlClosed, 12030},
        {Failure::ControlReset, 12031},
        {Failure::TransferInProgress, 12110},
        {Failure::SessionDead, 12111},
        {Failure::ProtocolViolation, 12150},
    };
    for (const auto& row : table) {
        EXPECT_EQ(failureCode(row.failure), row.code);
        InetError e = failureError(row.failure, "why");
        EXPECT_EQ(e.code, row.code);
        EXPECT_FALSE(e.ok());
        // The conversion to bool is the opposite of ok(): true means failure.
        EXPECT_TRUE(bool(e));
        EXPECT_EQ(e.detail, "why");
    }
    // The value for no failure must count as ok, unlike each row above.
    EXPECT_TRUE(InetError::none().ok());
}

} // namespace
} // namespace tw::net
