#include "ftp/data_channel.h"

#include "ftp/call_errors.h"
#include "net/socket_posix.h"

#include <poll.h>

namespace tw::ftp::detail {

net::InetError DataChannel::command(const std::string& line, FtpReply& reply) {
    if (net::InetError e = ctl_.send(line, session_, timeouts_.replyMs))
        return e;
    return ctl_.readFinalReply(reply, session_, timeouts_.replyMs);
}

void DataChannel::switchToPassive(const std::string& why) {
    passive = true;
    ctl_.addNotice("Active mode failed (" + why + "); switched to passive mode for this session.");
}

net::InetError DataChannel::openData(const std::string& cmd, Transfer& t, const CancelChain& c) {
    net::InetError e = openChannel(cmd, t, c);
    if (e || !protectData)
        return e;
    return secureData(t, c);
}

// The data connection of a PROT P session: a TLS client that resumes the control connection's
// session (servers refuse data connections that do not), with the same certificate.
net::InetError DataChannel::secureData(Transfer& t, const CancelChain& c) {
    auto failed = [&](net::InetError why) {
        t.data.reset();
        if (why.code == net::ErrorCode::Cancelled || t.finalSeen)
            return why;
        // The server says why it gave up (a refused session reuse, ...) once it saw the close.
        FtpReply reply;
        net::InetError e = ctl_.readFinalReply(reply, c, timeouts_.replyMs, false);
        if (e) {
            ++pendingFinal_;
            return why;
        }
        t.finalSeen = true;
        t.final = reply;
        return reply.kind() == 2 ? why : refused(reply);
    };
    t.data.beginHandshake(*tlsContext, tlsPeer, true, false);
    DataIdle idle(timeouts_.dataMs);
    for (;;) {
        if (c.cancelled())
            return cancelled();
        net::sys::Result r = t.data.handshakeStep();
        if (r.status == net::sys::Status::Ok)
            break;
        if (r.status != net::sys::Status::WouldBlock)
            return failed(net::makeError(net::ErrorCode::SecureChannel,
                                         "TLS on the data connection: " + t.data.handshakeError()));
        if (net::InetError e = waitData(t, t.data.wants(POLLIN), idle, c))
            return failed(e);
    }
    if (t.data.peerResult().certificate.sha256 != tlsFingerprint) {
        // Someone else may have answered: nothing goes over it, and the user is told why
        // before the server's reply (which rarely says).
        ctl_.addNotice("The data connection presented another certificate than the server's.");
        return failed(net::makeError(net::ErrorCode::SecureChannel,
                                     "the data connection shows another certificate"));
    }
    return {};
}

net::InetError DataChannel::openChannel(const std::string& cmd, Transfer& t, const CancelChain& c) {
    if (!passive) {
        bool fallBack = false;
        std::string why;
        net::InetError e = openActive(cmd, t, c, fallBack, why);
        if (!fallBack)
            return e;
        switchToPassive(why);
        const uint64_t restartAt = t.restartAt;
        const bool upload = t.upload;
        t = Transfer{};
        t.restartAt = restartAt;
        t.upload = upload;
    }
    return openPassive(cmd, t, c);
}

net::InetError DataChannel::restartIfAsked(Transfer& t) {
    t.restarted = false;
    if (t.restartAt == 0)
        return {};
    FtpReply reply;
    if (net::InetError e = command("REST " + std::to_string(t.restartAt), reply))
        return e;
    t.restarted = reply.code == 350;
    return {};
}

net::InetError DataChannel::sendTransferCommand(const std::string& cmd, Transfer& t,
                                                const CancelChain& c, FtpReply& reply) {
    if (net::InetError e = restartIfAsked(t))
        return e;
    if (net::InetError e = ctl_.send(cmd, c, timeouts_.replyMs))
        return e;
    return ctl_.readReply(reply, c, timeouts_.replyMs);
}

// What came on the control connection while a data connection is pending or open. Returns
// true to go on; false with `error` set when the transfer failed.
bool DataChannel::watchControl(Transfer& t, net::InetError& error) {
    FtpReply reply;
    while (!t.finalSeen && ctl_.pollReply(reply, error)) {
        if (reply.kind() == 1)
            continue;
        t.finalSeen = true;
        t.final = reply;
        if (reply.kind() != 2) {
            error = refused(reply);
            return false;
        }
    }
    return !error;
}

net::InetError DataChannel::openActive(const std::string& cmd, Transfer& t, const CancelChain& c,
                                       bool& fallBack, std::string& why) {
    net::sys::Socket listener;
    net::sys::Address here;
    if (net::sys::Socket::listenOn(ctl_.local(), listener).status != net::sys::Status::Ok ||
        !listener.localAddress(here)) {
        fallBack = true;
        why = "cannot listen for the data connection";
        return {};
    }
    std::string portCommand;
    if (here.isIpv6()) {
        portCommand = "EPRT |2|" + here.host() + "|" + std::to_string(here.port()) + "|";
    } else {
        std::string h = here.host();
        for (char& ch : h)
            if (ch == '.')
                ch = ',';
        portCommand = "PORT " + h + "," + std::to_string(here.port() >> 8) + "," +
                      std::to_string(here.port() & 0xff);
    }
    FtpReply reply;
    if (net::InetError e = command(portCommand, reply))
        return e;
    if (reply.kind() == 5) {
        fallBack = true;
        why = "the server refused " + portCommand.substr(0, 4);
        return {};
    }
    if (reply.kind() != 2)
        return refused(reply);

    if (net::InetError e = sendTransferCommand(cmd, t, c, reply))
        return e;
    if (reply.code == 425) {
        fallBack = true;
        why = "the server could not connect";
        return {};
    }
    if (reply.kind() >= 3) {
        t.final = reply;
        return refused(reply);
    }
    if (reply.kind() == 2) {
        t.finalSeen = true;
        t.final = reply;
    }

    // Wait for the server's connection, from the control connection's peer only.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.activeAcceptMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        bool controlReady = false;
        net::sys::Result r = net::sys::waitReady(listener.fd(), POLLIN, int(left), c.fds(),
                                                 t.finalSeen ? -1 : ctl_.fd(), &controlReady);
        if (r.status == net::sys::Status::Cancelled)
            return cancelled();
        if (r.status == net::sys::Status::Timeout)
            break;
        if (r.status != net::sys::Status::Ok)
            return socketFailure(r, "waiting for the data connection");
        if (controlReady) {
            net::InetError e;
            if (!watchControl(t, e)) {
                if (t.finalSeen && t.final.code == 425) {
                    fallBack = true;
                    why = "the server could not connect";
                    return {};
                }
                return e;
            }
        }
        net::sys::Socket accepted;
        net::sys::Result a = listener.acceptFrom(ctl_.peer(), 0, c.fds(), accepted);
        if (a.status == net::sys::Status::Ok) {
            t.data = net::tls::Stream(std::move(accepted));
            return {};
        }
        if (a.status == net::sys::Status::Cancelled)
            return cancelled();
    }

