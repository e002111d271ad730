// The name prompt, the text reader and the about box.
#include "ui/common/controls.h"
#include "ui/common/message_box.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/name_prompt_dialog.h"
#include "ui/dialogs/text_reader_window.h"
#include "ui/dialogs/help_topics.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tw::ui;

namespace {

// Calls act on the dialog once its run has shown it.
template <typename Dialog>
void whenShown(Dialog& dialog, std::function<void()> act) {
    // A dialog's exec blocks its caller, so the checks have to run from a timer inside exec's own
    // event loop; whenShown is therefore called before exec. As a child of the dialog, the timer
    // is deleted with it.
    auto* timer = new QTimer(&dialog);
    timer->setInterval(10);
    // The function is copied into the connection, so a temporary lambda may be passed; what that
    // lambda captures by reference must still live until exec returns.
    QObject::connect(timer, &QTimer::timeout, &dialog, [timer, &dialog, act] {
        if (!dialog.isVisible())
            return;
        // Stopped before the call, since act may process events itself and another tick would run
        // it a second time.
        timer->stop();
        act();
    });
    timer->start();
}

// Makes the same edit twice, ended once by Return in the field and once by button 2, and expects
// different results from exec but the same text in the dialog's field.
TEST(NamePrompt, ShowsTheCallersFieldsAndReturnsTheTextEitherWay) {
    for (bool ok : {true, false}) {
        NamePromptDialog d;
        d.title = "Rename File";
        d.prompt = "Renaming a file...";
        d.text = "old name.txt";
        d.okCaption = "Rename";
        // The fields are filled in before exec because they are both input and output: the widgets
        // show them, and text is overwritten with what was typed.
        whenShown(d, [&] {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Rename File"));
            EXPECT_EQ(findControl<QLabel>(&d, 1014)->text(), QStringLiteral("Renaming a file..."));
            EXPECT_EQ(findControl<QPushButton>(&d, 1)->text(), QStringLiteral("Rename"));
            auto* edit = findControl<QLineEdit>(&d, 1005);
            EXPECT_EQ(edit->text(), QStringLiteral("old name.txt"));
            // The dialog's focus widget: whether the window is also active is the platform's
            // business and lags under load.
            EXPECT_EQ(d.focusWidget(), edit);
            // With everything selected, the typed keys replace the old name instead of being added
            // to it.
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("new"));
            if (ok)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                findControl<QPushButton>(&d, 2)->click();
        });
        EXPECT_EQ(d.exec(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(d.text, "new"); // the field's text also after Cancel
    }
}

TEST(NamePrompt, TypingStopsAt256AndEmptyOkIsAccepted) {
    NamePromptDialog d;
    d.title = "Make Directory";
    d.prompt = "Making a directory...";
    d.okCaption = "Make Dir";
    whenShown(d, [&] {
        auto* edit = findControl<QLineEdit>(&d, 1005);
        // Of the 300 typed characters the first 256 stay and the last 44 are dropped.
        QTest::keyClicks(edit, QString(300, u'd'));
        EXPECT_EQ(edit->text().size(), 256);
        // Clearing the field before button 1 is clicked shows that the dialog does not insist on a
        // name; the caller gets Accepted with an empty text and has to handle that itself.
        edit->clear();
        findControl<QPushButton>(&d, 1)->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_EQ(d.text, "");
    // The dialog lives on the stack, so its children can still be inspected after exec. Widgets
    // for which controlIdOf gives zero are passed over; a numbered control added later needs an
    // accessible name to pass here.
    for (QWidget* c : d.findChildren<QWidget*>())
        if (controlIdOf(c)) {
            EXPECT_FALSE(c->accessibleName().isEmpty()) << controlIdOf(c);
        }
}

TEST(TextReader, ShowsAFullBufferAndFillsTheWindowWhenResized) {
    // Exactly kMaxText characters with a single Z in the last place, so a cut one character early
    // or late would no longer end in Z.
    const std::string text = std::string(TextReaderWindow::kMaxText - 1, 'x') + "Z";
    TextReaderWindow reader;
    reader.title = "Reading: notes.txt";
    // The 16 characters past the limit must be dropped.
    reader.setText(text + "beyond the limit");
    whenShown(reader, [&] {
        EXPECT_TRUE(reader.ready);
        EXPECT_EQ(reader.windowTitle(), QStringLiteral("Reading: notes.txt"));
        QPlainTextEdit* field = reader.textField();
        EXPECT_EQ(field->toPlainText().size(), qsizetype(TextReaderWindow::kMaxText));
        EXPECT_TRUE(field->toPlainText().endsWith(u'Z'));
        EXPECT_TRUE(field->isReadOnly());
        // The first test reads what the font asks for, the second what the system really matched;
        // either one being fixed pitch is enough.
        EXPECT_TRUE(field->font().fixedPitch() || QFontInfo(field->font()).fixedPitch());
        // The cursor at position 0 means that a long text opens at its beginning.
        EXPECT_EQ(field->textCursor().position(), 0);
        reader.resize(700, 500);
        // Lets the new size reach the field before the geometries are compared.
        QApplication::processEvents();
        // The field starts at the window's corner and has its full size, so there is no margin and
        // no other widget beside it.
        EXPECT_EQ(field->geometry(), QRect(QPoint(0, 0), reader.size()));
        reader.showMaximized();
        QApplication::processEvents();
        EXPECT_EQ(field->geometry(), QRect(QPoint(0, 0), reader.size()));
        // The key goes to the text field, which must not swallow it. It is also what ends the exec
        // below; if the reader stayed open, the test would not get past that call.
        QTest::keyClick(field, Qt::Key_Escape);
    });
    reader.exec();
    EXPECT_FALSE(reader.isVisible());
}

// Here exec waits for the reader to close without making it modal: while it runs there is no
// active modal widget and the other window stays enabled.
TEST(TextReader, EnterClosesAndNoOtherWindowIsDisabled) {
    QWidget other;
    other.show();
    TextReaderWindow reader;
    reader.title = "Reading: a";
    reader.setText("line one\nline two\n");
    whenShown(reader, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(other.isEnabled());
        EXPECT_EQ(reader.textField()->toPlainText(), QStringLiteral("line one\nline two\n"));
        QTest::keyClick(reader.textField(), Qt::Key_Return);
    });
    reader.exec();
    EXPECT_FALSE(reader.isVisible());
}

// The call returns while the reader is still open, so no whenShown is needed and the window is
// looked up by its title among the top-level widgets.
TEST(TextReader, OpenWithoutWaitingReportsTheClose) {
    bool closed = false;
    // The callback writes to a local by reference, so the reader has to be closed before this test
    // returns.
    openTextReader("Reading: b", "text", [&] { closed = true; });
    QWidget* reader = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Reading: b"))
            reader = w;
    ASSERT_NE(reader, nullptr);
    reader->close();
    // Gives a report that comes through the event queue the chance to arrive before the check.
    QApplication::processEvents();
    EXPECT_TRUE(closed);
}

// The first round closes with button 1, the second with Escape; both must bring exec back with the
// dialog hidden.
TEST(About, ShowsTheVersionLineAndEndsWithOkOrEscape) {
    for (bool escape : {false, true}) {
        AboutDialog about;
        whenShown(about, [&] {
            EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tidewell"));
            auto* line = about.findChild<QLabel*>(QStringLiteral("versionLine"));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text(), QStringLiteral("Tidewell Version 1.0"));
            auto* icon = findControl<QLabel>(&about, 128);
            ASSERT_NE(icon, nullptr);
            EXPECT_FALSE(icon->pixmap().isNull());
            if (escape)
                QTest::keyClick(&about, Qt::Key_Escape);
            else
                findControl<QPushButton>(&about, 1)->click();
        });
        about.exec();
        EXPECT_FALSE(about.isVisible());
    }
}

TEST(Help, TheShippedPageShowsInOurViewer) {
    ASSERT_TRUE(helpPageAvailable());
    QString shown;
    // The viewer is created inside showHelpViewer, so there is no dialog to hand to whenShown;
    // this timer looks for the active modal widget instead.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* viewer = QApplication::activeModalWidget();
        if (!viewer)
            return;
        timer.stop();
        EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Tidewell Help"));
        // The text is copied out before the viewer closes. If the browser is not found, shown
        // stays empty and the checks below fail, but the viewer is still closed and the test goes
        // on.
        if (auto* browser = viewer->findChild<QTextBrowser*>(QStringLiteral("helpBrowser")))
            shown = browser->toPlainText();
        viewer->close();
    });
    // Started first, because showHelpViewer returns only after the viewer has been closed.
    timer.start();
    showHelpViewer(nullptr);
    EXPECT_TRUE(shown.contains(QStringLiteral("The site manager"))) << shown.toStdString();
    // It covers the connection window: its views, the queues and their options, uploads, drag
    // and drop, and the keys.
    for (const char* term :
         {"The connection window", "Normal", "Activity", "Recv Queue", "Send Queue", "Upload",
          "Hold Xfers", "Send Queue Priority", "Set Remote Upload Dir",
          "Forget Remote Upload Dir", "Drag and drop", "F5", "F2", "Delete", "Ctrl+A",
          "Backspace", "Alt+Up", "F1", "Ctrl+W", "Ctrl+Q", "Abort Transfer",
          "Disconnect From Site", "--help"})
        EXPECT_TRUE(shown.contains(QString::fromLatin1(term))) << term;
}

} // namespace

