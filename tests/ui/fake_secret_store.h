#pragma once
// A secret store of the tests' own: answers on the next turn of the event loop, like the
// desktop's, from a map; or, with answering false, says it is not available. The ui tests put
// it in place of the desktop's keychain for the whole run, so no test reaches a real keyring.
#include "core/secret_store.h"
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

namespace tw::test {

class FakeSecretStore : public SecretStore {
public:
    std::map<std::string, std::string> held; // by SecretKey::text()
    bool answering = true;
    int writes = 0; // store() calls that were answered Done

    void reset() {
        held.clear();
        answering = true;
        writes = 0;
    }

    bool maybeAvailable() const override { return answering; }
    bool knownAvailable() const override { return answering; }
    int pending() const override { return pending_; }

    void store(const SecretKey& key, const std::string& secret, Done done) override {
        later([this, k = key.text(), secret, done] {
            if (!answering)
                return done(Outcome::NotAvailable);
            held[k] = secret;
            ++writes;
            done(Outcome::Done);
        });
    }
    void lookUp(const SecretKey& key, Found found) override {
        later([this, k = key.text(), found] {
            if (!answering)
                return found(Outcome::NotAvailable, {});
            auto it = held.find(k);
            if (it == held.end())
                return found(Outcome::NotFound, {});
            found(Outcome::Done, it->second);
        });
    }
    void remove(const SecretKey& key, Done done) override {
        later([this, k = key.text(), done] {
            if (!answering)
                return done(Outcome::NotAvailable);
            held.erase(k);
            done(Outcome::Done);
        });
    }

    // The one store of the ui tests' run.
    static FakeSecretStore& instance() {
        static FakeSecretStore store;
        return store;
    }

private:
    void later(std::function<void()> answer) {
        ++pending_;
        QTimer::singleShot(0, &context_, [this, answer] {
            --pending_;
            answer();
        });
    }
    QObject context_;
    int pending_ = 0;
};

} // namespace tw::test
