#pragma once
// The Settings dialog: two tab pages over one set of controls (both pages' controls are
// children of the dialog and switching pages hides one group and shows the other). OK and the
// close box store the controls into the settings; Cancel and Escape discard them.
#include "core/app_settings.h"
#include "core/password_places.h"
#include "core/transfer_options.h"
#include <QDialog>
#include <mutex>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;

namespace tw::ui {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // settingsLock, when given, is held while the settings are changed (workers copy them).
    SettingsDialog(AppSettings& settings, std::mutex* settingsLock, QWidget* parent = nullptr);

    void showTabPage();
    void updateProxyFields();
    void storeSettings();
    void done(int result) override;

    QTabWidget* tabs() const { return tabs_; }
    // Where saved passwords are kept: shown from *place, stored into it with the settings.
    void setPasswordPlace(PasswordPlace* place);
    QComboBox* passwordChoice() const;
    // Simultaneous transfers and the limits: shown from *options, stored into it on OK.
    void setTransferOptions(TransferOptions* options);
    static constexpr int kSimultaneousControl = 1061;
    static constexpr int kDownloadLimitControl = 1063;
    static constexpr int kUploadLimitControl = 1065;

    static constexpr int kPasswordPlaceControl = 1051;

    static constexpr int kTabControl = 1028;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLineEdit* edit(int id) const;
    QCheckBox* check(int id) const;

    AppSettings& settings_;
    std::mutex* settingsLock_;
    PasswordPlace* passwordPlace_ = nullptr;
    TransferOptions* transferOptions_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    bool finishing_ = false;
    double scale_ = 1.0; // the page rectangles grow by it where the font needs more room
};

} // namespace tw::ui
