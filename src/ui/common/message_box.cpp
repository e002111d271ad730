#include "ui/common/message_box.h"

#include "ui/common/qt_text.h"
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace tw::ui {

void showNotice(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

bool askYesNo(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

QMessageBox* makeConfirmQuestion(QWidget* parent, const QString& text, const QString& caption) {
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

} // namespace

bool askConfirmQuestion(QWidget* parent, const QString& text, const QString& caption) {
    std::unique_ptr<QMessageBox> box(makeConfirmQuestion(parent, text, caption));
    return box->exec() == QMessageBox::Yes;
}

QMessageBox* openConfirmQuestion(QWidget* parent, const QString& text, const QString& caption,
                                 std::function<void(bool yes)> answered) {
    QMessageBox* box = makeConfirmQuestion(parent, text, caption);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answered));
    auto answer = [once](bool yes) {
        if (*once) {
            auto f = std::move(*once);
            *once = nullptr;
            f(yes);
        }
    };
    QObject::connect(box, &QDialog::finished, box,
                     [box, answer](int) { answer(box->clickedButton() == box->button(QMessageBox::Yes)); });
    QObject::connect(box, &QObject::destroyed, [answer] { answer(false); });
    box->show();
    return box;
}

namespace {

// Certificate fields come from the server: a line break or other control character in them
// must not start a line of its own that reads like one of ours.
QString certificateField(const std::string& value) {
    QString text = toQt(value);
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.isEmpty() ? QStringLiteral("(none)") : out;
}

QAbstractButton* connectButtonOf(QMessageBox* box) {
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole)
            return b;
    return nullptr;
}

} // namespace

QString certificateQuestionText(const inet::CertificateInfo& info) {
    QString text;
    if (info.changed)
        text += QStringLiteral(
            "WARNING: The certificate of this server has changed since you chose to trust it. "
            "Someone may be intercepting the connection; connect only if you know why the "
            "server's certificate changed.\n\n");
    text += QStringLiteral("The server's certificate could not be verified: %1\n\n")
                .arg(certificateField(info.problem));
    text += QStringLiteral("Server: %1:%2\n").arg(certificateField(info.host)).arg(info.port);
    text += QStringLiteral("Subject: %1\n").arg(certificateField(info.subject));
    text += QStringLiteral("Issuer: %1\n").arg(certificateField(info.issuer));
    text += QStringLiteral("Valid from: %1\n").arg(certificateField(info.notBefore));
    text += QStringLiteral("Valid until: %1\n").arg(certificateField(info.notAfter));
    text += QStringLiteral("SHA-256 fingerprint: %1\n\n").arg(certificateField(info.sha256));
    text += QStringLiteral("Connect to this server anyway?");
    return text;
}

QMessageBox* makeCertificateQuestion(QWidget* parent, const inet::CertificateInfo& info) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kCertificateCaption),
                                certificateQuestionText(info), QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText); // the fields are the server's, never markup
    box->setTextInteractionFlags(Qt::TextSelectableByMouse); // the fingerprint can be copied
    box->addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setCheckBox(new QCheckBox(QString::fromLatin1(kAlwaysTrustText), box));
    return box;
}

bool askCertificateQuestion(QWidget* parent, const inet::CertificateInfo& info, bool& remember) {
    std::unique_ptr<QMessageBox> box(makeCertificateQuestion(parent, info));
    box->exec();
    const bool connect = box->clickedButton() && box->clickedButton() == connectButtonOf(box.get());
    remember = connect && box->checkBox()->isChecked();
    return connect;
}

QMessageBox* openCertificateQuestion(QWidget* parent, const inet::CertificateInfo& info,
                             std::function<void(bool connect, bool remember)> answered) {
    QMessageBox* box = makeCertificateQuestion(parent, info);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto once = std::make_shared<std::function<void(bool, bool)>>(std::move(answered));
    auto answer = [once](bool connect, bool remember) {
        if (*once) {
            auto f = std::move(*once);
            *once = nullptr;
            f(connect, remember);
        }
    };
    QObject::connect(box, &QDialog::finished, box, [box, answer](int) {
        const bool connect = box->clickedButton() && box->clickedButton() == connectButtonOf(box);
        answer(connect, connect && box->checkBox()->isChecked());
    });
    // Gone without an answer (its parent went): refused.
    QObject::connect(box, &QObject::destroyed, [answer] { answer(false, false); });
    box->show();
    return box;
}

} // namespace tw::ui
