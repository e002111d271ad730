#include "ui/common/controls.h"

#include <QLineEdit>
#include <QPointer>
#include <QValidator>

#include <algorithm>

namespace tw::ui {

void setControlId(QWidget* control, int id) {
    control->setProperty(kControlIdProperty, id);
    control->setObjectName(controlObjectName(id));
}

int controlIdOf(const QObject* control) {
    if (!control)
        return 0;
    QVariant id = control->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

QString controlObjectName(int id) { return QStringLiteral("c%1").arg(id); }

QString accessibleNameFromCaption(const QString& caption) {
    QString name;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&')
                name += u'&', ++i;
            continue;
        }
        name += caption[i];
    }
    if (name.endsWith(u':'))
        name.chop(1);
    return name.trimmed();
}

namespace {

qsizetype nonDigits(const QString& text) {
    qsizetype n = 0;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            ++n;
    return n;
}

// Judges a typed change against the text the field held before it. Text set by the program
// (the field then reads as unmodified) is taken as it is and becomes the new reference.
class TypingLimitValidator : public QValidator {
public:
    TypingLimitValidator(QLineEdit* edit, int maxChars, bool digitsOnly)
        : QValidator(edit), edit_(edit), maxChars_(maxChars), digitsOnly_(digitsOnly),
          before_(edit->text()) {}

    State validate(QString& input, int& cursor) const override {
        if (edit_ && edit_->isModified()) {
            // No growth beyond the limit (or beyond an over-long text the program put in). Of
            // an insertion that does not fit (a paste), the part that fits stays: the inserted
            // text ends at the cursor.
            const qsizetype room = std::max<qsizetype>(maxChars_, before_.size());
            if (input.size() > room) {
                const qsizetype excess = input.size() - room;
                if (cursor < excess)
                    return Invalid;
                input.remove(cursor - excess, excess);
                cursor -= int(excess);
                if (input == before_)
                    return Invalid;
            }
            if (digitsOnly_ && nonDigits(input) > nonDigits(before_))
                return Invalid;
        }
        before_ = input;
        return Acceptable;
    }

private:
    QPointer<QLineEdit> edit_;
    int maxChars_;
    bool digitsOnly_;
    mutable QString before_;
};

} // namespace

void setTypingLimit(QLineEdit* edit, int maxChars, bool digitsOnly) {
    edit->setValidator(new TypingLimitValidator(edit, maxChars, digitsOnly));
}

} // namespace tw::ui
