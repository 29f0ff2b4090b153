#pragma once

#include "reportprinter.h"
#include "verbmill/changes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace verbmill {

// A unified diff (three lines of context) of what the replacements (in text order, as the
// engine's search gives them) make of text, lines split at CR LF, lone CR and lone LF as the
// run splits them; the lines a replacement runs over are shown changed as one. Empty when
// nothing would change. Each diff line ends in LF (a CR LF break is kept whole); a last line
// without a break is marked as diff marks it.
QByteArray UnifiedDiff(
    const QByteArray &name, QByteArrayView text, const std::vector<Replacement> &replacements);

// The unified diff of each changed file, named as the report names it, made from the bytes its
// step read and the replacements it made there: for a run with ReplaceJob::recordText. Nothing
// for a file that stays as it was or failed.
class DiffPrinter : public ReportPrinter {
public:
    QByteArray row(const ReportRow &row) override;
};

} // namespace verbmill
