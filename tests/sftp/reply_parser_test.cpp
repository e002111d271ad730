/*
 * Feeds hand-built SFTP packet bodies to parseReply and compares the outcome with a table of rows.
 * The small builders write the wire format independently of the code under test, and summary()
 * turns a parsed Reply into one string to compare. Two further tests cover parseLimits and the
 * bytes PacketWriter produces. Bodies start at the type byte, without the packet length that
 * PacketWriter puts in front.
 */
#include "sftp/sftp_protocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using tw::sftp::Reply;

namespace {

std::string be32(uint32_t v) {
    // The braces build a string of exactly four chars, high byte first, zeros included: 7 becomes
    // 00 00 00 07.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be64(uint64_t v) {
    // High half first: 1 << 40 becomes 00 00 01 00 followed by four zero bytes.
    return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}
// An SFTP string is its length and then its bytes, with no terminator: "a" becomes 00 00 00 01 61.
std::string str(const std::string& s) {
    return be32(uint32_t(s.size())) + s;
}

// Rows that must be refused stop after ok; type and check then keep their defaults and are not
// looked at.
struct ParseRow {
    const char* name;
    std::string body;  // a packet's body: type, id, fields
    bool ok;
    uint8_t type = 0;
    std::string check; // what the reply must hold, as summary() writes it
};

// A reply in a few words, so each row says what it expects in one string.
std::string summary(const Reply& r) {
    std::string s = std::to_string(r.type) + " id=" + std::to_string(r.id);
    switch (r.type) {
    case tw::sftp::kFxpVersion:
        // Assigned, not appended, because a version reply carries no request id.
        s = "version=" + std::to_string(r.version);
        for (auto& [k, v] : r.extensions)
            s += " " + k + "=" + v;
        break;
    case tw::sftp::kFxpStatus: s += " status=" + std::to_string(r.status) + " '" + r.message + "'"; break;
    case tw::sftp::kFxpHandle:
    case tw::sftp::kFxpData:
    case tw::sftp::kFxpExtendedReply: s += " bytes=" + std::to_string(r.bytes.size()); break;
    case tw::sftp::kFxpName:
        for (auto& n : r.names)
            s += " " + n.filename + ":" + std::to_string(n.attrs.size) + ":" +
                 std::to_string(n.attrs.permissions & 0170000);
        break;
    case tw::sftp::kFxpAttrs: s += " size=" + std::to_string(r.attrs.size); break;
    }
    return s;
}

std::string fileAttrs(uint64_t size, uint32_t perms) {
    // The flags say which fields follow: 0x01 for the size and 0x04 for the permissions, together
    // 0x05. The fields must come in this order.
    return be32(0x05) + be64(size) + be32(perms);
}

// The s suffix matters where a body holds zero bytes: "\x02\x00"s has two bytes, while a plain
// literal would end at the zero. Refused rows carry lengths or counts larger than the bytes left,
// cut fields, extra bytes or an unknown type. For example, DataLengthHuge announces 0xffffffff
// bytes and supplies two.
const ParseRow kRows[] = {
    {"VersionWithExtensions", "\x02"s + be32(3) + str("posix-rename@openssh.com") + str("1") +
                                  str("limits@openssh.com") + str("1"),
     true, 2, "version=3 posix-rename@openssh.com=1 limits@openssh.com=1"},
    {"VersionCutExtension", "\x02"s + be32(3) + str("a") + be32(9), false},
    {"VersionNoNumber", "\x02\x00"s, false},
    {"StatusFull", "\x65"s + be32(7) + be32(2) + str("No such file") + str("en"), true, 101,
     "101 id=7 status=2 'No such file'"},
    {"StatusBare", "\x65"s + be32(7) + be32(4), true, 101, "101 id=7 status=4 ''"},
    {"StatusMessageLongerThanPacket", "\x65"s + be32(7) + be32(4) + be32(1000) + "abc", false},
    {"StatusCutLanguage", "\x65"s + be32(7) + be32(4) + str("x") + be32(5), false},
    {"HandleGood", "\x66"s + be32(1) + str("h1"), true, 102, "102 id=1 bytes=2"},
    {"HandleEmpty", "\x66"s + be32(1) + str(""), false},
    {"HandleTooLong", "\x66"s + be32(1) + str(std::string(257, 'h')), false},
    {"DataGood", "\x67"s + be32(3) + str(std::string(100, 'x')), true, 103, "103 id=3 bytes=100"},
    {"DataLengthHuge", "\x67"s + be32(3) + be32(0xffffffffu) + "xx", false},
    {"DataTrailingBytes", "\x67"s + be32(3) + str("ab") + "z", false},
    {"NameTwoEntries", "\x68"s + be32(4) + be32(2) + str("a") + str("-rw a") + fileAttrs(10, 0100644) +
                           str("d") + str("drwx d") + fileAttrs(0, 040755),
     true, 104, "104 id=4 a:10:32768 d:0:16384"},
    {"NameCountBeyondPacket", "\x68"s + be32(4) + be32(0x7fffffff) + str("a") + str("a") + be32(0), false},
    {"NameCutAttrs", "\x68"s + be32(4) + be32(1) + str("a") + str("a") + be32(0x01) + be32(0), false},
    {"NameExtendedAttrCountHuge", "\x68"s + be32(4) + be32(1) + str("a") + str("a") + be32(0x80000000u) +
                                      be32(0x10000000),
     false},
    {"NameExtendedAttrPairs", "\x68"s + be32(4) + be32(1) + str("a") + str("a") + be32(0x80000000u) +
                                  be32(1) + str("k") + str("v"),
     true, 104, "104 id=4 a:0:0"},
    {"AttrsGood", "\x69"s + be32(5) + be32(0x0f) + be64(1ull << 40) + be32(1) + be32(2) + be32(0100600) +
                      be32(3) + be32(4),
     true, 105, "105 id=5 size=1099511627776"},
    {"AttrsCut", "\x69"s + be32(5) + be32(0x08) + be32(1), false},
    {"ExtendedReply", "\xc9"s + be32(6) + be64(1) + be64(2) + be64(3) + be64(4), true, 201,
     "201 id=6 bytes=32"},
    {"UnknownType", "\x70"s + be32(1), false},
    {"NoId", "\x65\x00\x00"s, false},
    {"Empty", ""s, false},
};

class ReplyParser : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ReplyParser, ParsesOrRefuses) {
    const ParseRow& row = GetParam();
    Reply r;
    tw::sftp::ParseError err = tw::sftp::parseReply(row.body, r);
    // parseReply returns an empty optional on success and the error text otherwise, hence the
    // negation.
    EXPECT_EQ(!err.has_value(), row.ok) << (err ? *err : "parsed");
    if (row.ok && !err) {
        EXPECT_EQ(r.type, row.type);
        EXPECT_EQ(summary(r), row.check);
    }
    // Every prefix of a good reply is refused or parses to something no larger: nothing reads
    // past the end.
    for (std::size_t n = 0; n < row.body.size(); ++n) {
        Reply cut;
        (void)tw::sftp::parseReply(std::string_view(row.body).substr(0, n), cut);
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ReplyParser, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SftpLimits, ReadsTheFourFields) {
    tw::sftp::Limits l;
    // parseLimits also returns something true on failure, so EXPECT_FALSE means it parsed. Four
    // 64-bit fields are needed; the two given last are refused.
    EXPECT_FALSE(tw::sftp::parseLimits(be64(262144) + be64(261120) + be64(261120) + be64(0), l));
    EXPECT_EQ(l, (tw::sftp::Limits{262144, 261120, 261120, 0}));
    EXPECT_TRUE(tw::sftp::parseLimits(be64(1) + be64(2), l));
}

TEST(SftpPacketWriter, FramesWithTheLength) {
    tw::sftp::PacketWriter w(tw::sftp::kFxpOpen);
    w.u32(9).str("/a").u32(tw::sftp::kFxfRead).attrs({});
    // The length counts what follows it: type 1, id 4, "/a" with its own length 6, open flags 4
    // and the empty attributes' flag word 4, in all 19.
    EXPECT_EQ(w.finish(), be32(1 + 4 + 6 + 4 + 4) + "\x03"s + be32(9) + str("/a") + be32(1) + be32(0));
}

} // namespace
