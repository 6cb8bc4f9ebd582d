#pragma once
// Texts between the control (bytes in std::string) and Qt (QString): Latin-1 both ways,
// so every byte is one QChar from U+0000 to U+00FF and a text taken from a signal goes back
// unchanged. A QChar above U+00FF has no byte and is sent as '?'.
#include <QString>
#include <string>

namespace tolvane::widgets {

inline QString FromBytes(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string ToBytes(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace tolvane::widgets