namespace tw::ui {
namespace {

// The text of a box too tall for its screen: cut where the rows are many, whole lines kept
// where asked, the start and the end kept; a text that fits is left as it is.
TEST(MessageText, FitsTheRoomItIsGiven) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    // The room is 12 text rows at a width of 300; the same font goes to the function and to the
    // measuring label, or the two heights could not be compared.
    const int width = 300, rows = 12, height = rows * metrics.lineSpacing();
    auto heightOf = [&](const QString& text) { // as a box's label shows it
        QLabel label(text);
        label.setFont(font);
        label.setWordWrap(true);
        return label.heightForWidth(width);
    };
    const QString shortText = QStringLiteral("Are you sure you want to delete the selected site?");
    EXPECT_EQ(fittedMessageText(shortText, font, width, height), shortText);

    QString fields;
    // Builds "OU=Unit number 0 of a long name, OU=Unit number 1 of a long name" and so on up to
    // number 59, one line that wraps over far more than 12 rows.
    for (int i = 0; i < 60; ++i)
        fields += QStringLiteral("%1OU=Unit number %2 of a long name").arg(i ? ", " : "").arg(i);
    const QString keep = QStringLiteral("SHA-256 fingerprint: AB:CD:EF");
    // A fitted text must still begin with first and end with last. In the second case the line in
    // keepWhole is also part of last, so a cut inside it would show.
    struct Case {
        const char* what;
        QString text;
        QStringList keepWhole;
        QString first, last;
    };
    QString manyLines;
    // With the closing line this makes 201 short lines, where whole lines have to go: the expected
    // end has the ellipsis on a row of its own.
    for (int i = 0; i < 200; ++i)
        manyLines += QStringLiteral("421-Line %1\n").arg(i);
    manyLines += QStringLiteral("421 Goodbye.");
    const Case cases[] = {
        {"one long line",
         QStringLiteral("Subject: ") + fields,
         {},
         "Subject: OU=Unit number 0 ",
         "number 59 of a long name"},
        {"long fields among short lines",
         QStringLiteral("Problem\nSubject: ") + fields + QStringLiteral("\nIssuer: ") + fields +
             QStringLiteral("\n") + keep + QStringLiteral("\nConnect?"),
         {keep},
         "Problem\nSubject: OU=Unit number 0",
         keep + "\nConnect?"},
        {"many short lines", manyLines, {}, "421-Line 0\n421-Line 1\n", "\n\u2026\n421 Goodbye."},
    };
    for (const Case& c : cases) {
        const QString fitted = fittedMessageText(c.text, font, width, height, c.keepWhole);
        EXPECT_LE(heightOf(fitted), height) << c.what;
        EXPECT_GT(heightOf(c.text), height) << c.what; // it was too tall
        EXPECT_TRUE(fitted.startsWith(c.first)) << c.what << ": " << fitted.toStdString();
        EXPECT_TRUE(fitted.endsWith(c.last)) << c.what << ": " << fitted.toStdString();
        // The ellipsis tells the reader that something was left out.
        EXPECT_TRUE(fitted.contains(u'\u2026')) << c.what;
    }
}

TEST(MessageText, AWordWiderThanTheBoxGoesOnOverRowsOfItsOwn) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    QString fingerprint;
    // Byte i is i * 7 as two hex digits, giving 00:07:0E and so on to D9 for i = 31: 32 bytes, 95
    // characters with the colons and no space to wrap at.
    for (int i = 0; i < 32; ++i)
        fingerprint += (i ? ":" : "") +
                       QStringLiteral("%1").arg(i * 7 % 256, 2, 16, QLatin1Char('0')).toUpper();
    const QString line = QStringLiteral("SHA-256 fingerprint: ") + fingerprint;
    // At a third of its own width the fingerprint needs at least three rows; with the "Connect?"
    // line that makes the four asked for below.
    const int width = metrics.horizontalAdvance(fingerprint) / 3;
    const QString broken = brokenLongWords(line + QStringLiteral("\nConnect?"), font, width);
    // Taking out the line breaks must give back the input, so breaking adds nothing else and loses
    // nothing. The copy is there because remove changes the string it is called on.
    EXPECT_EQ(QString(broken).remove(u'\n'), line + QStringLiteral("Connect?"));
    const QStringList rows = broken.split(u'\n');
    ASSERT_GE(rows.size(), 4);
    EXPECT_TRUE(rows.first().startsWith(QStringLiteral("SHA-256 fingerprint: ")));
    // Stops before the last row, which is "Connect?" and no part of the fingerprint.
    for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
        // "SHA-256 fingerprint: " is 21 characters long; on the first row only the piece of the
        // long word after it is held to the width.
        const QString piece = i == 0 ? rows[i].mid(21) : rows[i];
        EXPECT_LE(metrics.horizontalAdvance(piece), width) << i;
        // The last piece ends in D9 rather than a colon and is left out: with five rows, pieces 0
        // to 2 are checked and piece 3 is not.
        if (i + 2 < rows.size()) {
            EXPECT_TRUE(piece.endsWith(u':')) << piece.toStdString(); // broken after a colon
        }
    }
    // Words that fit stay as they are.
    EXPECT_EQ(brokenLongWords(QStringLiteral("Connect to this server anyway?"), font, width),
              QStringLiteral("Connect to this server anyway?"));
}

} // namespace
} // namespace tw::ui
