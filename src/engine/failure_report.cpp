#include "failure_report.h"
#include "ftp_text.h"
#include "site_address.h"

namespace tw::engine {

bool sessionLost(const net::InetError& error, const std::shared_ptr<net::RemoteSession>& session) {
    if (error.code == net::ErrorCode::Timeout || error.code == net::ErrorCode::Dropped) return true;
    return !session || !session->controlAlive();
}

bool networkFailure(const net::InetError& error,
                    const std::shared_ptr<net::RemoteSession>& session) {
    switch (error.code) {
    case net::ErrorCode::Timeout:
    case net::ErrorCode::CannotConnect:
    case net::ErrorCode::Aborted:
    case net::ErrorCode::Reset:
    case net::ErrorCode::Dropped: return true;
    case net::ErrorCode::Extended: {
        // 425: no data connection; 426: the data connection was closed, the transfer aborted.
        if (!session) return false;
        // A line of the session's own before the reply says it refused the data connection
        // itself (another certificate than the server's): the server's 426 only follows that,
        // and a try again would meet the same peer.
        if (!session->lastReply().notices.empty()) return false;
        std::string text = session->lastResponseInfo();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const std::size_t nl = text.rfind('\n');
        const std::string last = nl == std::string::npos ? text : text.substr(nl + 1);
        return last.rfind("425", 0) == 0 || last.rfind("426", 0) == 0;
    }
    default: return false;
    }
}

std::string OperationHost::fail(const std::string& prefix, const net::InetError& error,
                                const std::shared_ptr<net::RemoteSession>& session) {
    return FailureReport(*this).fail(prefix, error, session);
}

std::string OperationHost::reportFailure(const std::string& prefix, const net::InetError& error,
                                         const std::string& responseText) {
    return FailureReport(*this).report(prefix, error, responseText);
}

std::string FailureReport::fail(const std::string& prefix, const net::InetError& error,
                                const std::shared_ptr<net::RemoteSession>& session) {
    host_.announcePassiveSwitch(session);
    net::ReplyText reply = session ? session->lastReply() : net::ReplyText{};
    for (const std::string& line : reply.notices) host_.activity(line);
    std::string response;
    if (error.code == net::ErrorCode::Extended) response = std::move(reply.reply);
    std::string statusText = report(prefix, error, response);
    host_.dropIfLost(session, error.code != net::ErrorCode::Protocol &&
                                  error.code != net::ErrorCode::SecureChannel);
    return statusText;
}

std::string FailureReport::report(const std::string& prefix, const net::InetError& error,
                                  const std::string& responseText) {
    std::string line, statusText;
    if (error.code == net::ErrorCode::Extended && !responseText.empty()) {
        line = responseText;
        statusText = prefix + "See Activity";
    } else if (error.code == net::ErrorCode::Extended) {
        line = statusText = prefix + "Unknown internet extended error";
    } else {
        line = statusText = prefix + reasonByCode(error);
    }
    host_.activity(line);
    host_.status(statusText);
    return statusText;
}

void FailureReport::notCompleted(const std::string& request, bool bothHandlesSet,
                                 ConnectionState state) {
    host_.activity(request + notCompletedReason(bothHandlesSet, state));
}

void FailureReport::localGet(const std::string& localPath) {
    host_.status("Get failed: Unable to write local file");
    host_.activity("Get failed: Unable to write to " + localPath);
}

void FailureReport::runEnded(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string shown;
    for (const auto& line : lines) {
        host_.activity(line);
        shown += (shown.empty() ? "" : "; ") + line;
    }
    host_.status(shown);
}

std::string FailureReport::reasonOf(const net::InetError& error,
                                    const std::shared_ptr<net::RemoteSession>& session) const {
    if (error.code == net::ErrorCode::Extended && session) {
        // The server's own words: the last line of its reply.
        std::string text = session->lastResponseInfo();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::size_t nl = text.rfind('\n');
        if (nl != std::string::npos) text.erase(0, nl + 1);
        if (!text.empty()) return text;
    }
    std::string reason = reasonByCode(error); // a protocol failure by what was wrong
    return reason.empty() ? std::string("Unknown internet extended error") : reason;
}

std::string FailureReport::reasonByCode(const net::InetError& error) const {
    return failureReason(error, host_.sftpSite() ? SiteProtocol::Sftp : SiteProtocol::Ftp);
}

} // namespace tw::engine
