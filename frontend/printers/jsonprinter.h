#pragma once

#include "reportprinter.h"

namespace verbmill {

// A JSON array of an object per file: name, sizeBefore, sizeAfter, count (null where there is
// none) and note. UTF-8; a byte of a name that is not UTF-8 is escaped as \udcXX.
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
