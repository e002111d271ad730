// ConnectionWindow: the questions it puts to the user (yes/no, a name, a certificate, a host
// key, a confirmation) and the text reader. A question still open when the window or its connection
// goes is refused, and a reader's waiter is released, so no worker waits on a window gone.
#include "ui/connection/connection_window.h"

#include "engine/site_address.h"

#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/password_keeper.h"
#include "ui/dialogs/host_key_dialog.h"
#include "ui/dialogs/password_prompt_dialog.h"
#include "ui/dialogs/text_reader_window.h"
#include <QMessageBox>
#include <QPointer>
#include <memory>

namespace tw::ui {

// Connects at once when a password is already held or the login is anonymous. Otherwise a password
// is looked for first and requestConnect follows from the keeper's callback, so a return from here
// does not mean that connecting has begun.
void ConnectionWindow::startConnect() {
    engine::Connection& c = *connection_;
    if (!c.password.empty() || isAnonymousLogin(c.login)) {
        c.requestConnect();
        return;
    }
    if (findingPassword_)
        return;
    // Set until the lookup and a possible prompt are over, so a second call in between starts
    // neither another lookup nor a second prompt.
    findingPassword_ = true;
    setConnectButtons(false, true);
    const SecretKey key{c.login, c.address, c.port};
    QPointer<ConnectionWindow> self(this);
    PasswordKeeper::instance().findPassword(key, [self, key](std::optional<std::string> found) {
        // The answer may come after the window was destroyed, which empties the QPointer, or after
        // it finished closing; in both cases nothing more is done.
        if (!self || self->closeFinished_)
            return;
        engine::Connection& conn = *self->connection_;
        // Looks at the state again, because time has passed since the lookup began and a
        // connection no longer idle must not get a new password or a second request. It captures
        // by reference, so it may be used only within this callback.
        auto go = [&](const std::string& password) {
            self->findingPassword_ = false;
            if (conn.getState() != engine::ConnectionState::Idle || conn.connected())
                return;
            conn.password = password;
            conn.requestConnect();
        };
        // An empty stored password counts as none found.
        if (found && !found->empty()) {
            go(*found);
            return;
        }
        // Over SSH the agent and the user's keys come first; the login asks for a password
        // itself only when the server wants one.
        if (engine::parseSiteAddress(conn.address, conn.port).protocol == engine::SiteProtocol::Sftp) {
            go("");
            return;
        }
        PasswordKeeper& passwords = PasswordKeeper::instance();
        PasswordPromptDialog prompt(self);
        prompt.setPrompt(PasswordPromptDialog::passwordPrompt(key.user, key.host));
        prompt.setRememberOffered(passwords.rememberOffered());
        prompt.setRemember(passwords.rememberByDefault());
        self->passwordPrompt_ = &prompt;
        const bool ok = prompt.exec() == QDialog::Accepted;
        if (!self)
            return;
        self->passwordPrompt_ = nullptr;
        self->findingPassword_ = false;
        // OK with an empty field is treated like Cancel: the buttons are set back and no connect
        // is requested.
        if (!ok || prompt.secret().empty()) {
            self->addActivity("Connect cancelled: no password given.");
            self->setConnectButtons(true, false);
            return;
        }
        if (prompt.remember())
            passwords.remember(key, prompt.secret());
        go(prompt.secret());
    });
}

bool ConnectionWindow::askYesNo(const std::string& text, const std::string& caption) {
    return tw::ui::askYesNo(this, toQt(text), toQt(caption));
}

bool ConnectionWindow::promptName(const std::string& title, std::string& name) {
    return namePrompterCall(toQt(title), QString::fromLatin1(engine::kRenamePrompt),
                            QString::fromLatin1(engine::kRenameOkCaption), name);
}

void ConnectionWindow::showTextReader(const std::string& title, const std::string& text) {
    // The empty callback means that nobody waits for this reader; release then finds nothing to
    // call.
    openTextReader(title, text, {});
}

void ConnectionWindow::openTextReader(const std::string& title, const std::string& text,
                                      std::function<void()> closed) {
    // The release runs once: when the reader goes or when this window goes, whichever first.
    auto once = std::make_shared<std::function<void()>>(std::move(closed));
    auto release = [once] {
        if (*once) {
            // Emptied before the call, so that if f leads back here the second run finds nothing
            // to do.
            auto f = std::move(*once);
            *once = nullptr;
            f();
        }
    };
    // The same closure goes to the window's list and to the reader. Both copies share one function
    // through the shared_ptr, so whichever runs first disarms the other.
    readerWaits_.push_back(release);
    tw::ui::openTextReader(title, text, release);
}

engine::CertificateAnswer ConnectionWindow::askCertificate(const net::CertificateInfo& info) {
    engine::CertificateAnswer answer;
    answer.connect = askCertificateQuestion(this, info, answer.remember);
    return answer;
}

// The counterpart of askCertificate that answers through a callback. The callback sits in a shared
// holder, reached by the box's handler and by refuseCertificateQuestions; the first to come moves
// it out and leaves the holder empty, so it runs at most once.
void ConnectionWindow::openCertificateQuestion(
    const net::CertificateInfo& info, std::function<void(engine::CertificateAnswer)> answered) {
    auto once =
        std::make_shared<std::function<void(engine::CertificateAnswer)>>(std::move(answered));
    // An empty holder marks a question already answered; dropping those here keeps the list from
    // growing with each question asked.
    std::erase_if(certificateWaits_, [](const CertificateWait& w) { return !*w.answer; });
    QMessageBox* box =
        tw::ui::openCertificateQuestion(this, info, [once](bool connect, bool remember) {
            if (*once) {
                auto f = std::move(*once);
                *once = nullptr;
                f({connect, remember});
            }
        });
    certificateWaits_.push_back({once, box});
}

net::HostKeyAnswer ConnectionWindow::askHostKey(const net::HostKeyInfo& info) {
    return askHostKeyQuestion(this, info);
}

void ConnectionWindow::openHostKeyQuestion(const net::HostKeyInfo& info,
                                           std::function<void(net::HostKeyAnswer)> answered) {
    // Kept with the certificate questions, so it is refused the same way: a refusal there is
    // "no connect", here Cancel.
    auto once = std::make_shared<std::function<void(engine::CertificateAnswer)>>(
        [answered = std::move(answered)](engine::CertificateAnswer a) {
            // Turns the shared answer type back into a host key answer, reversing the mapping in
            // the box's handler below: ConnectAlways travels as {true, true}, ConnectOnce as
            // {true, false} and Cancel as {false, false}.
            answered(!a.connect     ? net::HostKeyAnswer::Cancel
                     : a.remember ? net::HostKeyAnswer::ConnectAlways
                                  : net::HostKeyAnswer::ConnectOnce);
        });
    std::erase_if(certificateWaits_, [](const CertificateWait& w) { return !*w.answer; });
    QMessageBox* box = tw::ui::openHostKeyQuestion(this, info, [once](net::HostKeyAnswer a) {
        if (*once) {
            auto f = std::move(*once);
            *once = nullptr;
            f({a != net::HostKeyAnswer::Cancel, a == net::HostKeyAnswer::ConnectAlways});
        }
    });
    certificateWaits_.push_back({once, box});
}

bool ConnectionWindow::askSecret(const std::string& prompt, std::string& answer) {
    PasswordPromptDialog dialog(this);
    dialog.setPrompt(toQt(prompt));
    dialog.setRememberOffered(false); // a passphrase or a one-time code is never kept
    // On Cancel the caller's answer is left as it was; an accepted empty text still returns true,
    // unlike the password prompt in startConnect.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    answer = dialog.secret();
    return true;
}

void ConnectionWindow::openSecretQuestion(const std::string& prompt,
                                          std::function<void(std::optional<std::string>)> answered) {
    auto* dialog = new PasswordPromptDialog(this);
    // The dialog frees itself once closed, so the answer handler below reaches it only through the
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setPrompt(toQt(prompt));
    dialog->setRememberOffered(false);
    QPointer<PasswordPromptDialog> guard(dialog);
    // Kept with the certificate questions: refused the same way when the window or the
    // connection goes first.
    auto once = std::make_shared<std::function<void(engine::CertificateAnswer)>>(
        [answered = std::move(answered), guard](engine::CertificateAnswer a) {
            // An accepted empty secret is passed on as an empty string; nullopt means refused, or
            // that the dialog no longer exists to be read.
            if (a.connect && guard)
                answered(guard->secret());
            else
                answered(std::nullopt);
        });
    std::erase_if(certificateWaits_, [](const CertificateWait& w) { return !*w.answer; });
    connect(dialog, &QDialog::finished, this, [once](int result) {
        if (*once) {
            auto f = std::move(*once);
            *once = nullptr;
            f({result == QDialog::Accepted, false});
        }
    });
    // Listed before it is shown, so that it can be refused from the moment the user sees it.
    // open() does not wait for the answer, unlike exec() in askSecret.
    certificateWaits_.push_back({once, dialog});
    dialog->open();
}

bool ConnectionWindow::confirm(const std::string& text, const std::string& caption) {
    return askConfirmQuestion(this, toQt(text), toQt(caption));
}

void ConnectionWindow::openConfirmQuestion(const std::string& text, const std::string& caption,
                                           std::function<void(bool)> answered) {
    // Kept with the certificate questions: refused the same way when the window or the
    // connection goes first.
    auto once = std::make_shared<std::function<void(engine::CertificateAnswer)>>(
        [answered = std::move(answered)](engine::CertificateAnswer a) { answered(a.connect); });
    std::erase_if(certificateWaits_, [](const CertificateWait& w) { return !*w.answer; });
    QMessageBox* box =
        tw::ui::openConfirmQuestion(this, toQt(text), toQt(caption), [once](bool yes) {
            if (*once) {
                auto f = std::move(*once);
                *once = nullptr;
                // Only the first flag matters here: the wrapper above passes on a.connect and
                // drops remember.
                f({yes, false});
            }
        });
    certificateWaits_.push_back({once, box});
}

void ConnectionWindow::refuseCertificateQuestions() {
    // The list is taken out first, because a callback may ask a new question and append to
    // certificateWaits_, which could invalidate the loop's iterators.
    auto waits = std::move(certificateWaits_);
    certificateWaits_.clear();
    for (auto& w : waits) {
        if (*w.answer) {
            // With the holder emptied first, a later signal from the box finds no callback and
            // cannot answer a second time.
            auto f = std::move(*w.answer);
            *w.answer = nullptr;
            f({});
        }
        if (w.box)
            w.box->deleteLater(); // closes it unanswered (already refused)
    }
}

} // namespace tw::ui
