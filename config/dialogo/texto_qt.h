// Texts between the system (Latin-1 in memory) and Qt. Every literal is
// Latin-1 (the build's execution character set), so fromLatin1 and toLatin1
// are the only conversions; a letter Latin-1 lacks becomes "?".
#pragma once

#include <QString>

#include <string>
#include <string_view>

inline QString Q(std::string_view latin1) {
  return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
}

inline std::string L(const QString& texto) { return texto.toLatin1().toStdString(); }
