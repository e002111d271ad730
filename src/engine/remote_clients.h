#pragma once
// The protocol clients the engine can use. The one place that names them: the engine itself
// talks to a server only through net/remote_session.h.
#include "net/login_prompts.h"
#include "net/remote_session.h"
#include "site_address.h"
#include <memory>

namespace tw::engine {

// The handle under which a connection's sessions are made, for the site's protocol. `prompts`
// serve the protocols that ask more than a password (SSH); FTP ignores them.
std::shared_ptr<net::RemoteClient> openRemoteClient(SiteProtocol protocol,
                                                    const net::Timeouts& timeouts,
                                                    const net::LoginPrompts& prompts = {});

} // namespace tw::engine
