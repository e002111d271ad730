/*
 * Keeps the passwords of saved sites in the desktop's secret store or in the settings file, as the
 * option behind place() says. start() fills in passwords that the site list lacks from the store.
 * A save has two halves: planSave() works out what goes where, and afterSave() does the store's
 * part once the file is written. Each secret stored then schedules one more save, so that the
 * clear copy can leave the file. The store's answers come in callbacks, which record in held_ what
 * it has confirmed; later plans and look-ups draw on that.
 */
#include "ui/common/password_keeper.h"

#include "core/settings_file.h"
#include "engine/bandwidth_limit.h"
#include "ui/common/app_state.h"
#include "ui/common/keychain_store.h"
#include "ui/common/qt_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <set>

namespace tw::ui {

namespace {

bool wantsSecret(const SiteEntry& site) { return !isAnonymousLogin(site.login); }

} // namespace

PasswordKeeper& PasswordKeeper::instance() {
    static PasswordKeeper keeper;
    return keeper;
}

PasswordKeeper::PasswordKeeper()
    : keychain_(new KeychainStore(QString::fromLatin1(kSecretServiceName), this)),
      store_(keychain_) {
    connect(keychain_, &KeychainStore::becameUnavailable, this, [this] {
        // After restart() has put another store in use, the keychain's failure says nothing about
        // the one being asked.
        if (store_ == keychain_)
            noteNoKeyring();
    });
}

void PasswordKeeper::restart(SecretStore* store) {
    store_ = store ? store : keychain_;
    options_.clear();
    optionsPath_.clear();
    optionsChanged_ = keepBrokenOptions_ = false;
    held_.clear();
    sited_.clear();
    clearInFile_ = movedNoted_ = noKeyringNoted_ = false;
    notes_.clear();
}

QString PasswordKeeper::noKeyringText() {
    return QStringLiteral("No desktop keyring answered: saved passwords are kept in the "
                          "settings file, which only your user account can read.");
}

QString PasswordKeeper::movedText() {
    return QStringLiteral("Saved passwords were moved from the settings file to the desktop "
                          "keyring.");
}

void PasswordKeeper::addNote(const QString& text) {
    notes_.append(text);
    emit noteAdded(text);
}

void PasswordKeeper::noteNoKeyring() {
    // With another place chosen the flag stays unset, so the note can still come if the keyring is
    // chosen later.
    if (noKeyringNoted_ || place() != PasswordPlace::Keyring)
        return;
    // Set before the signal goes out, so a listener that leads back here adds no second note.
    noKeyringNoted_ = true;
    addNote(noKeyringText());
}

QString PasswordKeeper::loadOptions(const std::string& settingsPath) {
    optionsPath_ = OptionsFile::pathBeside(settingsPath);
    optionsChanged_ = false;
    const OptionsFile::Load load = options_.load(optionsPath_);
    // A file that exists but could not be read is marked here, and afterSave() puts it aside
    // before writing options to that path. A missing file needs neither that nor a message.
    keepBrokenOptions_ = load.broken && load.found;
    if (!keepBrokenOptions_)
        return {};
    const QString kept = toQt(keptFileName(optionsPath_));
    // Both file names go in through one arg() call, so a "%2" inside a path is not taken for a
    // place marker.
    return load.badLine > 0
               ? QStringLiteral("Line %1 of the options file \"%2\" could not be read: Tidewell "
                                "uses its default options. The file will be kept as \"%3\".")
                     .arg(load.badLine)
                     .arg(toQt(optionsPath_), kept)
               : QStringLiteral("The options file \"%1\" could not be read: Tidewell uses its "
                                "default options. The file will be kept as \"%2\".")
                     .arg(toQt(optionsPath_), kept);
}

PasswordPlace PasswordKeeper::place() const {
    return passwordPlaceFromText(options_.value(kPasswordsOption));
}

TransferOptions PasswordKeeper::transferOptions() const { return TransferOptions::from(options_); }

void PasswordKeeper::setTransferOptions(const TransferOptions& options) {
    if (!(options == transferOptions())) {
        options.storeInto(options_);
        optionsChanged_ = true;
    }
    applyTransferOptions();
}

void PasswordKeeper::applyTransferOptions() const {
    const TransferOptions o = transferOptions();
    appState().simultaneousTransfers.store(o.simultaneous);
    engine::BandwidthLimit::process().setLimits(o.downloadKiBs, o.uploadKiBs);
}

void PasswordKeeper::setPlace(PasswordPlace place) {
    // Choosing the place already in force still writes it down when the option is blank, so the
    // choice no longer rests on how a blank option is read.
    if (place == this->place() && !options_.value(kPasswordsOption).empty())
        return;
    options_.set(kPasswordsOption, passwordPlaceText(place));
    optionsChanged_ = true;
}

void PasswordKeeper::start() {
    const SiteList& sites = appState().sites;
    clearInFile_ = false;
    bool anyPassword = false;
    std::set<std::string> asked;
    for (const SiteEntry& site : sites) {
        if (!wantsSecret(site))
            continue;
        if (!site.password.empty()) {
            clearInFile_ = true;
            anyPassword = true;
            continue;
        }
        if (place() == PasswordPlace::Never || !store_->maybeAvailable())
            continue;
        const SecretKey key = siteSecretKey(site);
        // Sites that share a key share one secret: three of them make one look-up, and its answer
        // fills all three.
        if (!asked.insert(key.text()).second)
            continue;
        anyPassword = true;
        store_->lookUp(key, [this, key](SecretStore::Outcome outcome, const std::string& secret) {
            if (outcome == SecretStore::Outcome::NotAvailable)
                noteNoKeyring();
            if (outcome != SecretStore::Outcome::Done)
                return;
            // Held even when no site takes it, so findPassword() can answer for this key without
            // asking again.
            held_[key.text()] = {key, secret};
            bool filled = false;
            // The list as it is now: a site may have gone or changed meanwhile.
            for (SiteEntry& s : appState().sites)
                if (s.password.empty() && wantsSecret(s) && siteSecretKey(s) == key) {
                    s.password = secret;
                    filled = true;
                }
            if (filled)
                emit passwordsFound();
        });
    }
    // If the store was already unavailable, no look-up was made and no callback will give the
    // note. Only a password found in the list leads to it then.
    if (anyPassword && !store_->maybeAvailable())
        noteNoKeyring();
}

// sited_ grows with each plan until restart(), so a key counted at one save is still known at the
// next, after its site was deleted, and its secret still reaches planPasswords(). The filtering is
// done on a copy; held_ itself loses nothing.
PasswordPlan PasswordKeeper::planSave() {
    for (const SiteEntry& s : appState().sites)
        if (wantsSecret(s))
            sited_.insert(siteSecretKey(s).text());
    // A secret of a login no saved site has had this run was remembered or found at a
    // connect: no save may take it away, but "never" forgets it with the rest.
    HeldSecrets held = held_;
    if (place() != PasswordPlace::Never)
        std::erase_if(held, [this](const auto& entry) { return sited_.count(entry.first) == 0; });
    return planPasswords(appState().sites, place(), store_->maybeAvailable(), held);
}

void PasswordKeeper::afterSave(const PasswordPlan& plan, bool written) {
    if (!written)
        return; // the file is as it was: every password still where it was
    if (optionsChanged_ || keepBrokenOptions_) {
        // If the unread file cannot be put aside, the options are not saved over it and both flags
        // stay, so the next save tries again.
        if (keepBrokenOptions_ && keepUnreadFile(optionsPath_))
            keepBrokenOptions_ = false;
        if (!keepBrokenOptions_ && options_.save(optionsPath_))
            optionsChanged_ = false;
    }
    // The note waits for a save with nothing left to store. While a password is still on its way
    // to the keyring, toStore has an entry and the move is not yet announced.
    if (plan.toStore.empty() && clearInFile_ && !movedNoted_ && place() == PasswordPlace::Keyring &&
        store_->maybeAvailable()) {
        // Every password the file held is now in the keyring and the file holds none.
        bool anyClear = false;
        for (const SiteEntry& s : plan.fileSites)
            if (wantsSecret(s) && !s.password.empty())
                anyClear = true;
        if (!anyClear) {
            movedNoted_ = true;
            addNote(movedText());
        }
    }
    for (const SecretKey& key : plan.removeAfterSave)
        store_->remove(key, [this, key](SecretStore::Outcome outcome) {
            if (outcome == SecretStore::Outcome::NotAvailable)
                noteNoKeyring();
            // Dropped only once the store confirms. After a failed removal the secret stays in
            // held_, and later plans still see it.
            if (outcome == SecretStore::Outcome::Done)
                held_.erase(key.text());
        });
    for (const PasswordPlan::Write& w : plan.toStore)
        store_->store(w.key, w.secret, [this, w](SecretStore::Outcome outcome) {
            if (outcome == SecretStore::Outcome::NotAvailable)
                noteNoKeyring();
            if (outcome != SecretStore::Outcome::Done)
                return; // stays in the file, in clear, as it was written
            // The key and secret were captured by value because the plan may be gone when the
            // answer comes.
            held_[w.key.text()] = {w.key, w.secret};
            scheduleResave(); // now the file's copy may go
        });
}

void PasswordKeeper::scheduleResave() {
    if (resaveScheduled_)
        return;
    // Several stores answered before the timer fires lead to one save, run from the event loop and
    // not from inside a store's callback.
    resaveScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before saving, so a store answered during or after this save can schedule the
        // next one.
        resaveScheduled_ = false;
        saveAppSettings(); // a failure leaves the clear copy, which the next save retries
    });
}

