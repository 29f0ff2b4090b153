// The matcher of a table of pairs over bytes in memory, against the plain search of one pair:
// 1 pair, 10 pairs, 10,000 link-like pairs of which 1 % are in the text, 100,000 such pairs;
// the scan's speed, the table's compile time and memory. Beside it Vectorscan's literal matcher
// (Debian's libvectorscan-dev, where the bench was built with it) over the same bytes and
// pairs, its matches brought to the table's rule, and whether it finds what it should.
//
//   bench_pairmatch [--quick] [--corpus DIR] [--rounds N]
//
// The text is the files of DIR (by default the Rust toolchain's documentation, `rustc --print
// sysroot`/share/doc, when it is there: a real tree of HTML pages), read into one buffer up to
// 256 MB (32 MB with --quick); without it, pages made here.

#include "benchsupport.h"
#include "pairsearch.h"
#include "verbmill/matcher.h"

#ifdef VERBMILL_BENCH_VECTORSCAN
#include <hs/hs.h>
#endif

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace verbmill;
using namespace verbmill::bench;

namespace {

// The tree's files in name order, up to limit bytes.
QByteArray ReadTree(const fs::path &root, qsizetype limit, int &files)
{
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec))
            paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    QByteArray text;
    files = 0;
    for (const fs::path &path : paths) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (text.size() + qsizetype(bytes.size()) > limit)
            break;
        text.append(bytes.data(), qsizetype(bytes.size()));
        ++files;
    }
    return text;
}

// Pages of made-up links and words, when no tree is at hand.
QByteArray MadeText(qsizetype limit, int &files)
{
    QByteArray text;
    std::mt19937 random(7);
    files = 0;
    while (text.size() < limit) {
        ++files;
        text += "<html><head><title>Page " + QByteArray::number(files) + "</title></head><body>\n";
        for (int line = 0; line < 120; ++line) {
            text += "<p>Some words of line " + QByteArray::number(line)
                + " on a page, <a href=\"/docs/" + QByteArray::number(random() % 50000)
                + "/index.html\">a link</a> and more.</p>\n";
        }
        text += "</body></html>\n";
    }
    return text;
}

// The values of href="..." in the text, each once, in the order met.
std::vector<QByteArray> Links(const QByteArray &text, std::size_t most)
{
    std::vector<QByteArray> links;
    std::set<QByteArray> seen;
    qsizetype at = 0;
    while (links.size() < most) {
        at = text.indexOf("href=\"", at);
        if (at < 0)
            break;
        at += 6;
        const qsizetype end = text.indexOf('"', at);
        if (end < 0)
            break;
        const QByteArray link = text.mid(at, end - at);
        at = end;
        if (link.size() < 8 || link.contains('\n') || link.contains('\r')
            || !seen.insert(link).second)
            continue;
        links.push_back(link);
    }
    return links;
}

struct Table {
    const char *name;
    std::vector<QByteArray> searches;
    std::vector<QByteArray> replacements;
};

// count link-like pairs, present of them links of the text, the others links of the same
// shape that the text has nowhere.
Table LinkTable(
    const char *name, const std::vector<QByteArray> &links, std::size_t count, std::size_t present)
{
    Table table {name, {}, {}};
    for (std::size_t k = 0; k < count; ++k) {
        QByteArray search;
        if (k % (count / present) == 0 && k / (count / present) < links.size())
            search = links[k / (count / present)];
        else
            search = links[k % links.size()] + "?old=" + QByteArray::number(qulonglong(k));
        table.searches.push_back(search);
        table.replacements.push_back("/new/" + QByteArray::number(qulonglong(k)) + ".html");
    }
    return table;
}

struct Scan {
    double ms = 0;
    long matches = 0;
};

// Every match through the whole text, as the run's rewrite asks for them.
template<class AnyMatcher> Scan ScanAll(AnyMatcher &matcher, QByteArrayView text)
{
    Scan scan;
    const auto start = Clock::now();
    qsizetype from = 0;
    MatchSpan match;
    const qsizetype last = text.size() - 1;
    while (from <= last
        && matcher.find(text, from, last, false, match, nullptr) == FindOutcome::Found) {
        ++scan.matches;
        from = match.end;
    }
    scan.ms = MsSince(start);
    return scan;
}

#ifdef VERBMILL_BENCH_VECTORSCAN
struct HsMatch {
    unsigned long long from;
    unsigned long long to;
    unsigned id;
};

int OnMatch(unsigned id, unsigned long long from, unsigned long long to, unsigned, void *context)
{
    static_cast<std::vector<HsMatch> *>(context)->push_back({from, to, id});
    return 0;
}

// Vectorscan's scan of the whole text, its matches then brought to the table's rule (leftmost,
// then longest, none inside another).
struct Vectorscan {
    hs_database_t *database = nullptr;
    hs_scratch_t *scratch = nullptr;
    double compileMs = 0;
    std::size_t bytes = 0;
    bool made = false;

