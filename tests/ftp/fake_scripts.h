#pragma once
// Script pieces of the fake server that the engine's transfer tests share.
#include "fake_ftp_server.h"

namespace tw::ftp::test {

// Login and an empty listing, so the connect operation ends Idle and connected.
inline void scriptConnected(tw::test::FakeFtpServer& s) {
    s.login()
        .reply("PWD", "257 \"/\"\r\n")
        .reply("FEAT", "211 none\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here\r\n")
        .connectData()
        .closeData()
        .send("226 done\r\n");
}

// TYPE I (first time only), PORT, the RETR and its data connection.
inline void scriptRetrStart(tw::test::FakeFtpServer& s, bool typeFirst = true) {
    if (typeFirst) s.reply("TYPE I", "200 binary\r\n");
    s.reply("PORT", "200 ok\r\n").expect("RETR").send("150 sending\r\n").connectData();
}

} // namespace tw::ftp::test
