#pragma once

#include "language.h"
#include "nativename.h"
#include "verbmill/report.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The forms a run's report is printed in, each a printer of its own (linesprinter.h,
// tsvprinter.h, jsonprinter.h, diffprinter.h); a new form is one new printer.
namespace verbmill {

// One form of a run's report, made as the run goes: what comes before the first row, each row
// in plan order (with its file's changes when the job keeps them: ReportRow::changes), and what
// closes the report. Each call gives the bytes to print; where they go is the front end's
// choice.
class ReportPrinter {
public:
    virtual ~ReportPrinter() = default;
    virtual QByteArray begin() { return {}; }
    virtual QByteArray row(const ReportRow &row) = 0;
    virtual QByteArray end() { return {}; }
};

// What became of a row's file, as the machine-readable reports say it in a field of its own:
// replacements made (in a dry run: that would be; in an undo: the file put back), none made,
// left untouched by a rule (a binary file, a backup beside its file), or not processed.
enum class RowStatus { Replaced, Unchanged, Skipped, Failed };
inline constexpr RowStatus kRowStatuses[]
    = {RowStatus::Replaced, RowStatus::Unchanged, RowStatus::Skipped, RowStatus::Failed};
RowStatus StatusOf(const ReportRow &row);
// Its word in the reports: "replaced", "unchanged", "skipped", "failed". Scripts act on these:
// they stay as they are.
const char *StatusWord(RowStatus status);

// The fields of a row of the machine-readable reports, in their order: the TSV header's names
// and the JSON objects' keys alike. Scripts read them: they stay as they are.
inline constexpr const char *kReportKeys[]
    = {"name", "status", "size_before", "size_after", "count", "note"};

// A name as the report prints it: the native bytes.
QByteArray NameBytes(const NativePath &name);
// A count, or nothing where there is none.
QByteArray CountBytes(const std::optional<std::int64_t> &value);
// What the note column says of a row, in language.
QString NoteIn(const ReportRow &row, Language language);

} // namespace verbmill
