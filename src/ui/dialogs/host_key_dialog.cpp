/*
 * Asks whether to connect to a server whose key is unknown or changed, and turns the clicked
 * button and the check box into a net::HostKeyAnswer. The text is composed first and then wrapped
 * in a message box, which is either run modally by askHostKeyQuestion or shown by
 * openHostKeyQuestion with a callback. Both routes read the result through answerOf.
 */
#include "ui/dialogs/host_key_dialog.h"

#include "ui/common/message_box.h"
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace tw::ui {
namespace {

// Joins host and port for display: a host field of "::1" with port 22 gives "[::1]:22", and
// "example.org" gives "example.org:22".
QString hostPort(const net::HostKeyInfo& info) {
    const QString host = serverField(info.host);
    // An IPv6 address keeps its brackets, so its colons are not taken for the port's.
    if (host.contains(u':'))
        return QStringLiteral("[%1]:%2").arg(host).arg(info.port);
    return QStringLiteral("%1:%2").arg(host).arg(info.port);
}

// No clicked button, or one without the accept role, counts as Cancel. The check box therefore
// matters only together with Connect: ticking it and then pressing Cancel still refuses.
net::HostKeyAnswer answerOf(QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked || box->buttonRole(clicked) != QMessageBox::AcceptRole)
        return net::HostKeyAnswer::Cancel;
    return box->checkBox() && box->checkBox()->isChecked() ? net::HostKeyAnswer::ConnectAlways
                                                           : net::HostKeyAnswer::ConnectOnce;
}

} // namespace

// Each fact stands on a line of its own, because makeHostKeyQuestion splits the text at line
// breaks to find the host line.
QString hostKeyQuestionText(const net::HostKeyInfo& info) {
    QString text;
    if (info.changed())
        text += QStringLiteral(
            "WARNING: The key of this server differs from the one on record. Someone may be "
            "impersonating the host; connect only if you know why the server's key changed.\n\n");
    else
        text += QStringLiteral(
            "The key of this server is not on record. Check that its fingerprint is the "
            "server's before you connect.\n\n");
    text += QStringLiteral("Server: %1\n").arg(hostPort(info));
    text += QStringLiteral("Key type: %1\n").arg(serverField(info.keyType));
    if (info.changed()) {
        text += QStringLiteral("New key fingerprint: %1\n").arg(serverField(info.fingerprint));
        text += QStringLiteral("Key fingerprint on record: %1\n\n")
                    .arg(serverField(info.knownFingerprint));
        text += QStringLiteral("Connect to this server anyway?");
    } else {
        text += QStringLiteral("Key fingerprint: %1\n\n").arg(serverField(info.fingerprint));
        text += QStringLiteral("Connect to this server?");
    }
    return text;
}

QMessageBox* makeHostKeyQuestion(QWidget* parent, const net::HostKeyInfo& info) {
    const QString text = hostKeyQuestionText(info);
    // Only the host name may be shortened: the warning, the key and the question stay whole.
    QStringList whole;
    // The prefix must match the one written by hostKeyQuestionText; if the two differ, the host
    // line also lands among those that may not be shortened.
    for (const QString& line : text.split(u'\n'))
        if (!line.startsWith(QLatin1String("Server: ")))
            whole << line;
    QMessageBox* box = makeFittedBox(QMessageBox::Warning, QString::fromLatin1(kHostKeyCaption),
                                     text, parent, whole);
    box->setTextFormat(Qt::PlainText); // the host and the key type are never markup
    box->setTextInteractionFlags(Qt::TextSelectableByMouse); // the fingerprint can be copied
    QPushButton* connect = box->addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    auto* always = new QCheckBox(QString::fromLatin1(kAlwaysTrustKeyText), box);
    box->setCheckBox(always);
    // What a screen reader says: the captions, and the label's own text as its name; its
    // description holds the whole text should the box have to shorten what it shows.
    box->setAccessibleName(QString::fromLatin1(kHostKeyCaption));
    connect->setAccessibleName(QStringLiteral("Connect"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    always->setAccessibleName(QString::fromLatin1(kAlwaysTrustKeyText));
    // This is the object name QMessageBox gives its text label. If the lookup finds nothing, the
    // box merely goes without the description.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setAccessibleDescription(text);
    return box;
}

net::HostKeyAnswer askHostKeyQuestion(QWidget* parent, const net::HostKeyInfo& info) {
    // The box is owned here even when it has a parent; deleting it also takes it off the parent's
    // child list, so it is not deleted twice. It has to outlive exec() because answerOf reads its
    // buttons.
    std::unique_ptr<QMessageBox> box(makeHostKeyQuestion(parent, info));
    box->exec();
    return answerOf(box.get());
}

QMessageBox* openHostKeyQuestion(QWidget* parent, const net::HostKeyInfo& info,
                                 std::function<void(net::HostKeyAnswer)> answered) {
    QMessageBox* box = makeHostKeyQuestion(parent, info);
    // The box deletes itself once closed, so the caller must not delete the returned pointer or
    // rely on it after the answer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Both connections below share this one callback, and the shared pointer keeps it alive for as
    // long as either of them exists.
    auto once = std::make_shared<std::function<void(net::HostKeyAnswer)>>(std::move(answered));
    auto answer = [once](net::HostKeyAnswer a) {
        if (*once) {
            // The callback is moved out and the shared one emptied before the call, so that a
            // callback which itself destroys the box cannot be run a second time.
            auto f = std::move(*once);
            *once = nullptr;
            f(a);
        }
    };
    // A normal end fires both signals: finished delivers the real answer while the box is intact,
    // and the Cancel from destroyed then finds the callback empty. The destroyed handler must not
    // touch the box, since that signal comes from the QObject destructor, after the QMessageBox
    // part is gone.
    QObject::connect(box, &QDialog::finished, box, [box, answer](int) { answer(answerOf(box)); });
    // Gone without an answer (its parent went): refused.
    QObject::connect(box, &QObject::destroyed, [answer] { answer(net::HostKeyAnswer::Cancel); });
    box->show();
    return box;
}

} // namespace tw::ui
