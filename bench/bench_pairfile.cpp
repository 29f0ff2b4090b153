// The table file's reader (templates/pairfile.h) against a floor: the least any reader of the
// same file does, which is to cut it into lines at LF, each line at its tab, and make the two
// texts of each. The reader does that and checks every line on the way (no NUL, valid UTF-8,
// one tab, the escapes, an empty search text) and keeps each pair's line. Tables of 100,000
// and 1,000,000 link-like pairs (kMaxPairs), tab-separated and as CSV, one pair in 50 with an
// escaped tab. Goal: the reader within 2x of the floor, so that reading a table never weighs
// against compiling it.
//
//   bench_pairfile [--rounds N]

#include "benchsupport.h"
#include "pairfile.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace verbmill;
using namespace verbmill::bench;

namespace {

std::vector<TextPair> LinkPairs(int count)
{
    std::vector<TextPair> pairs;
    pairs.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString section = QString::number(i % 97);
        QString search = QStringLiteral("href=\"/old/section%1/page%2.htm\"").arg(section).arg(i);
        if (i % 50 == 0)
            search += u'\t';
        pairs.push_back(
            {search, QStringLiteral("href=\"/new/section%1/page-%2/\"").arg(section).arg(i)});
    }
    return pairs;
}

// The floor: lines at LF, the tab of each, the two texts made; no check, no escape.
std::size_t FloorRead(const QByteArray &bytes)
{
    std::vector<TextPair> pairs;
    pairs.reserve(std::size_t(bytes.count('\n')) + 1);
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    while (at < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)));
        if (!lineEnd)
            lineEnd = end;
        const char *tab = static_cast<const char *>(std::memchr(at, '\t', std::size_t(lineEnd - at)));
        if (tab) {
            pairs.push_back({QString::fromUtf8(at, qsizetype(tab - at)),
                QString::fromUtf8(tab + 1, qsizetype(lineEnd - tab - 1))});
        }
        at = lineEnd + 1;
    }
    return pairs.size();
}

std::size_t ReaderRead(const QByteArray &bytes, PairFileForm form)
{
    std::vector<TextPair> pairs;
    std::vector<std::int64_t> lines;
    FileProblem error;
    if (!ParsePairs(bytes, form, pairs, &error, &lines)) {
        std::fprintf(stderr, "the table was refused at line %lld\n", (long long)error.number);
        std::exit(1);
    }
    return pairs.size();
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
    }
    std::printf("The table file's reader against a floor that only cuts lines and tabs and makes "
                "the texts (goal: within 2x); %d rounds, medians\n\n",
        rounds);
    std::printf("%-10s %-5s %10s %10s %10s %8s\n", "pairs", "form", "MB", "floor ms", "reader ms",
        "ratio");
    bool met = true;
    for (const int count : {100'000, int(kMaxPairs)}) {
        const std::vector<TextPair> pairs = LinkPairs(count);
        const QByteArray tsv = FormatPairs(pairs, PairFileForm::Tsv);
        const QByteArray csv = FormatPairs(pairs, PairFileForm::Csv);
        for (const auto &[name, form, bytes] :
            {std::tuple("tsv", PairFileForm::Tsv, &tsv), {"csv", PairFileForm::Csv, &csv}}) {
            std::vector<double> floor;
            std::vector<double> reader;
            for (int round = 0; round < rounds; ++round) {
                // The floor reads the tab-separated bytes: the least a reader of either does.
                Clock::time_point start = Clock::now();
                const std::size_t floorPairs = FloorRead(tsv);
                floor.push_back(MsSince(start));
                start = Clock::now();
                const std::size_t read = ReaderRead(*bytes, form);
                reader.push_back(MsSince(start));
                if (read != pairs.size() || floorPairs != pairs.size()) {
                    std::fprintf(stderr, "%zu pairs read of %zu\n", read, pairs.size());
                    return 1;
                }
            }
            const double ratio = PairedRatio(reader, floor);
            met = met && ratio <= 2.0;
            std::printf("%-10d %-5s %10.1f %10.1f %10.1f %7.2fx\n", count, name,
                double(bytes->size()) / 1e6, Median(floor), Median(reader), ratio);
        }
    }
    std::printf("\n%s\n", met ? "goal met" : "goal NOT met");
    return 0;
}
