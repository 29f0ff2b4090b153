/*
 * Makes a report row's note: a failure stands alone, otherwise the encoding's label and the row's
 * own note are joined.
 */
#include "verbmill/report.h"

#include "verbmill/encoding.h"

#include <QStringList>

namespace verbmill {

QString NoteOf(const ReportRow &row)
{
    if (row.failed())
        return row.failure;
    QStringList parts;
    if (!row.encoding.isEmpty())
        parts << EncodingLabel(row.encoding);
    if (!row.note.isEmpty())
        parts << row.note;
    return parts.join(QStringLiteral("; "));
}

} // namespace verbmill