    // No connection came. The refused listener makes a real server give up with 425 at once;
    // then this transfer is retried passively. A server that stays silent owes the reply.
    listener.reset();
    why = "no data connection from the server";
    if (t.finalSeen) {
        fallBack = true;
        return {};
    }
    net::InetError e = ctl_.readFinalReply(reply, c, timeouts_.activeAcceptMs, false);
    if (!e) {
        fallBack = true;
        return {};
    }
    if (e.code == net::ErrorCode::Timeout) {
        ++pendingFinal_;
        switchToPassive(why);
    }
    return e;
}

net::InetError DataChannel::openPassive(const std::string& cmd, Transfer& t, const CancelChain& c) {
    std::optional<uint16_t> port;
    FtpReply reply;
    if (!epsvRefused_) {
        if (net::InetError e = command("EPSV", reply))
            return e;
        if (reply.code == 229)
            port = parseEpsvPort(reply.text);
        if (!port) {
            if (reply.kind() == 4)
                return refused(reply);
            // Over IPv6 PASV cannot stand in, so EPSV stays: each transfer shows the server's
            // own answer to it.
            if (ctl_.peer().isIpv6())
                return reply.kind() == 2 ? net::protocolError(net::ProtocolFault::BadPassiveReply,
                                                              "unreadable EPSV reply")
                                         : refused(reply);
            epsvRefused_ = true;
        }
    }
    if (!port) {
        if (net::InetError e = command("PASV", reply))
            return e;
        if (reply.kind() != 2)
            return refused(reply);
        port = parsePasvPort(reply.text);
        if (!port)
            return net::protocolError(net::ProtocolFault::BadPassiveReply, "unreadable PASV reply");
    }
    // The address a 227 names is ignored: the data connection goes where the control one goes.
    net::sys::Address to = ctl_.peer();
    to.setPort(*port);
    net::sys::Socket connected;
    net::sys::Result r = net::sys::Socket::connectTo(to, timeouts_.connectMs, c.fds(), connected);
    if (r.status != net::sys::Status::Ok)
        return r.status == net::sys::Status::Error
                   ? net::makeError(net::ErrorCode::CannotConnect,
                                    "cannot open the data connection")
                   : socketFailure(r, "data connection");
    t.data = net::tls::Stream(std::move(connected));

    if (net::InetError e = sendTransferCommand(cmd, t, c, reply))
        return e;
    if (reply.kind() >= 3) {
        t.data.reset();
        t.final = reply;
        return refused(reply);
    }
    if (reply.kind() == 2) {
        t.finalSeen = true;
        t.final = reply;
    }
    return {};
}

