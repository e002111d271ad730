#pragma once
// Strings stay narrow (UTF-8 bytes) in the engine; widgets take QString.
#include <QString>
#include <string>

namespace tw::ui {

inline QString toQt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string fromQt(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A window title shown as given: the toolkit reads "[*]" as the modified-document mark and
// shows "[*][*]" as one "[*]".
inline QString literalTitle(const std::string& title) {
    return toQt(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace tw::ui
