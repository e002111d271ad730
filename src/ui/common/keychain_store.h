#pragma once
// The desktop's secret store (the Secret Service over libsecret, through QtKeychain). Its
// calls are asynchronous and run on the thread that makes them, the UI thread: a keyring that
// is slow or waits for the user to unlock it never freezes a window, and a call that is not
// answered within kAnswerLimitMs is given up. After such a call, or any refusal other than
// "no such entry", the store counts as not available for the rest of the run.
#include "core/secret_store.h"
#include <QObject>
#include <memory>

namespace tw::ui {

class KeychainStore : public QObject, public SecretStore {
    Q_OBJECT
public:
    // service: the name every secret is filed under (kSecretServiceName outside tests).
    explicit KeychainStore(QString service, QObject* parent = nullptr);

    bool maybeAvailable() const override { return !failed_; }
    bool knownAvailable() const override { return answered_ && !failed_; }

    void store(const SecretKey& key, const std::string& secret, Done done) override;
    void lookUp(const SecretKey& key, Found found) override;
    void remove(const SecretKey& key, Done done) override;

    int pending() const override { return pending_; }

    // A session bus to reach a keyring on: the address in the environment, or the bus socket
    // in the runtime folder. Without one no call is made at all.
    static bool sessionBusPresent();

signals:
    // The store has just become not available for this run (once).
    void becameUnavailable();
    void allAnswered();

private:
    void answeredOne();
    void fail();

    QString service_;
    bool failed_ = false;
    bool answered_ = false;
    int pending_ = 0;
};

} // namespace tw::ui
