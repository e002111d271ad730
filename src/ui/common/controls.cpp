#include "ui/common/controls.h"

#include <QLineEdit>
#include <QPointer>
#include <QValidator>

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

    State validate(QString& input, int&) const override {
        if (edit_ && edit_->isModified()) {
            if (input.size() > maxChars_ && input.size() > before_.size())
                return Invalid;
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
