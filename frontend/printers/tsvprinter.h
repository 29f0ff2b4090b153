#pragma once

#include "reportprinter.h"

#include <optional>

namespace verbmill {

// Tab-separated values: a header, then a line per file (name, sizes, count, note), a cell's
// tab, line break, carriage return and backslash escaped as \t, \n, \r and \\.
class TsvPrinter : public ReportPrinter {
public:
    // With a language the notes are put in it; without, they stay as the run gave them (as the
    // window shows them).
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
// The note in language, as the lines give it.
QByteArray TsvRow(const ReportRow &row, Language language = Language::Russian);

} // namespace verbmill
