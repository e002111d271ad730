#include "remote_clients.h"
#include "ftp/ftp_client.h"

namespace tw::engine {

std::shared_ptr<net::RemoteClient> openRemoteClient(const net::Timeouts& timeouts) {
    return ftp::InternetSession::open(timeouts);
}

} // namespace tw::engine
