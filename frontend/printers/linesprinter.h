#pragma once

#include "reportprinter.h"

namespace verbmill {

// A line for a person about each file: its name, the count and the sizes, or why it was not
// processed; the file's encoding and any remark after them.
class LinesPrinter : public ReportPrinter {
public:
    explicit LinesPrinter(Language language)
        : m_language(language)
    {
    }
    QByteArray row(const ReportRow &row) override;

private:
    const Language m_language;
};

// The line of one row. The name is its native bytes, the rest in the system's encoding.
QByteArray LineOf(const ReportRow &row, Language language);

} // namespace verbmill
