#include "ui/common/message_box.h"

#include "ui/common/qt_text.h"
#include "ui/common/window_frame.h"
#include <QCheckBox>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tw::ui {

namespace {

// The height of one row of a box's label: the height of a laid-out line, a little more than
// the font's line spacing.
int rowHeight(const QFont& font) {
    QTextLayout layout(QStringLiteral("Xg"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1000);
    layout.endLayout();
    return std::max(QFontMetrics(font).lineSpacing(), int(std::ceil(line.height())));
}

// The rows of `text` wrapped as the box's label wraps it, at `width`.
int wrappedRows(const QString& text, const QFont& font, int width) {
    int rows = 0;
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int inParagraph = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++inParagraph;
        }
        layout.endLayout();
        rows += std::max(1, inParagraph);
    }
    return rows;
}

} // namespace

QString fittedMessageText(const QString& text, const QFont& font, int width, int height,
                          const QStringList& keepWhole) {
    if (width <= 0 || height <= 0 || wrappedRows(text, font, width) * rowHeight(font) <= height)
        return text;
    const QFontMetrics metrics(font);
    QStringList lines = text.split(u'\n');
    const int row = rowHeight(font);
    auto rowsOf = [&](const QString& line) { return wrappedRows(line, font, width); };
    auto fits = [&](const QStringList& l) {
        return wrappedRows(l.join(u'\n'), font, width) * row <= height;
    };
    // Every line longer than R rows is cut to R rows, from its middle (its start and its end
    // stay), for the largest R with which the text fits.
    auto cutTo = [&](int rows) {
        QStringList cut = lines;
        for (QString& line : cut)
            if (!keepWhole.contains(line) && rowsOf(line) > rows) // wrapping wastes some
                line = metrics.elidedText(line, Qt::ElideMiddle,
                                          rows * width - (rows > 1 ? width / 2 : width / 8));
        return cut;
    };
    // Lines keep two rows at least while there are others to leave out (below).
    const int fewest = lines.size() > 1 ? 2 : 1;
    int most = 1;
    for (const QString& line : lines)
        most = std::max(most, rowsOf(line));
    for (int rows = most - 1; rows >= fewest; --rows) {
        QStringList cut = cutTo(rows);
        if (fits(cut) || rows == fewest) {
            lines = std::move(cut);
            break;
        }
    }
    // Still too many lines: lines before the last one (the question) are left out, from the
    // end, with a mark where they were.
    if (!fits(lines) && lines.size() > 1) {
        const QString gap = QStringLiteral("\u2026");
        const QString last = lines.takeLast();
        QStringList kept; // lines to keep whole that were passed over, in their order
        while (!lines.isEmpty() && !fits(lines + QStringList{gap} + kept + QStringList{last})) {
            const QString gone = lines.takeLast();
            if (keepWhole.contains(gone))
                kept.prepend(gone);
        }
        lines << gap << kept << last;
    }
    return lines.join(u'\n');
}

QString brokenLongWords(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        QStringList words = line.split(u' ');
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) <= width)
                continue;
            // Rows as full as they can be, ended after a ':' where the row has one.
            QStringList rows;
            QString rest = word;
            while (metrics.horizontalAdvance(rest) > width) {
                qsizetype fit = 1;
                while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width)
                    ++fit;
                const qsizetype colon = rest.left(fit).lastIndexOf(u':');
                const qsizetype cut = colon > 0 ? colon + 1 : fit;
                rows << rest.left(cut);
                rest.remove(0, cut);
            }
            rows << rest;
            word = rows.join(u'\n');
        }
        lines << words.join(u' ');
    }
    return lines.join(u'\n');
}

namespace {

// The program's message box: within its screen, frame included. Qt sizes a box to its text
// alone: a text that cannot be broken (a fingerprint at a large scale) makes it as wide as the
// screen, its frame beyond, and a long text makes it taller than the screen, its buttons below
// it. A main text too tall is shortened (see fittedMessageText), and the whole text goes into
// the details, which scroll and can be copied; the box is kept inside the screen's width.
class FittedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

    void keepWhole(QStringList lines) { keepWhole_ = std::move(lines); }

protected:
    void showEvent(QShowEvent* event) override {
        fitText(textBudget());
        QMessageBox::showEvent(event); // sizes the box
        fitWidth();
        // The estimate was short: less room for the text until the box fits.
        for (int budget = textBudget() * 3 / 4; budget > 0 && tooTall(); budget = budget * 3 / 4)
            fitText(budget);
    }
    void resizeEvent(QResizeEvent* event) override {
        QMessageBox::resizeEvent(event);
        fitWidth(); // the box sizes itself again when its details open or close
    }

private:
    QRect area() const {
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        return s ? s->availableGeometry() : QRect();
    }
    QSize room() const {
        const QMargins m = frameMargins(this);
        return area().size().shrunkBy(m);
    }
    bool tooTall() const { return !area().isEmpty() && height() > room().height(); }
    // The text may take at most this: the rest of the screen is for the buttons, the check
    // box, the details when opened and the frame.
    int textBudget() const { return area().height() * 9 / 20; }

