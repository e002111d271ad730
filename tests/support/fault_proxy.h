#pragma once
// A relay that breaks real connections the way a bad network or a restless server does. It
// stands on 127.0.0.2 in front of an FTP server on 127.0.0.1 and forwards port for port: the
// control port and a small range of passive data ports (the server must offer exactly that
// range: vsftpd pasv_min_port/pasv_max_port). Clients that connect data connections to the
// control peer's address (as ours do) go through it both ways; nothing is parsed, so TLS passes
// unread.
//
// Faults come from an explicit list, a seeded random plan, or both. Each fault acts on one
// connection of its channel: either the connection with a given index (counted per channel
// from start()), or, for the faults of the plan (connection = -1), one after the other on
// each channel: a channel's next fault waits until the one before it was done, passes over
// `skip` new connections of the channel, and then takes the next connection (a control fault
// takes the live control connection, counting its bytes from then). A fault whose connection ends before it fires
// waits for the next one. Qt-free; every thread ends at stop() (or destruction) within
// milliseconds.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

class FaultProxy {
public:
    static constexpr const char* kHost = "127.0.0.2";

    enum class Channel { Control, Data };
    enum class Kind {
        Cut,          // after `afterBytes`: a FIN both ways; whatever comes later is dropped
        Reset,        // after `afterBytes`: SO_LINGER 0 and close both ways (RST)
        Stall,        // after `afterBytes`: nothing moves for `stallMs` (0: until the client
                      // closes its end), then all goes on as before
        Refuse,       // a new connection is accepted and reset at once, never passed on
        CloseInLogin, // control: the greeting passes, the client's first words end it (FIN)
    };
    struct Fault {
        Kind kind = Kind::Cut;
        Channel channel = Channel::Data;
        int connection = -1;     // the index on its channel; -1: in the order of the plan
        int skip = 0;            // plan order: new connections of the channel passed over first
        uint64_t afterBytes = 0; // bytes passed (both directions together) before it acts
        int stallMs = 0;
        std::string text() const; // "cut after 1234 bytes", for the log
    };
    // What a random plan draws from. Kinds are drawn by weight (0 leaves a kind out).
    struct PlanShape {
        int faults = 40;
        int cutWeight = 3, resetWeight = 3, stallWeight = 3, refuseWeight = 1, loginWeight = 1;
        int controlPercent = 25;       // of the mid-stream faults, those on the control connection
        uint64_t dataBytesMax = 300000; // afterBytes on a data connection: 0 .. this
        uint64_t controlBytesMax = 600; // on a control connection: 0 .. this
        int stallMsMin = 100, stallMsMax = 800;
        int stallUntilGivenUpPercent = 30; // stalls that last until the client closes
        int skipMax = 2;                   // new data connections passed over before a fault
    };
    // The same seed gives the same plan (std::mt19937 is the same everywhere).
    static std::vector<Fault> randomPlan(unsigned seed, const PlanShape& shape);

    // Takes `passivePorts` consecutive ports below the ephemeral range, free on both addresses.
    explicit FaultProxy(int passivePorts = 4);
    ~FaultProxy(); // stop()
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    bool ok() const { return firstPassive_ > 0; }
    int passiveMin() const { return firstPassive_; }
    int passiveMax() const { return firstPassive_ + int(dataListen_.size()) - 1; }
    // Faults added before or after start(); they keep the order they were added in.
    void addFault(const Fault& fault);
    void addFaults(const std::vector<Fault>& faults);
    // Listens on kHost:serverPort for the server's control port on 127.0.0.1; false when
    // that port is taken on kHost.
    bool start(int serverPort);
    int port() const { return port_; }
    void stop(); // closes every connection and joins every thread; idempotent

    int faultsDone() const;
    int faultsLeft() const;                 // not done yet
    int connections(Channel channel) const; // accepted so far
    std::vector<std::string> log() const;   // one line per fault done, in order
    std::string logText() const;            // the same, one per line, for test messages

private:
    struct Link;
    struct Decision {
        std::size_t pass = 0;  // bytes of the chunk that go through
        bool act = false;      // the fault below acts once `actAt` of them went out
        std::size_t actAt = 0;
        Fault fault;
    };
    void acceptLoop();
    void serve(int client, Channel channel, int port, std::shared_ptr<std::atomic<bool>> done);
    std::shared_ptr<Link> open(Channel channel, Fault& refused, bool& refuse);
    Decision gate(Link& link, bool fromClient, std::size_t n);
    void closed(Link& link);
    void armNextLocked(Channel channel, bool advance, int exceptLink);
    void attachLocked(Link& link, std::size_t fault, uint64_t base);
    void noteLocked(const Link& link, const Fault& fault);
    void reapLocked();

    int controlListen_ = -1, stopFd_ = -1;
    std::vector<int> dataListen_;
    int port_ = 0, firstPassive_ = 0, serverPort_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::vector<bool> done_;
    // The plan's fault in turn on each channel (control, data).
    struct Turn {
        std::size_t next = 0; // index into faults_, or faults_.size()
        int skipLeft = 0;     // new connections still to pass over first
        bool attached = false;
        bool armed = false;
    };
    static int turnOf(Channel c) { return c == Channel::Control ? 0 : 1; }
    Turn turns_[2];
    std::map<int, std::shared_ptr<Link>> live_;
    int linkIds_ = 0, controlCount_ = 0, dataCount_ = 0, faultCount_ = 0;
    std::vector<std::string> log_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    bool stopped_ = false;
};

} // namespace tw::test
