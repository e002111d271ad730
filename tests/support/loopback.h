#pragma once
// The loopback addresses the real-server tables run over: such a table is a TEST_P on a
// LoopbackTest, instantiated with loopbacks() and named by loopbackName.
#include <gtest/gtest.h>
#include <string>

namespace tw::test {

// Whether this machine has the IPv6 loopback address (::1 can be bound).
bool ipv6LoopbackAvailable();

inline auto loopbacks() {
    return ::testing::Values(std::string("127.0.0.1"), std::string("::1"));
}

inline std::string loopbackName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param == "::1" ? "Ipv6" : "Ipv4";
}

class LoopbackTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (ipv6() && !ipv6LoopbackAvailable())
            GTEST_SKIP() << "This machine has no IPv6 loopback address (::1): the IPv6 rows "
                            "cannot run.";
    }
    const std::string& host() const { return GetParam(); } // numeric, as the servers listen
    bool ipv6() const { return GetParam() == "::1"; }
};

} // namespace tw::test