// Returns what has arrived, waiting only while nothing has: bytes already there cost one
// recv, so progress moves on a slow link and an abort loses nothing that came. With `gather`
// it reads on until n bytes arrived or the data ended (t.ended). A failure reply on the
// control connection ends it early.
net::InetError DataChannel::readData(Transfer& t, char* buffer, std::size_t n, std::size_t& got,
                                     const CancelChain& c, bool gather) {
    got = 0;
    DataIdle idle(timeouts_.dataMs);
    while (got < n && !t.ended) {
        if (c.cancelled())
            return cancelled();
        net::sys::Result r = t.data.recvSome(buffer + got, n - got);
        if (r.status == net::sys::Status::Ok) {
            got += r.count;
            t.moved += r.count;
            if (!gather)
                return {};
            idle.renew();
            continue;
        }
        if (r.status == net::sys::Status::Closed || r.status == net::sys::Status::Error) {
            t.ended = true;
            t.dataBroken = r.status == net::sys::Status::Error;
            t.truncated = r.status == net::sys::Status::Closed && !t.data.cleanEnd();
            t.data.reset();
            break;
        }
        if (t.failure) {
            // Data sent before the failure may still be on its way: wait for it briefly.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            t.drainUntil - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return t.failure;
            net::sys::Result w =
                net::sys::waitReady(t.data.fd(), t.data.wants(POLLIN), int(left), c.fds());
            if (w.status == net::sys::Status::Cancelled)
                return cancelled();
            if (w.status != net::sys::Status::Ok)
                return t.failure;
            continue;
        }
        bool fromControl = false;
        if (net::InetError e = waitData(t, t.data.wants(POLLIN), idle, c, &fromControl)) {
            if (!fromControl)
                return e;
            // A failure reply or a lost control connection: first take what the data
            // connection still brings.
            t.failure = e;
            t.drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        }
    }
    return {};
}

