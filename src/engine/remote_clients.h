#pragma once
// The protocol clients the engine can use. The one place that names them: the engine itself
// talks to a server only through net/remote_session.h.
#include "net/remote_session.h"
#include <memory>

namespace tw::engine {

// The handle under which a connection's sessions are made.
std::shared_ptr<net::RemoteClient> openRemoteClient(const net::Timeouts& timeouts);

} // namespace tw::engine
