#pragma once

#include "reportprinter.h"

#include <optional>

namespace verbmill {

// Tab-separated values: a header, then a line per file (the fields of kReportKeys), a cell's
// tab, line break, carriage return and backslash escaped as \t, \n, \r and \\.
class TsvPrinter : public ReportPrinter {
public:
    // With a language, the report: its notes put in that language. Without, the cells of the
    // window's table as it shows them (no status: the table has no such column; the notes as
    // the run gave them), for a copy of its rows.
    explicit TsvPrinter(std::optional<Language> language)
        : m_language(language)
    {
    }
    QByteArray begin() override;
    QByteArray row(const ReportRow &row) override;

private:
    const std::optional<Language> m_language;
};

QByteArray TsvHeader();
// A row of the report, its note in language, as the lines give it.
QByteArray TsvRow(const ReportRow &row, Language language = Language::Russian);

} // namespace verbmill