    explicit Vectorscan(const Table &table, bool caseless)
    {
        std::vector<const char *> expressions;
        std::vector<std::size_t> lengths;
        std::vector<unsigned> flags;
        std::vector<unsigned> ids;
        for (std::size_t k = 0; k < table.searches.size(); ++k) {
            expressions.push_back(table.searches[k].constData());
            lengths.push_back(std::size_t(table.searches[k].size()));
            flags.push_back(HS_FLAG_SOM_LEFTMOST | (caseless ? HS_FLAG_CASELESS : 0));
            ids.push_back(unsigned(k));
        }
        hs_compile_error_t *error = nullptr;
        const auto start = Clock::now();
        if (hs_compile_lit_multi(expressions.data(), flags.data(), ids.data(), lengths.data(),
                unsigned(expressions.size()), HS_MODE_BLOCK, nullptr, &database, &error)
            != HS_SUCCESS) {
            std::fprintf(stderr, "Vectorscan: %s\n", error ? error->message : "?");
            hs_free_compile_error(error);
            return;
        }
        compileMs = MsSince(start);
        if (hs_alloc_scratch(database, &scratch) != HS_SUCCESS)
            return;
        std::size_t databaseBytes = 0;
        std::size_t scratchBytes = 0;
        hs_database_size(database, &databaseBytes);
        hs_scratch_size(scratch, &scratchBytes);
        bytes = databaseBytes + scratchBytes;
        made = true;
    }
    ~Vectorscan()
    {
        hs_free_scratch(scratch);
        hs_free_database(database);
    }

    Scan scan(QByteArrayView text) const
    {
        Scan result;
        std::vector<HsMatch> found;
        const auto start = Clock::now();
        // Vectorscan takes at most 4 GB in one block; the bench's text is smaller.
        hs_scan(database, text.data(), unsigned(text.size()), 0, scratch, OnMatch, &found);
        std::sort(found.begin(), found.end(), [](const HsMatch &a, const HsMatch &b) {
            return a.from != b.from ? a.from < b.from : a.to > b.to;
        });
        unsigned long long covered = 0;
        for (const HsMatch &m : found) {
            if (m.from < covered)
                continue;
            ++result.matches;
            covered = m.to;
        }
        result.ms = MsSince(start);
        return result;
    }
};

