#pragma once
// A relay between a client and an FTP server on 127.0.0.1 that ends an upload early the way a
// middlebox or a dying link does: with a FIN towards the server, not a reset. It listens on
// 127.0.0.2 and passes the control connection through unchanged (TLS too); the server's
// passive data port, dataPort(), must be fixed (vsftpd: pasv_min_port = pasv_max_port), and
// the relay listens on that port too, passing data connections on to the server. The first
// data connection that carries more than `cutAfter` bytes towards the server gets only those
// bytes, then its end; what the client sends after that is read and dropped, so the client
// itself sees nothing wrong. Qt-free.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::test {

class CuttingRelay {
public:
    static constexpr const char* kHost = "127.0.0.2";
    explicit CuttingRelay(uint64_t cutAfter);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    bool ok() const { return controlListen_ >= 0 && dataListen_ >= 0; }
    int dataPort() const { return dataPort_; } // for the server's passive connections
    void start(int serverPort);                // the server's control port on 127.0.0.1
    int port() const { return port_; }         // the control port on kHost
    bool didCut() const { return cut_.load(); }

private:
    void acceptLoop();
    void relay(int client, int server, bool data);

    uint64_t cutAfter_;
    int controlListen_ = -1, dataListen_ = -1, stopFd_ = -1;
    int port_ = 0, dataPort_ = 0, serverPort_ = 0;
    std::atomic<bool> cut_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> relays_;
};

} // namespace tw::test
