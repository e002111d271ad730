#pragma once
// A listing read whole (findFirst), handed out entry by entry; and the check of listed names.
#include "net/remote_session.h"
#include "sftp/sftp_protocol.h"

#include <string>
#include <vector>

namespace tw::sftp {

class SftpListing : public net::RemoteListing {
public:
    explicit SftpListing(std::vector<net::RemoteEntry> entries) : entries_(std::move(entries)) {}
    net::InetError next(net::RemoteEntry& out) override;
    void close() override { closed_ = true; }

private:
    std::vector<net::RemoteEntry> entries_;
    std::size_t at_ = 0;
    bool closed_ = false;
};

// A listed name the engine could neither send back nor use as a local file's name: empty, "."
// or "..", one holding '/' (a path, not a name: "a/b", "/etc/x"), or any control character.
bool unusableName(const std::string& name);

// An entry as the engine shows it. `target` is what a symbolic link points at, when known.
net::RemoteEntry toEntry(const NameEntry& listed, const Attrs* target);

} // namespace tw::sftp
