#pragma once

#include "reportprinter.h"

namespace verbmill {

// A JSON array of an object per file, its keys those of kReportKeys: name ({"text": ...}, or
// {"bytes": BASE64} for a name that is not UTF-8), status, size_before, size_after, count
// (null where there is none) and note. UTF-8.
// In a run by a table, a last key "pairs": what each pair replaced in the file, as an object
// of the pairs that replaced anything, keyed by the pair's 1-based row ({"1": 3, "4": 1}; {}
// for a file without a replacement, null where count is null). Only those: a table of many
// thousand pairs would otherwise give every file a row of zeros as long.
class JsonPrinter : public ReportPrinter {
public:
    explicit JsonPrinter(Language language, bool table = false)
        : m_language(language)
        , m_table(table)
    {
    }
    QByteArray begin() override;
    QByteArray row(const ReportRow &row) override;
    QByteArray end() override;

private:
    const Language m_language;
    const bool m_table;
    bool m_first = true;
};

QByteArray JsonRow(const ReportRow &row, Language language = Language::Russian, bool table = false);

} // namespace verbmill
