/*
 * Builds a fixed-size box entirely in its constructor. Positions are given in dialog units and
 * converted to pixels with base units taken from the dialog's font, so the layout follows the
 * font. The parent passed to each control owns it and sets the origin of its coordinates.
 */
#include "ui/dialogs/about_dialog.h"

#include "ui/common/controls.h"
#include "ui/common/dialog_units.h"
#include "ui/common/icons.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace tw::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Tidewell"));
    setWindowIcon(resourceIcon(128));
    const DialogBaseUnits base = dialogBaseUnits(font());
    setFixedSize(dialogUnitsToPixels(base, QSize(218, 127)));

    auto* frame = new QGroupBox(this);
    frame->setGeometry(dialogUnitsToPixels(base, QRect(7, 7, 204, 90)));
    frame->setAccessibleName(QStringLiteral("About Tidewell"));

    auto* icon = new QLabel(frame);
    setControlId(icon, 128);
    icon->setPixmap(resourcePixmap(128, 32));
    icon->setGeometry(dialogUnitsToPixels(base, QRect(10, 16, 24, 24)));
    icon->setAccessibleName(QStringLiteral("Tidewell icon"));

    auto* line = new QLabel(QStringLiteral("Tidewell Version 1.0"), frame);
    line->setObjectName(QStringLiteral("versionLine"));
    // Relative to the frame, which itself sits at (7, 7): the line starts at (51, 29) in the
    // dialog, measured in dialog units.
    line->setGeometry(dialogUnitsToPixels(base, QRect(44, 22, 150, 10)));
    line->setAccessibleName(line->text());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    setControlId(ok, 1);
    // Enter presses this button.
    ok->setDefault(true);
    ok->setGeometry(dialogUnitsToPixels(base, QRect(84, 105, 50, 14)));
    ok->setAccessibleName(QStringLiteral("OK"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tw::ui
