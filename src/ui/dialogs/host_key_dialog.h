#pragma once
// The "Server Key" question about an SSH server's host key that is not on record: the host and
// port, the key type and its SHA256 fingerprint. "Connect" and "Cancel"; Cancel is the default
// and the Escape answer, so an automatic answer refuses. A key that differs from the one on
// record gets a warning first and shows both fingerprints; the default still refuses.
#include "net/host_key.h"
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace tw::ui {

inline constexpr const char* kHostKeyCaption = "Server Key";
inline constexpr const char* kAlwaysTrustKeyText = "Always trust this key for this server";

QString hostKeyQuestionText(const net::HostKeyInfo& info);
QMessageBox* makeHostKeyQuestion(QWidget* parent, const net::HostKeyInfo& info);
// Modal, for the UI thread when nobody waits on it.
net::HostKeyAnswer askHostKeyQuestion(QWidget* parent, const net::HostKeyInfo& info);
// Window-modal over `parent` and returns the shown box at once; `answered` runs once, when a
// button is pressed or the box goes unanswered (Cancel).
QMessageBox* openHostKeyQuestion(QWidget* parent, const net::HostKeyInfo& info,
                                 std::function<void(net::HostKeyAnswer)> answered);

} // namespace tw::ui
