#include "clirun.h"

#include "problemtext.h"

#include "verbmill/encoding.h"
#include "verbmill/limits.h"
#include "verbmill/search.h"

#include <algorithm>

namespace verbmill::cli {

namespace {

// What the text came to, with the row a report of it shows.
struct Filtered {
    QByteArray text;
    ReportRow row;
};

Filtered Rewrite(const QByteArray &input, const ReplaceJob &plan)
{
    Filtered filtered {input, {}};
    ReportRow &row = filtered.row;
    row.name = NativePath("-");
    row.sizeBefore = input.size();
    row.sizeAfter = input.size();
    row.replacements = 0;
    if (input.size() > kMaxFileSize) {
        row.failure = FileProblem::Of(ProblemKind::TooLarge);
        return filtered;
    }
    if (plan.skipBinary
        && QByteArrayView(input).first(std::min(input.size(), kBinaryProbeBytes)).contains('\0')) {
        row.binary = true;
        row.note = FileProblem::Of(ProblemKind::BinarySkipped);
        return filtered;
    }
    // The file step's choice of the texts' encoding, for a text that is no file.
    const EncodedTexts texts(plan.search, plan.replacement);
    const EncodedPair *pair = &texts.utf8();
    const ByteOrderMark mark = MarkOf(input);
    if (!texts.ascii() || plan.options.any()
        || (mark != ByteOrderMark::None && mark != ByteOrderMark::Utf8)) {
        const FileEncoding decided = DecideEncoding(input, plan.encoding);
        if (!decided.refusal.isEmpty()) {
            row.failure = decided.refusal;
            return filtered;
        }
        row.encoding = decided.name;
        if (!decided.name.isEmpty())
            pair = &texts.in(decided.name);
    }
    const QString label = EncodingLabel(row.encoding.isEmpty() ? QByteArray(kUtf8) : row.encoding);
    if (!pair->searchFits) {
        row.note = FileProblem::WithDetail(ProblemKind::SearchNotRepresentable, label);
        return filtered;
    }
    // The same search as the file step's, in the encoding decided for the text.
    JobSearch search(plan);
    std::vector<Replacement> replacements;
    FileProblem error;
    if (!search.replacementsIn(input, row.encoding, replacements, &error)) {
        row.failure = error;
        return filtered;
    }
    const int count = int(replacements.size());
    if (count != 0 && !pair->replacementFits) {
        row.failure = FileProblem::WithDetail(ProblemKind::ReplacementNotRepresentable, label);
        return filtered;
    }
    row.replacements = count;
    if (count != 0) {
        QByteArray text;
        qsizetype copied = 0;
        for (const Replacement &replacement : replacements) {
            text += QByteArrayView(input).sliced(copied, replacement.at - copied);
            text += replacement.with;
            copied = replacement.at + replacement.length;
        }
        text += QByteArrayView(input).sliced(copied);
        filtered.text = std::move(text);
        row.sizeAfter = filtered.text.size();
    }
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
        complain(Say(language, "не удалось записать результат: %1", "cannot write the result: %1")
                     .arg(out.errorString()));
        return kExitFileFailed;
    }
    const ReportRow &row = filtered.row;
    if (row.failed())
        complain(Describe(row.failure, language));
    // The report only when asked, on the error stream: the output is the text.
    if (options.report == ReportFormat::Tsv)
        err.write(TsvHeader() + TsvRow(row, language));
    else if (options.report == ReportFormat::Json)
        err.write("[\n" + JsonRow(row, language) + "\n]\n");
    return row.failed() ? kExitFileFailed : kExitSuccess;
}

} // namespace verbmill::cli
