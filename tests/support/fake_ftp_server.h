#pragma once
// A scripted FTP server on 127.0.0.1 and a free port, for what real servers do rarely: replies
// split byte by byte or merged, multi-line replies, 421 at any point, data that never comes,
// PASV replies naming another address, endless lines, hostile names. One client connection;
// the script runs on a thread of its own and every wait in it ends after a few seconds, so a
// test never hangs. Qt-free.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace tw::test {

class FakeFtpServer {
public:
    explicit FakeFtpServer(std::string host = "127.0.0.1"); // or "::1"
    // The PEM file (key and certificate) the TLS steps present; before start().
    void setCertificate(std::string pemFile) { certificate_ = std::move(pemFile); }
    ~FakeFtpServer();
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    int port() const { return port_; }

    // Script steps, in order; start() runs them.
    FakeFtpServer& send(std::string bytes);         // on the control connection
    FakeFtpServer& sendBytewise(std::string bytes); // one write (and a short pause) per byte
    FakeFtpServer& sendForever(std::string chunk);  // repeats chunk until the client goes
    FakeFtpServer& trickle(std::string bytes, int everyMs); // one byte, then a pause, ...
    // Reads one command line and records it; a line not starting with `prefix` is a problem.
    FakeFtpServer& expect(std::string prefix);
    FakeFtpServer& reply(std::string prefix, std::string bytes) {
        return expect(std::move(prefix)).send(std::move(bytes));
    }
    FakeFtpServer& login(); // "220", USER -> 331, PASS -> 230 (an AUTH first gets 500)
    // TLS server side of the control connection from here on (after "234"; or first, for
    // implicit TLS). A failed handshake ends the script.
    FakeFtpServer& startTls();
    // TLS on the data connection just opened. `resumable`: a context the control connection's
    // session can be resumed on (a session that is not resumed is a problem); otherwise one
    // that cannot resume it, as a server whose data side forgot the session.
    FakeFtpServer& dataTls(bool resumable = true);
    // TLS on the data connection just opened, presenting another certificate than the control
    // connection (key and certificate in `pemFile`), as a machine in the middle would; its
    // context cannot resume the control connection's session.
    FakeFtpServer& dataTlsWith(std::string pemFile);
    // Closes a TLS data connection without close_notify (a cut connection).
    FakeFtpServer& cutData();
    // Listens for a passive data connection on `bindHost` and sends `replyTemplate` with
    // {p1},{p2} (PASV numbers) and {port} replaced.
    // (empty bindHost: the server's own address)
    FakeFtpServer& listenPassive(std::string replyTemplate, std::string bindHost = {});
    FakeFtpServer& acceptData();
    // Connects to the address of the last PORT/EPRT, from `fromHost` (127.0.0.2 is loopback
    // too; empty: the server's own address).
    FakeFtpServer& connectData(std::string fromHost = {});
    FakeFtpServer& sendData(std::string bytes);
    FakeFtpServer& sendDataForever(std::string chunk); // until the client drops the data
    // A slow link: `bytes` in pieces of `piece` bytes, one every `everyMs`.
    FakeFtpServer& trickleData(std::string bytes, std::size_t piece, int everyMs);
    FakeFtpServer& resetData(); // closes the data connection with a TCP reset
    FakeFtpServer& readData(); // until the client ends the data connection
    FakeFtpServer& closeData(); // with close_notify first when TLS runs on it
    FakeFtpServer& closeControl();
    // Ends the control connection (and any data connection) and takes the client's next
    // connection on the same port: the same site, connected again.
    FakeFtpServer& acceptControl();
    FakeFtpServer& resetControl(); // closes with a TCP reset
    FakeFtpServer& pause(int ms);
    // Waits until `ready` says so (asked every few milliseconds; a problem after the step's
    // longest wait): the test decides when the script goes on.
    FakeFtpServer& waitUntil(std::function<bool()> ready);
    // Answers nothing and reads on until the client closes the control connection.
    FakeFtpServer& silent();

    void start();
    // Waits (at most waitMs) for the script to end and the client to leave, then stops it.
    // Every command line read, in order (QUIT included).
    std::vector<std::string> commands(int waitMs = 5000);
    std::vector<std::string> commandsSoFar(); // what was read until now; the script goes on
    std::string dataReceived();
    std::size_t dataSent(); // bytes written on data connections by sendData and trickleData
    std::vector<std::string> problems(); // steps that did not go as scripted

private:
    using Step = std::function<bool()>;
    void run();
    bool readLine(std::string& line);
    bool writeAll(int fd, const char* p, std::size_t n);
    bool writeTo(int fd, ssl_st* ssl, const char* p, std::size_t n);
    bool writeControl(const char* p, std::size_t n) { return writeTo(control_, ctlSsl_, p, n); }
    bool writeData(const char* p, std::size_t n) { return writeTo(data_, dataSsl_, p, n); }
    ssl_ctx_st* context(bool resumable, const std::string& certificate = {});
    ssl_st* accept(int fd, bool resumable, const std::string& certificate = {});
    void dropData(bool notify);
    void countSent(std::ptrdiff_t n);
    bool waitFd(int fd, short events, int timeoutMs);
    void problem(std::string what);

    std::string host_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    int control_ = -1;
    int dataListen_ = -1;
    int data_ = -1;
    std::string activeHost_;
    int activePort_ = 0;
    std::string pending_; // control bytes read past the last line
    std::vector<Step> steps_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::string> problems_;
    std::string received_;
    std::size_t sent_ = 0;
    std::string certificate_;
    ssl_ctx_st* ctx_ = nullptr;      // shared by control and resumable data connections
    ssl_ctx_st* otherCtx_ = nullptr; // a data side that cannot resume
    ssl_ctx_st* certCtx_ = nullptr;  // a data side with a certificate of its own
    ssl_st* ctlSsl_ = nullptr;
    ssl_st* dataSsl_ = nullptr;
};

} // namespace tw::test