net::InetError DataChannel::waitData(Transfer& t, short events, const DataIdle& idle,
                                     const CancelChain& c, bool* fromControl) {
    bool controlReady = false;
    if (!t.finalSeen && ctl_.buffered()) {
        // A reply already decrypted: take it before waiting (poll would not see it).
        net::InetError e;
        if (!watchControl(t, e)) {
            if (fromControl)
                *fromControl = true;
            return e;
        }
    }
    net::sys::Result r = net::sys::waitReady(t.data.fd(), events, idle.leftMs(), c.fds(),
                                             t.finalSeen ? -1 : ctl_.fd(), &controlReady);
    if (r.status != net::sys::Status::Ok)
        return socketFailure(r, "data connection");
    net::InetError e;
    if (controlReady && !watchControl(t, e)) {
        if (fromControl)
            *fromControl = true;
        return e;
    }
    return {};
}

net::InetError DataChannel::writeData(Transfer& t, const char* buffer, std::size_t n,
                                      const CancelChain& c) {
    std::size_t done = 0;
    DataIdle idle(timeouts_.dataMs);
    while (done < n) {
        if (c.cancelled())
            return cancelled();
        net::sys::Result r = t.data.sendSome(buffer + done, n - done);
        if (r.status == net::sys::Status::Ok) {
            done += r.count;
            idle.renew();
            continue;
        }
        if (r.status == net::sys::Status::Error) {
            // The server dropped the data connection; its reply usually says why.
            t.data.reset();
            t.ended = t.dataBroken = true;
            FtpReply reply = t.final;
            net::InetError e;
            if (!t.finalSeen)
                e = ctl_.readFinalReply(reply, c, timeouts_.replyMs);
            t.finalSeen = true;
            if (!e && reply.kind() != 2)
                return refused(reply);
            return e ? e : net::makeError(net::ErrorCode::Reset, "data connection was reset");
        }
        if (net::InetError e = waitData(t, t.data.wants(POLLOUT), idle, c))
            return e;
    }
    return {};
}

// The data has ended (or is given up): only a 2xx final reply makes the transfer good.
net::InetError DataChannel::endTransfer(Transfer& t, const CancelChain& c) {
    if (t.upload && t.data.secure() && t.data.valid() && !t.ended) {
        // close_notify tells the server the file is whole. Then wait for its end of the data
        // connection (or the final reply): closing with its unread bytes (TLS 1.3 tickets)
        // pending would reset the connection and could cost the server the file's tail.
        net::sys::Result r = t.data.closeNotify(timeouts_.dataMs, c.fds());
        if (r.status == net::sys::Status::Cancelled)
            return cancelled();
        if (r.status == net::sys::Status::Ok) {
            t.data.socket().shutdownWrite();
            DataIdle idle(timeouts_.dataMs);
            char scratch[4096];
            while (!t.finalSeen) {
                net::sys::Result got = t.data.recvSome(scratch, sizeof scratch);
                if (got.status == net::sys::Status::Ok)
                    continue;
                if (got.status != net::sys::Status::WouldBlock)
                    break;
                if (net::InetError e = waitData(t, t.data.wants(POLLIN), idle, c)) {
                    if (e.code == net::ErrorCode::Cancelled || t.finalSeen)
                        return e;
                    break;
                }
            }
        }
    }
    t.data.reset();
    if (t.failure)
        return t.failure;
    if (!t.finalSeen) {
        if (net::InetError e = ctl_.readFinalReply(t.final, c, timeouts_.replyMs))
            return e;
        t.finalSeen = true;
    }
    if (t.final.kind() != 2)
        return refused(t.final);
    if (t.dataBroken)
        return net::makeError(net::ErrorCode::Reset, "data connection was reset");
    // Without close_notify the data may have been cut short by anyone on the way.
    if (t.truncated && (t.expected < 0 || t.moved != uint64_t(t.expected)))
        return net::makeError(net::ErrorCode::SecureChannel, "TLS data ended without close_notify");
    return {};
}

} // namespace tw::ftp::detail
