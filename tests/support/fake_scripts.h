#pragma once
// Script pieces of the fake server that several tests share.
#include "fake_ftp_server.h"

namespace tw::test {

// The connect's PWD, FEAT and an empty listing, after the login.
inline void scriptListed(FakeFtpServer& s) {
    s.reply("PWD", "257 \"/\"\r\n")
        .reply("FEAT", "211 none\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("LIST")
        .send("150 here\r\n")
        .connectData()
        .closeData()
        .send("226 done\r\n");
}

// Login and an empty listing, so the connect operation ends Idle and connected.
inline void scriptConnected(FakeFtpServer& s) {
    s.login();
    scriptListed(s);
}

// TYPE I (first time only), PORT, the RETR and its data connection.
inline void scriptRetrStart(FakeFtpServer& s, bool typeFirst = true) {
    if (typeFirst) s.reply("TYPE I", "200 binary\r\n");
    s.reply("PORT", "200 ok\r\n").expect("RETR").send("150 sending\r\n").connectData();
}

// TYPE I, PORT, the STOR and its data connection.
inline void scriptStorStart(FakeFtpServer& s) {
    s.reply("TYPE I", "200 binary\r\n")
        .reply("PORT", "200 ok\r\n")
        .expect("STOR")
        .send("150 go ahead\r\n")
        .connectData();
}

} // namespace tw::test