void PasswordKeeper::findPassword(const SecretKey& key,
                                  std::function<void(std::optional<std::string>)> done) {
    auto held = held_.find(key.text());
    // Three cases need no look-up: "never" gives nothing even for a held secret, a held secret is
    // given as it is, and an unavailable store gives nothing for a key not held.
    if (place() == PasswordPlace::Never || held != held_.end() || !store_->maybeAvailable()) {
        std::optional<std::string> found;
        if (held != held_.end() && place() != PasswordPlace::Never)
            found = held->second.value;
        // Answered through the event loop, so the caller has returned from findPassword() before
        // `done` runs.
        QTimer::singleShot(0, this, [done, found] { done(found); });
        return;
    }
    store_->lookUp(key, [this, key, done](SecretStore::Outcome outcome, const std::string& s) {
        if (outcome != SecretStore::Outcome::Done) {
            done(std::nullopt);
            return;
        }
        held_[key.text()] = {key, s};
        done(s);
    });
}

void PasswordKeeper::remember(const SecretKey& key, const std::string& password) {
    if (place() == PasswordPlace::Never || password.empty())
        return;
    bool saved = false;
    for (SiteEntry& s : appState().sites)
        if (wantsSecret(s) && s.password.empty() && siteSecretKey(s) == key) {
            s.password = password;
            saved = true;
        }
    // A matching saved site leaves the choice of place to the save. Without one there is no entry
    // to carry the password, so it is kept only if the keyring can take it.
    if (saved) {
        saveAppSettings();
        emit passwordsFound();
    } else if (place() == PasswordPlace::Keyring && store_->maybeAvailable()) {
        store_->store(key, password, [this, key, password](SecretStore::Outcome outcome) {
            if (outcome == SecretStore::Outcome::NotAvailable)
                noteNoKeyring();
            if (outcome == SecretStore::Outcome::Done)
                held_[key.text()] = {key, password};
        });
    }
}

bool PasswordKeeper::rememberByDefault() const {
    return place() == PasswordPlace::Keyring && store_->maybeAvailable();
}

void PasswordKeeper::waitForKeyring(int limitMs) {
    QElapsedTimer clock;
    clock.start();
    // A scheduled save counts as unfinished work too, since it may start new store calls. The
    // limit is checked between rounds, so the wait can run somewhat past it. Other events, user
    // input included, are handled meanwhile, so other slots may run before this returns.
    while ((store_->pending() > 0 || resaveScheduled_) && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

} // namespace tw::ui
