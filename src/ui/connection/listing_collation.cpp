#include "ui/connection/listing_collation.h"

#include <QLocale>

namespace tw::ui::detail {

// The locale's collator, the root one when ICU has none for it; without either, names compare
// as bytes.
ThreadCollator::ThreadCollator() {
    static const std::string locale =
        QLocale().bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status)) {
        if (collator_)
            ucol_close(collator_);
        status = U_ZERO_ERROR;
        collator_ = ucol_open("", &status);
    }
    if (U_FAILURE(status)) {
        if (collator_)
            ucol_close(collator_);
        collator_ = nullptr;
        return;
    }
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
}

ThreadCollator::~ThreadCollator() {
    if (collator_)
        ucol_close(collator_);
}

ThreadCollator& ThreadCollator::local() {
    thread_local ThreadCollator collator;
    return collator;
}

} // namespace tw::ui::detail
