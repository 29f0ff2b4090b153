#include "linesprinter.h"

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
            + InLanguage(row.failure, language).toLocal8Bit() + '\n';
    }
    // The file's encoding and any remark, as the window's note column shows them.
    const QString note = NoteIn(row, language);
    // The line's fixed words, cut where the numbers go, once per language: a run of many
    // files prints one line each.
    struct Pieces {
        QByteArray beforeCount, beforeSize, beforeNewSize;
    };
    static const auto piecesOf = [](Language in) {
        const QByteArray text
            = Say(in, ": замен %1, байт %2 -> %3", ": replacements %1, bytes %2 -> %3")
                  .toLocal8Bit();
        const qsizetype one = text.indexOf("%1");
        const qsizetype two = text.indexOf("%2");
        const qsizetype three = text.indexOf("%3");
        return Pieces {text.first(one), text.sliced(one + 2, two - one - 2),
            text.sliced(two + 2, three - two - 2)};
    };
    static const Pieces russian = piecesOf(Language::Russian);
    static const Pieces english = piecesOf(Language::English);
    const Pieces &pieces = language == Language::Russian ? russian : english;
    QByteArray line;
    line.reserve(name.size() + 64);
    line += name;
    line += pieces.beforeCount;
    line += QByteArray::number(row.replacements.value_or(0));
    line += pieces.beforeSize;
    line += CountBytes(row.sizeBefore);
    line += pieces.beforeNewSize;
    line += CountBytes(row.sizeAfter);
    if (!note.isEmpty())
        line += ", " + note.toLocal8Bit();
    line += '\n';
    return line;
}

} // namespace verbmill