    void fitText(int budget) {
        if (whole_.isNull())
            whole_ = text();
        if (area().isEmpty())
            return;
        // The label's width, as the box sizes itself: half the screen (at most 500 pixels),
        // or as wide as the widest word up to the screen's width (less than that beyond 1024
        // pixels), each less the icon and the margins.
        const QStyle* st = style();
        const int icon = st->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        const int margins =
            6 * std::max(6, st->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this));
        const QFontMetrics metrics(font());
        int widestWord = 0;
        for (const QString& word : whole_.split(QRegularExpression(QStringLiteral("\\s+"))))
            widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
        const int screenWidth = area().width();
        const int hard = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
        const int widest = std::max(120, std::min(hard, room().width()) - icon - margins);
        const int narrowest = std::min(widest, std::min(screenWidth / 2, 500) - icon - margins);
        const int width = std::clamp(widestWord, narrowest, widest);
        // A word wider than the label can be (a fingerprint at a large scale) would be cut
        // at its edge: it goes on over the next rows.
        const QString fitted = brokenLongWords(
            fittedMessageText(whole_, font(), width, budget, keepWhole_), font(), widest);
        if (fitted == text())
            return;
        setText(fitted);
        if (fitted != whole_ && detailedText().isEmpty())
            setDetailedText(whole_);
    }

    // No wider than the screen, and inside it: the box was placed before it took its size.
    void fitWidth() {
        const QSize r = room();
        if (fitting_ || r.isEmpty())
            return;
        fitting_ = true;
        if (width() > r.width()) {
            int h = height();
            if (layout() && layout()->hasHeightForWidth())
                h = std::max(h, layout()->totalHeightForWidth(r.width()));
            setFixedSize(r.width(), h);
        }
        const QMargins m = frameMargins(this);
        const QRect frame = geometry().marginsAdded(m);
        const QRect inside = fitIntoArea(frame, area());
        if (inside.topLeft() != frame.topLeft())
            move(inside.topLeft());
        fitting_ = false;
    }

    QString whole_;
    QStringList keepWhole_;
    bool fitting_ = false;
};

} // namespace

QMessageBox* makeFittedBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                           QWidget* parent, const QStringList& keepWhole) {
    auto* box = new FittedMessageBox(icon, caption, text, QMessageBox::NoButton, parent);
    box->keepWhole(keepWhole);
    return box;
}

void showNotice(QWidget* parent, const QString& text, const QString& caption) {
    FittedMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // texts can carry a server's words: never markup
    box.exec();
}

bool askYesNo(QWidget* parent, const QString& text, const QString& caption) {
    FittedMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                         parent);
    box.setTextFormat(Qt::PlainText);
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

// Finds the button by its role, because a button added with its own text has no standard button
// code to compare with.
QAbstractButton* connectButtonOf(QMessageBox* box) {
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole)
            return b;
    return nullptr;
}

} // namespace

// Certificate fields come from the server: a line break or other control character in them
// must not start a line of its own that reads like one of ours.
QString serverField(const std::string& value) {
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

QString certificateQuestionText(const net::CertificateInfo& info) {
    QString text;
    if (info.changed)
        text += QStringLiteral(
            "WARNING: The certificate of this server has changed since you chose to trust it. "
            "Someone may be intercepting the connection; connect only if you know why the "
            "server's certificate changed.\n\n");
    text += QStringLiteral("The server's certificate could not be verified: %1\n\n")
                .arg(serverField(info.problem));
    text += QStringLiteral("Server: %1:%2\n").arg(serverField(info.host)).arg(info.port);
    text += QStringLiteral("Subject: %1\n").arg(serverField(info.subject));
    text += QStringLiteral("Issuer: %1\n").arg(serverField(info.issuer));
    text += QStringLiteral("Valid from: %1\n").arg(serverField(info.notBefore));
    text += QStringLiteral("Valid until: %1\n").arg(serverField(info.notAfter));
    text += QStringLiteral("SHA-256 fingerprint: %1\n\n").arg(serverField(info.sha256));
    text += QStringLiteral("Connect to this server anyway?");
    return text;
}

QMessageBox* makeCertificateQuestion(QWidget* parent, const net::CertificateInfo& info) {
    auto* box = new FittedMessageBox(QMessageBox::Warning, QString::fromLatin1(kCertificateCaption),
                                     certificateQuestionText(info), QMessageBox::NoButton, parent);
    // Whatever the room, only the server's names may be shortened in the main text: the
    // warning, the problem, the dates, the fingerprint and the question stay whole.
    QStringList whole;
    for (const QString& line : box->text().split(u'\n'))
        if (!line.startsWith(QLatin1String("Subject: ")) &&
            !line.startsWith(QLatin1String("Issuer: ")))
            whole << line;
    box->keepWhole(whole);
    box->setTextFormat(Qt::PlainText); // the fields are the server's, never markup
    box->setTextInteractionFlags(Qt::TextSelectableByMouse); // the fingerprint can be copied
    box->addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setCheckBox(new QCheckBox(QString::fromLatin1(kAlwaysTrustText), box));
    return box;
}

bool askCertificateQuestion(QWidget* parent, const net::CertificateInfo& info, bool& remember) {
    std::unique_ptr<QMessageBox> box(makeCertificateQuestion(parent, info));
    box->exec();
    const bool connect = box->clickedButton() && box->clickedButton() == connectButtonOf(box.get());
    remember = connect && box->checkBox()->isChecked();
    return connect;
}

QMessageBox* openCertificateQuestion(QWidget* parent, const net::CertificateInfo& info,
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
