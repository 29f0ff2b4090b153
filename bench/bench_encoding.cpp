// What deciding each file's encoding ("Авто") costs a run: the list run over 20,000 files of
// ~10 KB (a third of them holding the Cyrillic search text twice, as in bench_engine's part
// 2) with "Авто" against the same run with the encoding fixed, on identical fresh copies,
// alternating. Two corpora: Windows-1251 pages (half of them declaring their charset) and
// UTF-8 pages, where "Авто" reads each whole file to find it valid UTF-8, its worst case.
//
//   bench_encoding [--quick] [--dir PATH]

#include "benchsupport.h"
#include "verbmill/encoding.h"
#include "verbmill/run.h"
#include "textreplace.h"

#include <QStringEncoder>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

// The text in an encoding, through Qt's converter (the corpus is made once, so its speed
// does not matter).
std::string In(const char *encoding, const QString &text)
{
    QStringEncoder encoder(encoding);
    const QByteArray bytes = encoder.encode(text);
    return bytes.toStdString();
}

// A line of a Russian page, ~80 bytes in Windows-1251 (more in UTF-8).
QString RussianLine(long n, bool withNeedle)
{
    QString line = QStringLiteral("<p class=\"row%1\">Строка %2 ").arg(n % 97).arg(n)
        + (withNeedle ? QStringLiteral("с иголкой внутри") : QStringLiteral("простого текста"));
    const QString filler = QStringLiteral(" съешь же ещё этих мягких французских булок, да выпей");
    while (line.size() < 74)
        line += filler[line.size() % filler.size()];
    return line + QStringLiteral("</p>\n");
}

// 20,000 pages of ~10 KB in 20 folders, all in one encoding; every third holds the search
// text twice. Of the Windows-1251 pages every second declares its charset in a meta element,
// as old sites do.
std::vector<fs::path> MakeCorpus(const fs::path &root, int fileCount, const char *encoding)
{
    long n = 0;
    const bool utf8 = std::string(encoding) == "UTF-8";
    return WriteListCorpus(root, fileCount, [&](const ListPage &page) {
        QString text = !utf8 && page.index % 2 == 0
            ? QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=windows-1251\"></head>\n")
            : QStringLiteral("<html><head><title>Страница</title></head>\n");
        for (int l = 0; l < page.lineCount; ++l)
            text += RussianLine(n++, page.holds && (l == 7 || l == 90));
        return In(encoding, text);
    });
}

class CountingObserver : public RunObserver {
public:
    int rows = 0;
    int changed = 0;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        rows += row.failed() ? 0 : 1;
        changed += row.replacements.value_or(0) > 0 ? 1 : 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    fs::path work;
    const int status = Options("[--quick] [--dir PATH]")
                           .flag("--quick", quick)
                           .start(argc, argv, "verbmill-bench", work);
    if (status != 0)
        return status;
    const int fileCount = quick ? 2000 : 20000;
    const int reps = quick ? 1 : 7;
    std::printf("Corpus in %s%s\n", work.c_str(), quick ? " (quick)" : "");
    const fs::path copy = work / "copy";
    bool allRight = true;

    for (const char *encoding : {"windows-1251", "UTF-8"}) {
        const fs::path corpus = work / "corpus";
        fs::remove_all(corpus);
        const std::vector<fs::path> files = MakeCorpus(corpus, fileCount, encoding);
        const int holding = (fileCount + 2) / 3;

        // One run over a fresh copy; the rows that replaced something are counted, so that
        // a run that decided wrong shows.
        const auto runOnce = [&](const EncodingChoice &choice, int &rewritten) {
            FreshCopy(corpus, copy);
            ReplaceJob plan;
            for (const fs::path &rel : files)
                plan.files.push_back(copy / rel);
            plan.search = QStringLiteral("иголкой");
            plan.replacement = QStringLiteral("ниткой");
            plan.encoding = choice;
            CountingObserver observer;
            const auto start = Clock::now();
            const RunResult result = ExecuteRun(plan, observer, CancelFlag {});
            const double ms = MsSince(start);
            if (observer.rows != fileCount || !result.durabilityError.isEmpty())
                std::fprintf(stderr, "run failed: %d rows\n", observer.rows);
            rewritten = observer.changed;
            fs::remove_all(copy);
            return ms;
        };

        std::vector<double> perFile, fixed;
        int perFileRewritten = 0;
        int fixedRewritten = 0;
        for (int rep = 0; rep < reps; ++rep) {
            perFile.push_back(runOnce(EncodingChoice::Auto(), perFileRewritten));
            fixed.push_back(runOnce(EncodingChoice::Fixed(encoding), fixedRewritten));
        }
        // The decision alone, in memory, against the line replacement of the same bytes:
        // what "Авто" adds to the work a run does on each file's content anyway.
        std::vector<QByteArray> contents;
        for (const fs::path &rel : files) {
            std::ifstream in(corpus / rel, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            contents.push_back(QByteArray::fromStdString(bytes));
        }
        const EncodedTexts texts(QStringLiteral("иголкой"), QStringLiteral("ниткой"));
        const EncodedPair &pair = texts.in(CanonicalEncoding(encoding));
        std::vector<double> decideMs, replaceMs;
        long sink = 0;
        for (int rep = 0; rep < std::max(reps, 3); ++rep) {
            auto start = Clock::now();
            for (const QByteArray &content : contents)
                sink += DecideEncoding(content, EncodingChoice::Auto()).name.size();
            decideMs.push_back(MsSince(start));
            start = Clock::now();
            for (const QByteArray &content : contents) {
                NeverCancel hooks;
                int count = 0;
                RewrittenText rewritten;
                ReplaceInText(content, pair.search, pair.replacement, hooks, count, rewritten);
                sink += count;
            }
            replaceMs.push_back(MsSince(start));
        }

        const bool right = perFileRewritten == holding && fixedRewritten == holding;
        allRight = allRight && right;
        std::printf("List run over %d %s files of ~10 KB, %d of them rewritten (%d rounds "
                    "alternating, fresh copies, page cache written back before each; incl. "
                    "syncfs)\n",
            fileCount, encoding, holding, reps);
        std::printf("   encoding fixed                 median %8.1f ms   best %8.1f ms\n",
            Median(fixed), Best(fixed));
        std::printf("   \"Авто\": decided per file       median %8.1f ms   best %8.1f ms   "
                    "ratio %.3f (medians), %.3f (best)  (goal <= 1.10)\n",
            Median(perFile), Best(perFile), Median(perFile) / Median(fixed),
            Best(perFile) / Best(fixed));
        std::vector<double> paired;
        for (std::size_t i = 0; i < perFile.size(); ++i)
            paired.push_back(perFile[i] / fixed[i]);
        std::printf("   each round's \"Авто\" / fixed, median of the rounds            "
                    "ratio %.3f  (goal <= 1.10)\n",
            Median(paired));
        std::printf(
            "   in memory: the line replacement of every file    best %8.2f ms\n", Best(replaceMs));
        std::printf("   in memory: the decision for every file           best %8.2f ms   "
                    "ratio %.3f  (for information; sink %ld)\n",
            Best(decideMs), Best(decideMs) / Best(replaceMs), sink % 10);
        std::printf("   files rewritten: %d with \"Авто\", %d fixed, %d expected%s\n",
            perFileRewritten, fixedRewritten, holding, right ? "" : "  WRONG");
    }
    fs::remove_all(work);
    return allRight ? 0 : 1;
}