// Whether Vectorscan finds both places of a in "bA bab abb" after 64 bytes of s, with the
// pairs a and xa: Debian's 5.4.9 on an AVX-512 machine finds neither (it finds them after 56).
bool VectorscanFindsKnownCase()
{
    const Table table {"known case", {"a", "xa"}, {"1", "2"}};
    const Vectorscan hs(table, false);
    return hs.made && hs.scan(QByteArray(64, 's') + "bA bab abb").matches == 2;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string corpus;
    int rounds = 5;
    fs::path work;
    const int status = Options("[--quick] [--corpus DIR] [--rounds N] [--dir PATH]")
                           .flag("--quick", quick)
                           .text("--corpus", corpus)
                           .number("--rounds", rounds, 1)
                           .start(argc, argv, "verbmill-bench", work);
    if (status != 0)
        return status;
    fs::remove_all(work);
    const qsizetype limit = quick ? 32 << 20 : 256 << 20;
    if (corpus.empty())
        corpus = ToolchainDocs().string();
    int files = 0;
    QByteArray text;
    std::error_code ec;
    if (!corpus.empty() && fs::is_directory(corpus, ec)) {
        text = ReadTree(corpus, limit, files);
        std::printf("Text: %d files of %s, %.1f MB in one buffer\n", files, corpus.c_str(),
            double(text.size()) / (1 << 20));
    } else {
        text = MadeText(limit, files);
        std::printf("Text: %d pages made here (no tree found), %.1f MB\n", files,
            double(text.size()) / (1 << 20));
    }
    const double mb = double(text.size()) / (1 << 20);
    const std::vector<QByteArray> links = Links(text, 2000);
    if (links.size() < 1000) {
        std::fprintf(stderr, "the text holds only %zu links\n", links.size());
        return 1;
    }

    // One pair: a link the text holds; ten: ten such links.
    Table one {"1 pair", {links[10]}, {"/new/one.html"}};
    Table ten {"10 pairs", {}, {}};
    for (int k = 0; k < 10; ++k) {
        ten.searches.push_back(links[std::size_t(10 + 97 * k)]);
        ten.replacements.push_back("/new/" + QByteArray::number(k) + ".html");
    }
    std::vector<Table> tables;
    tables.push_back(one);
    tables.push_back(ten);
    tables.push_back(LinkTable("10,000 pairs, 1 % in the text", links, 10'000, 100));
    tables.push_back(LinkTable("100,000 pairs, 1 % in the text", links, 100'000, 1000));

    std::printf("Median of %d rounds; MB/s of the text searched. The floor: the plain search "
                "(LiteralMatcher) for the one pair.\n",
        rounds);
    std::vector<double> floorMs;
    long floorMatches = 0;
    for (int r = 0; r < rounds; ++r) {
        LiteralMatcher literal(one.searches[0], one.replacements[0]);
        const Scan s = ScanAll(literal, text);
        floorMs.push_back(s.ms);
        floorMatches = s.matches;
    }
    const double floor = Median(floorMs);
    std::printf("  %-34s %9.1f ms %8.0f MB/s %9ld matches\n", "floor: LiteralMatcher, 1 pair",
        floor, mb / floor * 1000, floorMatches);
    struct Mode {
        const char *name;
        SearchOptions options;
    };
    const Mode modes[] = {
        {"Exact bytes", {}},
        {"Ignore case (UTF-8: each character by its folded case)", {true, false, false}},
        {"Whole words", {false, true, false}},
    };
#ifdef VERBMILL_BENCH_VECTORSCAN
    const bool hsRight = VectorscanFindsKnownCase();
#endif
    for (const Mode &mode : modes) {
        std::printf("%s\n", mode.name);
        for (const Table &table : tables) {
            const std::vector<bool> searchable(table.searches.size(), true);
            const auto compileStart = Clock::now();
            const auto compiled = CompiledPairs::Compile(
                table.searches, table.replacements, searchable, mode.options, nullptr, nullptr);
            const double compileMs = MsSince(compileStart);
            if (!compiled) {
                std::fprintf(stderr, "%s: not compiled\n", table.name);
                return 1;
            }
            std::vector<double> ms;
            long matches = 0;
            for (int r = 0; r < rounds; ++r) {
                const auto matcher = compiled->matcher();
                const Scan s = ScanAll(*matcher, text);
                ms.push_back(s.ms);
                matches = s.matches;
            }
            const double scan = Median(ms);
            std::printf("  %-31s %-10s %8.1f ms %7.0f MB/s %7ld matches %6.2f x floor  "
                        "compile %7.1f ms %6.1f MB\n",
                table.name, "table", scan, mb / scan * 1000, matches, scan / floor, compileMs,
                double(compiled->memoryBytes()) / (1 << 20));
#ifdef VERBMILL_BENCH_VECTORSCAN
            // Its caseless is ASCII's alone: the same pairs, for its speed.
            if (mode.options.wholeWord)
                continue;
            const Vectorscan hs(table, mode.options.ignoreCase);
            if (!hs.made)
                continue;
            std::vector<double> hsMs;
            long hsMatches = 0;
            for (int r = 0; r < rounds; ++r) {
                const Scan s = hs.scan(text);
                hsMs.push_back(s.ms);
                hsMatches = s.matches;
            }
            const double hsScan = Median(hsMs);
            std::printf("  %-31s %-10s %8.1f ms %7.0f MB/s %7ld matches %6.2f x floor  "
                        "compile %7.1f ms %6.1f MB%s\n",
                "", "Vectorscan", hsScan, mb / hsScan * 1000, hsMatches, hsScan / floor,
                hs.compileMs, double(hs.bytes) / (1 << 20),
                hsMatches == matches ? "" : "  OTHER MATCHES");
#endif
        }
    }
    // A run takes a matcher per file: the same text as pages of 10 KB, each with a matcher of
    // its own, exact bytes.
    {
        constexpr qsizetype kPage = 10 * 1024;
        std::printf("Pages of 10 KB, a fresh matcher for each (as a file step takes one), exact "
                    "bytes; the floor: LiteralMatcher the same way\n");
        const auto pages = [&](auto makeMatcher) {
            std::vector<double> ms;
            long matches = 0;
            for (int r = 0; r < rounds; ++r) {
                matches = 0;
                const auto start = Clock::now();
                for (qsizetype at = 0; at < text.size(); at += kPage) {
                    auto matcher = makeMatcher();
                    const QByteArrayView page
                        = QByteArrayView(text).sliced(at, std::min(kPage, text.size() - at));
                    matches += ScanAll(*matcher, page).matches;
                }
                ms.push_back(MsSince(start));
            }
            return Scan {Median(ms), matches};
        };
        const Scan pageFloor = pages(
            [&] { return std::make_unique<LiteralMatcher>(one.searches[0], one.replacements[0]); });
        std::printf("  %-42s %8.1f ms %7.0f MB/s %7ld matches\n", "floor: LiteralMatcher, 1 pair",
            pageFloor.ms, mb / pageFloor.ms * 1000, pageFloor.matches);
        for (const Table &table : tables) {
            const auto compiled = CompiledPairs::Compile(table.searches, table.replacements,
                std::vector<bool>(table.searches.size(), true), {}, nullptr, nullptr);
            const Scan s = pages([&] { return compiled->matcher(); });
            std::printf("  %-31s %-10s %8.1f ms %7.0f MB/s %7ld matches %6.2f x floor\n",
                table.name, "table", s.ms, mb / s.ms * 1000, s.matches, s.ms / pageFloor.ms);
        }
    }
#ifdef VERBMILL_BENCH_VECTORSCAN
    std::printf("Vectorscan finds both a in \"bA bab abb\" after 64 bytes of s (pairs a, xa): %s\n",
        hsRight ? "yes" : "NO, it misses them");
#endif
    std::printf("Aims at this level: 10 pairs near the floor, 10,000 pairs <= 1.5 x the floor (the "
                "goal of 1.5 x is a whole run's, bench_pairs). Goal: the table of 100,000 pairs "
                "under 200 MB.\n");
    return 0;
}
