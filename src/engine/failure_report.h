#pragma once
// The one place that turns a failed call into the texts the user sees: the status line, the
// activity pane and the reason a queue entry's mark carries.
#include "operation_host.h"
#include <memory>
#include <string>
#include <vector>

namespace tw::engine {

class FailureReport {
public:
    explicit FailureReport(OperationHost& host) : host_(host) {}

    // The session's notices and the reason in the activity pane, prefix and reason (or "See
    // Activity") in the status; a session found lost is disconnected. Returns the status text.
    std::string fail(const std::string& prefix, const net::InetError& error,
                     const std::shared_ptr<net::RemoteSession>& session);
    // The prefix and the reason by code. 12003: the server's text (`responseText`) alone in
    // the activity pane and prefix + "See Activity" in the status. Returns the status text.
    std::string report(const std::string& prefix, const net::InetError& error,
                       const std::string& responseText);
    // A request refused in this state: the request and why, in the activity pane.
    void notCompleted(const std::string& request, bool bothHandlesSet, ConnectionState state);
    // A download's local side refused (a folder or the file could not be written).
    void localGet(const std::string& localPath);
    // The end of a transfer run with files that failed (`lines`, from TransferRun::end): each
    // line in the activity pane, all of them in the status. None: the run ends on the last
    // file's own text, as always.
    void runEnded(const std::vector<std::string>& lines);
    // The reason alone: the server's last line for 12003, else the reason by code.
    std::string reasonOf(const net::InetError& error,
                         const std::shared_ptr<net::RemoteSession>& session) const;

private:
    // The words for the code, as the site's protocol names things (a key, not a certificate).
    std::string reasonByCode(const net::InetError& error) const;

    OperationHost& host_;
};

} // namespace tw::engine
