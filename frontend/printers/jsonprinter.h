#pragma once

#include "reportprinter.h"

namespace verbmill {

// A JSON array of an object per file, its keys those of kReportKeys: name ({"text": ...}, or
// {"bytes": BASE64} for a name that is not UTF-8), status, size_before, size_after, count
// (null where there is none) and note. UTF-8.
class JsonPrinter : public ReportPrinter {
public:
    explicit JsonPrinter(Language language)
        : m_language(language)
    {
    }
    QByteArray begin() override;
    QByteArray row(const ReportRow &row) override;
    QByteArray end() override;

private:
    const Language m_language;
    bool m_first = true;
};

QByteArray JsonRow(const ReportRow &row, Language language = Language::Russian);

} // namespace verbmill
