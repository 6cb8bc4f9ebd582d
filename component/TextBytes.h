#pragma once
// Texts between the control (bytes in std::string) and Qt (QString). The host's texts go to
// the control as UTF-8, so nothing outside Latin-1 is lost; texts from the server come back
// as UTF-8 where they are valid UTF-8, else byte for byte as Latin-1, so every byte shows.
#include <QString>
#include <QStringDecoder>
#include <string>

namespace tolvane::widgets {

inline QString FromBytes(const std::string& bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(view);
    return utf8.hasError() ? QString::fromLatin1(view) : text;
}

inline std::string ToBytes(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace tolvane::widgets
