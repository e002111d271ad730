#pragma once
// Where saved passwords can live outside the settings file: the desktop's secret store. The
// interface knows nothing of Qt; the desktop's implementation sits in the windows' part.
#include <functional>
#include <string>

namespace tw {

// The service every Tidewell secret is filed under, and the key of one site's password. The
// key is "user@host:port" as the user typed them (the port empty when the field is): what a
// person looking through the keyring expects to read, and unique per login on a server, so two
// saved sites for the same login share one secret, as they share the password.
inline constexpr const char* kSecretServiceName = "Tidewell";

struct SecretKey {
    std::string user, host, port;
    std::string text() const { return user + "@" + host + ":" + port; }
    bool operator==(const SecretKey&) const = default;
};

class SecretStore {
public:
    enum class Outcome {
        Done,         // stored, found, or removed (removing a secret that is not there too)
        NotFound,     // a look-up found no secret under the key
        NotAvailable, // no store answered within kAnswerLimitMs, or it refused: use the file
    };
    using Done = std::function<void(Outcome)>;
    using Found = std::function<void(Outcome, const std::string& secret)>;

    // An answer that takes longer than this counts as NotAvailable, and so does every call
    // after it in this run (the desktop's store runs its calls one after another, so one that
    // hangs holds all the others).
    static constexpr int kAnswerLimitMs = 5000;

    virtual ~SecretStore() = default;

    // False once the store is known not to answer; never waits. True also while unknown.
    virtual bool maybeAvailable() const = 0;
    // True once a call has been answered by the store itself.
    virtual bool knownAvailable() const = 0;
    // Calls started and not yet answered (or given up).
    virtual int pending() const = 0;

    // Each reply comes later on the calling thread, never from inside the call, exactly once.
    virtual void store(const SecretKey& key, const std::string& secret, Done done) = 0;
    virtual void lookUp(const SecretKey& key, Found found) = 0;
    virtual void remove(const SecretKey& key, Done done) = 0;
};

} // namespace tw
