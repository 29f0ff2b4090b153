#include "linesprinter.h"

#include "problemtext.h"

namespace verbmill {

QByteArray LinesPrinter::row(const ReportRow &row)
{
    return LineOf(row, m_language);
}

QByteArray LineOf(const ReportRow &row, Language language)
{
    const QByteArray name = NameBytes(row.name);
    if (row.failed()) {
        return name + Say(language, ": не обработан: ", ": not processed: ").toLocal8Bit()
            + Describe(row.failure, language).toLocal8Bit() + '\n';
    }
    // The file's encoding and any remark, as the window's note column shows them.
    const QString note = NoteIn(row, language);
    return name
        + Say(language, ": замен %1, байт %2 -> %3", ": replacements %1, bytes %2 -> %3")
              .arg(row.replacements.value_or(0))
              .arg(QString::fromLatin1(CountBytes(row.sizeBefore)),
                  QString::fromLatin1(CountBytes(row.sizeAfter)))
              .toLocal8Bit()
        + (note.isEmpty() ? QByteArray() : ", " + note.toLocal8Bit()) + '\n';
}

} // namespace verbmill
