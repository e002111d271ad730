/*
 * Picks the client for a site's protocol: SFTP gets the timeouts and the login prompts, and
 * anything else ends at the FTP session, which takes the timeouts alone.
 */
#include "remote_clients.h"
#include "ftp/ftp_client.h"
#include "sftp/sftp_client.h"

namespace tw::engine {

std::shared_ptr<net::RemoteClient> openRemoteClient(SiteProtocol protocol,
                                                    const net::Timeouts& timeouts,
                                                    const net::LoginPrompts& prompts) {
    switch (protocol) {
    case SiteProtocol::Sftp: return std::make_shared<sftp::SftpClient>(timeouts, prompts);
    case SiteProtocol::Ftp: break;
    }
    return ftp::InternetSession::open(timeouts);
}

} // namespace tw::engine
