#pragma once
// Where the saved sites' passwords live, for the whole process: the user's choice (Options.dat),
// the desktop keyring, and the settings file. Only the UI thread uses it; the keyring answers
// there, asynchronously, so no worker ever waits on it.
#include "core/options_file.h"
#include "core/transfer_options.h"
#include "core/password_places.h"
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tw::ui {

class KeychainStore;

class PasswordKeeper : public QObject {
    Q_OBJECT
public:
    static PasswordKeeper& instance();

    KeychainStore& keychain() const { return *keychain_; }
    // The store passwords go to: the desktop's keychain, or the one given to restart().
    SecretStore& store() const { return *store_; }
    // Starts the run over with store (not owned; nullptr: the desktop's keychain): what was
    // held, the notes and the options read so far are forgotten.
    void restart(SecretStore* store);

    // Options.dat beside the settings file. A broken file is read as no options and goes aside
    // before the next save; the returned note says so (empty otherwise).
    QString loadOptions(const std::string& settingsPath);
    PasswordPlace place() const;
    void setPlace(PasswordPlace place); // written with the next settings save
    // Simultaneous transfers and the bandwidth limits, kept in the same file; applied at once
    // (appState, the process's limiter) and written with the next settings save.
    TransferOptions transferOptions() const;
    void setTransferOptions(const TransferOptions& options);
    void applyTransferOptions() const;

    // After the settings are read: notes the passwords the file holds in clear (they move at
    // the next save) and looks up the others in the keyring.
    void start();

    // The settings file's sites for a save, and what to do once it is written.
    PasswordPlan planSave();
    void afterSave(const PasswordPlan& plan, bool written);

    // A password for a connect that has none: the keyring's, when it holds one.
    void findPassword(const SecretKey& key, std::function<void(std::optional<std::string>)> done);
    // "Remember this password": into the saved site of that login (saved the chosen way), else
    // straight into the keyring when that is the choice.
    void remember(const SecretKey& key, const std::string& password);
    // Whether "Remember this password" starts ticked, and whether it is offered at all.
    bool rememberByDefault() const;
    bool rememberOffered() const { return place() != PasswordPlace::Never; }

    // Lets keyring calls in flight (and the save that follows them) end, up to limitMs.
    void waitForKeyring(int limitMs);

    // The notes so far, oldest first (the site manager shows the last).
    const QStringList& notes() const { return notes_; }

    static QString noKeyringText();
    static QString movedText();

signals:
    void noteAdded(const QString& text);
    void passwordsFound(); // saved sites got passwords from the keyring

private:
    PasswordKeeper();
    void addNote(const QString& text);
    void scheduleResave();
    void noteNoKeyring();

    KeychainStore* keychain_;
    SecretStore* store_;
    OptionsFile options_;
    std::string optionsPath_;
    bool optionsChanged_ = false;
    bool keepBrokenOptions_ = false;
    HeldSecrets held_;
    std::set<std::string> sited_; // keys of the saved sites seen this run
    bool clearInFile_ = false; // the file read at start held passwords in clear
    bool movedNoted_ = false;
    bool noKeyringNoted_ = false;
    bool resaveScheduled_ = false;
    QStringList notes_;
};

} // namespace tw::ui
