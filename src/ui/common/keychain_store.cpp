/*
 * Turns keyring jobs into calls that answer through a callback from the event loop. store(),
 * lookUp() and remove() share one course: count the call in pending_, start the job beside a
 * timer, and let whichever ends first give the answer. The first keyring error or timeout sets
 * failed_, which nothing here clears, so later calls are refused without starting a job.
 */
#include "ui/common/keychain_store.h"

#include "ui/common/qt_text.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cstdlib>
#include <sys/stat.h>

namespace tw::ui {

namespace {

QString keyText(const SecretKey& key) { return toQt(key.text()); }

} // namespace

KeychainStore::KeychainStore(QString service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
    // Set directly, not through fail(), so a missing bus at construction emits no
    // becameUnavailable(); later fail() calls then return early too.
    failed_ = !sessionBusPresent();
}

bool KeychainStore::sessionBusPresent() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    // Without an address in the environment, a socket named "bus" in the runtime directory counts;
    // an ordinary file of that name does not.
    struct stat st = {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One call less in flight; once none is left (and none started meanwhile), allAnswered().
void KeychainStore::answeredOne() {
    // The signal waits for the event loop because the caller's callback runs after this and may
    // start another call: pending_ goes 1, 0, 1, and the timer then finds 1 and stays silent.
    if (--pending_ == 0)
        QTimer::singleShot(0, this, [this] {
            if (pending_ == 0)
                emit allAnswered();
        });
}

void KeychainStore::fail() {
    if (failed_)
        return;
    failed_ = true;
    emit becameUnavailable();
}

namespace {

// Starts job with a time limit; `answer` turns the finished job into the reply.
template <typename Answer>
void runTimed(KeychainStore* store, QKeychain::Job* job, std::shared_ptr<bool> answered,
              Answer answer, std::function<void()> timedOut) {
    // The job deletes itself once finished, even after a timeout. With the store as context
    // object, neither handler runs after the store is destroyed.
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, store, [answered, answer](QKeychain::Job* j) {
        if (*answered)
            return; // given up already: its answer comes too late to count
        *answered = true;
        answer(j);
    });
    // This timer is not cancelled when the job ends in time; it finds the shared flag set and does
    // nothing.
    QTimer::singleShot(SecretStore::kAnswerLimitMs, store, [answered, timedOut] {
        if (*answered)
            return;
        *answered = true;
        timedOut();
    });
    job->start();
}

} // namespace

void KeychainStore::store(const SecretKey& key, const std::string& secret, Done done) {
    if (failed_) {
        // Even a refusal is deferred, so the callback does not run inside the caller's own call.
        QTimer::singleShot(0, this, [done] { done(Outcome::NotAvailable); });
        return;
    }
    ++pending_;
    auto answered = std::make_shared<bool>(false);
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(keyText(key));
    job->setTextData(toQt(secret));
    auto end = [this](const Done& d, Outcome o) {
        answeredOne();
        d(o);
    };
    runTimed(
        this, job, answered,
        [this, done, end](QKeychain::Job* j) {
            if (j->error() == QKeychain::NoError) {
                answered_ = true;
                end(done, Outcome::Done);
            } else {
                // fail() comes before the callback, so a call started from there is already
                // refused.
                fail();
                end(done, Outcome::NotAvailable);
            }
        },
        [this, done, end] {
            fail();
            end(done, Outcome::NotAvailable);
        });
}

void KeychainStore::lookUp(const SecretKey& key, Found found) {
    if (failed_) {
        QTimer::singleShot(0, this, [found] { found(Outcome::NotAvailable, {}); });
        return;
    }
    ++pending_;
    auto answered = std::make_shared<bool>(false);
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(keyText(key));
    auto end = [this](const Found& f, Outcome o, const std::string& secret) {
        answeredOne();
        f(o, secret);
    };
    runTimed(
        this, job, answered,
        [this, found, end](QKeychain::Job* j) {
            auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
            if (j->error() == QKeychain::NoError) {
                answered_ = true;
                end(found, Outcome::Done, fromQt(read->textData()));
            } else if (j->error() == QKeychain::EntryNotFound) {
                // A missing entry is a proper answer from a working keyring, so the store stays
                // usable.
                end(found, Outcome::NotFound, {});
            } else {
                fail();
                end(found, Outcome::NotAvailable, {});
            }
        },
        [this, found, end] {
            fail();
            end(found, Outcome::NotAvailable, {});
        });
}

void KeychainStore::remove(const SecretKey& key, Done done) {
    if (failed_) {
        QTimer::singleShot(0, this, [done] { done(Outcome::NotAvailable); });
        return;
    }
    ++pending_;
    auto answered = std::make_shared<bool>(false);
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(keyText(key));
    auto end = [this](const Done& d, Outcome o) {
        answeredOne();
        d(o);
    };
    runTimed(
        this, job, answered,
        [this, done, end](QKeychain::Job* j) {
            // Removing an entry that does not exist counts as done, since the wanted state already
            // holds.
            if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound) {
                end(done, Outcome::Done);
            } else {
                fail();
                end(done, Outcome::NotAvailable);
            }
        },
        [this, done, end] {
            fail();
            end(done, Outcome::NotAvailable);
        });
}

} // namespace tw::ui
