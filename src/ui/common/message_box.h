#pragma once
// The program's message boxes: warning icon, exact texts. Questions offer Yes and No and only
// Yes proceeds; notices offer OK. A null parent means no owner window.
#include "net/certificate_info.h"
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QFont;
class QMessageBox;
class QWidget;

namespace tw::ui {

// Every box fits its screen, frame and buttons included: a main text too tall for it is
// shortened and the whole text goes into the box's details, where it scrolls. A text that fits
// stays as it is. The shortening: `text` wrapped at `width` in `font` to at most `height`: the
// longest lines cut in their middle to as many rows as leaves room for all, then, if need be,
// lines before the last left out; lines of `keepWhole` are never cut.
QString fittedMessageText(const QString& text, const QFont& font, int width, int height,
                          const QStringList& keepWhole = {});
// `text` with every word wider than `width` broken over rows of at most that width (after a
// ':' where the row has one), so a label that wraps only at blanks shows it whole.
QString brokenLongWords(const QString& text, const QFont& font, int width);

// A box of the program's kind (it fits its screen, as above) for the caller to fill in; the
// lines of `keepWhole` are never shortened.
QMessageBox* makeFittedBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                           QWidget* parent, const QStringList& keepWhole = {});
// A value a server gave, for one line of a box: control characters written as "\x0a", so it
// cannot start a line that reads like one of ours; "(none)" when empty.
QString serverField(const std::string& value);

void showNotice(QWidget* parent, const QString& text, const QString& caption);
bool askYesNo(QWidget* parent, const QString& text, const QString& caption);

// A question about something that cannot be undone: Yes and No, with No the default and the
// Escape answer; the text is plain text (it may hold names a server gave). Modal, and
// window-modal over `parent` returning the shown box at once (`answered(yes)` runs once: when
// a button is pressed, or No when the box goes unanswered).
bool askConfirmQuestion(QWidget* parent, const QString& text, const QString& caption);
QMessageBox* openConfirmQuestion(QWidget* parent, const QString& text, const QString& caption,
                                 std::function<void(bool yes)> answered);

// The "Server Certificate" question about a certificate the system did not vouch for: its
// main text names the problem, subject, issuer, validity and SHA-256 fingerprint (with a
// warning first when another certificate was trusted for this server). "Connect" and
// "Cancel"; Cancel is the default and the Escape answer, so an automatic answer refuses.
inline constexpr const char* kCertificateCaption = "Server Certificate";
inline constexpr const char* kAlwaysTrustText = "Always trust this certificate for this server";
QString certificateQuestionText(const net::CertificateInfo& info);
QMessageBox* makeCertificateQuestion(QWidget* parent, const net::CertificateInfo& info);
// Modal, for the UI thread when nobody waits on it.
bool askCertificateQuestion(QWidget* parent, const net::CertificateInfo& info, bool& remember);
// Window-modal over `parent` and returns the shown box at once; `answered(connect, remember)`
// runs once, when a button is pressed or the box goes unanswered (refused).
QMessageBox* openCertificateQuestion(QWidget* parent, const net::CertificateInfo& info,
                             std::function<void(bool connect, bool remember)> answered);

} // namespace tw::ui
