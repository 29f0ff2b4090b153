#include "clirun.h"

#include "problemtext.h"
#include "verbmill/textstage.h"

#include <cerrno>

namespace verbmill::cli {

namespace {

// What the text came to, with the row a report of it shows.
struct Filtered {
    QByteArray text;
    ReportRow row;
};

Filtered Rewrite(const QByteArray &input, const ReplaceJob &plan)
{
    // The file step's own stage, for a text that is no file.
    TextRewrite rewritten = RewriteText(input, plan);
    Filtered filtered {rewritten.replacements != 0 && rewritten.failure.isEmpty()
            ? std::move(rewritten.text)
            : input,
        {}};
    ReportRow &row = filtered.row;
    row.name = NativePath("-");
    row.sizeBefore = input.size();
    row.sizeAfter = filtered.text.size();
    row.replacements = rewritten.replacements;
    row.pairCounts = std::move(rewritten.pairCounts);
    row.encoding = rewritten.encoding;
    row.failure = std::move(rewritten.failure);
    row.note = std::move(rewritten.note);
    row.binary = rewritten.binary;
    if (row.failed())
        row.replacements = 0; // as a filter has always reported it

    return filtered;
}

} // namespace

int RunFilter(const CliOptions &options, const CliEnvironment &environment, QIODevice &input,
    QIODevice &out, QIODevice &err)
{
    const Language language = environment.language;
    const auto complain = [&err](const QString &message) {
        err.write(("verbmill-cli: " + message + '\n').toLocal8Bit());
    };
    ReplaceJob plan;
    QStringList warnings;
    QString error;
    // The plan's texts, options and encodings, as a run over files would have them.
    if (!BuildPlan(options, environment, plan, warnings, &error)) {
        complain(error);
        return kExitUsage;
    }
    const QByteArray text = input.readAll();
    const Filtered filtered = Rewrite(text, plan);
    // The text comes out whole: rewritten, or as it came when it could not be.
    if (out.write(filtered.text) != filtered.text.size()) {
        // The system's reason, worded as every other.
        const FileProblem reason = FileProblem::System(errno);
        complain(Say(language, "не удалось записать результат: %1", "cannot write the result: %1")
                     .arg(Describe(reason, language)));
        return kExitFileFailed;
    }
    const ReportRow &row = filtered.row;
    if (row.failed())
        complain(Describe(row.failure, language));
    // The report only when asked, on the error stream: the output is the text.
    if (options.report == ReportFormat::Tsv)
        err.write(TsvHeader() + TsvRow(row, language));
    else if (options.report == ReportFormat::Json)
        err.write("[\n" + JsonRow(row, language, !plan.pairs.empty()) + "\n]\n");
    return row.failed() ? kExitFileFailed : kExitSuccess;
}

} // namespace verbmill::cli
