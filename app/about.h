#pragma once

#include <QString>

// The maker's details shown by "О программе"; kept here so they change in one place.
namespace verbmill::about {

inline const QString MakerLine = QStringLiteral("Verbmill developers");
inline const QString ContactAddress = QStringLiteral("support@verbmill.example");
inline const QString WebAddress = QStringLiteral("http://www.verbmill.example/");

} // namespace verbmill::about
