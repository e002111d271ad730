#pragma once
// What a login over SSH needs beyond host, user and password: where accepted host keys are kept,
// the questions the user answers while it runs, and the lines it says. Each callback is called
// on the connecting thread; an unset one refuses (a question) or stays silent (a line).
#include "host_key.h"
#include <functional>
#include <string>

namespace tw::net {

struct LoginPrompts {
    // The client's own known-hosts file; empty: an accepted key is trusted for one connect only.
    std::string ownKnownHostsPath;
    // A host key not on record, or one that differs from the key on record.
    std::function<HostKeyAnswer(const HostKeyInfo&)> askHostKey;
    // A key's passphrase or a keyboard-interactive prompt; false when the user cancels. The
    // answer is used once and never stored or logged.
    std::function<bool(const std::string& prompt, std::string& answer)> askSecret;
    // Lines for the activity pane while connecting (how the login went, a refused key).
    std::function<void(const std::string&)> notice;
    // One line per request a session made by this client sends (`READDIR /pub`).
    std::function<void(const std::string&)> requestLog;
};

} // namespace tw::net
