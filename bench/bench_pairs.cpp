// A run by a table of pairs against the same run with one pair, with ten pairs, and against
// perl -pi with a hash and one alternation of the same pairs; sed -f with one s///g line per
// pair as the slow anchor, on a sample of the files and time-boxed. Over a real tree: the Rust
// toolchain's documentation (its HTML pages, ~48,600 files, ~570 MB), or a generated tree of
// 50,000 pages. See bench/README.md, "A table of pairs".

#include "benchsupport.h"

#include "pairtexts.h"
#include "textreplace.h"
#include "textstage.h"
#include "verbmill/pairs.h"
#include "verbmill/run.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

using namespace verbmill;
using namespace verbmill::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kTablePairs = 10'000;
constexpr int kPresentPairs = 100; // 1 % of the table is in the tree
constexpr int kSmallTable = 10;

std::string ReadWhole(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string Uptime()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

// A generated site where no documentation tree is at hand: pages of text and links to
// addresses of a pool, most of them in a few pages.
void GenerateTree(const fs::path &root, int pages)
{
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    long n = 0;
    for (int page = 0; page < pages; ++page) {
        const fs::path file
            = root / ("s" + std::to_string(page / 500)) / ("page" + std::to_string(page) + ".html");
        fs::create_directories(file.parent_path());
        std::string text = "<html><body>\n";
        for (int line = 0; line < 100; ++line) {
            if (line % 5 == 0) {
                const std::uint64_t link = next() % (pages * 4ull);
                text += "<a href=\"https://site.example.org/section" + std::to_string(link % 97)
                    + "/item" + std::to_string(link) + ".html\">link</a>\n";
            } else {
                text += Line(n++, false);
            }
        }
        text += "</body></html>\n";
        WriteWhole(file, text);
    }
}

// The tree's pages, in the order a walk of sorted folders gives.
std::vector<fs::path> PagesOf(const fs::path &root)
{
    std::vector<fs::path> pages;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".html")
            pages.push_back(fs::relative(entry.path(), root));
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

bool PlainAddress(const std::string &address)
{
    return address.size() >= 16 && std::all_of(address.begin(), address.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '/' || c == ':' || c == '-' || c == '_';
    });
}

struct Tables {
    std::vector<TextPair> one; // a present address
    std::vector<TextPair> ten; // it and nine absent ones
    std::vector<TextPair> large; // kPresentPairs present ones among absent ones
    std::size_t presentFiles = 0; // the pages holding one of the large table's present ones
    std::size_t oneFiles = 0;
};

// The absolute addresses of the links, each with the pages it is in; the present pairs are
// taken from addresses in a few pages that start no other address (so that the pages they
// change are the pages they are in), the one pair from one in about as many pages as those.
Tables MakeTables(const fs::path &root, const std::vector<fs::path> &pages)
{
    // Each address's last page and number of pages, and the first few of its pages.
    struct Seen {
        std::size_t last = 0;
        std::size_t count = 0;
        std::vector<std::size_t> first;
    };
    std::map<std::string, Seen> seen;
    const std::string mark = "href=\"http";
    for (std::size_t at = 0; at < pages.size(); ++at) {
        const std::string text = ReadWhole(root / pages[at]);
        for (std::size_t found = text.find(mark); found != std::string::npos;
             found = text.find(mark, found + 1)) {
            const std::size_t begin = found + 6;
            const std::size_t end = text.find('"', begin);
            if (end == std::string::npos)
                break;
            const std::string address = text.substr(begin, end - begin);
            if (!PlainAddress(address))
                continue;
            Seen &entry = seen[address];
            if (entry.count == 0 || entry.last != at) {
                entry.last = at;
                ++entry.count;
                if (entry.first.size() < 5)
                    entry.first.push_back(at);
            }
        }
    }
    std::vector<std::pair<std::string, std::size_t>> alone; // starting no other address
    for (auto it = seen.begin(); it != seen.end(); ++it) {
        const auto following = std::next(it);
        if (following != seen.end()
            && following->first.compare(0, it->first.size(), it->first) == 0)
            continue;
        alone.emplace_back(it->first, it->second.count);
    }
    Tables tables;
    std::vector<std::pair<std::string, std::size_t>> rare;
    for (const auto &candidate : alone)
        if (candidate.second <= 5)
            rare.push_back(candidate);
    std::set<std::string> present;
    std::set<std::size_t> presentPages;
    const std::size_t step = std::max<std::size_t>(1, rare.size() / kPresentPairs);
    for (std::size_t at = 0; at < rare.size() && present.size() < std::size_t(kPresentPairs);
         at += step) {
        present.insert(rare[at].first);
        const std::vector<std::size_t> &in = seen[rare[at].first].first;
        presentPages.insert(in.begin(), in.end());
    }
    tables.presentFiles = presentPages.size();
    // The one pair: the address alone in the number of pages closest to those.
    std::pair<std::string, std::size_t> one {std::string(), 0};
    for (const auto &candidate : alone) {
        if (present.count(candidate.first))
            continue;
        const auto distance = [&](std::size_t files) {
            return files > tables.presentFiles ? files - tables.presentFiles
                                               : tables.presentFiles - files;
        };
        if (one.first.empty() || distance(candidate.second) < distance(one.second))
            one = candidate;
    }
    tables.oneFiles = one.second;
    const auto moved = [](const std::string &address, int n) {
        return QStringLiteral("https://moved.example.org/%1/%2")
            .arg(n)
            .arg(QString::fromStdString(address.substr(address.rfind('/') + 1)));
    };
    tables.one.push_back({QString::fromStdString(one.first), moved(one.first, 0)});
    // Absent addresses shaped as the tree's own: the same hosts and paths, pages that are not.
    std::vector<std::string> shapes;
    for (std::size_t at = 0; at < alone.size(); at += std::max<std::size_t>(1, alone.size() / 50))
        shapes.push_back(alone[at].first.substr(0, alone[at].first.rfind('/') + 1));
    const auto absent = [&](int n) {
        return QString::fromStdString(shapes[std::size_t(n) % shapes.size()])
            + QStringLiteral("old-page-%1.html").arg(n);
    };
    tables.ten = tables.one;
    for (int n = 1; n < kSmallTable; ++n)
        tables.ten.push_back({absent(n), QStringLiteral("https://moved.example.org/%1").arg(n)});
    int n = 0;
    auto next = present.begin();
    // The present ones spread through the table.
    const int every = kTablePairs / kPresentPairs;
    for (int row = 0; row < kTablePairs; ++row) {
        if (row % every == every / 2 && next != present.end()) {
            tables.large.push_back({QString::fromStdString(*next), moved(*next, row)});
            ++next;
        } else {
            tables.large.push_back({absent(kSmallTable + n++),
                QStringLiteral("https://moved.example.org/%1").arg(row)});
        }
    }
    return tables;
}

class ChangedRows : public RunObserver {
public:
    std::size_t rows = 0;
    bool allRight = true;
    std::set<std::size_t> changed;
    long replacements = 0;
    void fileFinished(const ReportRow &row, const RunCounters &) override
    {
        allRight = allRight && !row.failed() && row.index == rows;
        ++rows;
        if (row.replacements.value_or(0) > 0) {
            changed.insert(row.index);
            replacements += *row.replacements;
        }
    }
};

struct EngineRun {
    double ms = 0;
    std::set<std::size_t> changed;
    long replacements = 0;
    bool ok = false;
};

EngineRun RunEngine(const fs::path &copy, const std::vector<fs::path> &pages,
    const std::vector<TextPair> &pairs, bool asTable)
{
    ReplaceJob job;
    job.files.reserve(pages.size());
    for (const fs::path &page : pages)
        job.files.push_back(copy / page);
    if (asTable) {
        job.pairs = pairs;
    } else {
        job.search = pairs.front().search;
        job.replacement = pairs.front().replacement;
    }
    ChangedRows observer;
    const auto start = Clock::now();
    const RunResult result = ExecuteRun(job, observer, CancelFlag {});
    EngineRun run;
    run.ms = MsSince(start);
    run.ok = observer.allRight && observer.rows == pages.size() && result.failure.isEmpty()
        && result.durabilityError.isEmpty();
    if (!run.ok)
        std::fprintf(stderr, "engine run failed: %zu rows, %s\n", observer.rows,
            qPrintable(result.failure.detail));
    run.changed = std::move(observer.changed);
    run.replacements = observer.replacements;
    return run;
}

// The search and rewrite alone, in memory on one thread, page after page: what the runs'
// figures hold of the matcher, without the reads, the writes and the workers.
struct InMemory {
    double compileMs = 0;
    double searchMs = 0;
    long replacements = 0;
};

InMemory SearchInMemory(
    const std::vector<QByteArray> &contents, const std::vector<TextPair> &pairs, const char *engine)
{
    InMemory figures;
    RewrittenText rewritten;
    NeverCancel hooks;
    if (!engine) {
        const QByteArray search = pairs.front().search.toUtf8();
        const QByteArray replacement = pairs.front().replacement.toUtf8();
        const auto start = Clock::now();
        for (const QByteArray &content : contents) {
            LiteralMatcher matcher(search, replacement);
            int count = 0;
            rewritten.clear();
            ReplaceMatches(content, matcher, hooks, count, rewritten, nullptr);
            figures.replacements += count;
        }
        figures.searchMs = MsSince(start);
        return figures;
    }
    PairTexts texts(pairs, {});
    const auto compiling = Clock::now();
    TextChoice chosen;
    chosen.table = &texts.in(QByteArray());
    figures.compileMs = MsSince(compiling);
    PairMatchers matchers;
    std::vector<PairCount> counts;
    FileProblem failure;
    FileProblem note;
    const auto start = Clock::now();
    for (const QByteArray &content : contents) {
        int count = 0;
        rewritten.clear();
        RewriteByTable(content, chosen, hooks, count, counts, rewritten, failure, note, &matchers);
        figures.replacements += count;
    }
    figures.searchMs = MsSince(start);
    return figures;
}

void WritePairs(const fs::path &file, const std::vector<TextPair> &pairs)
{
    std::string text;
    for (const TextPair &pair : pairs)
        text += pair.search.toStdString() + '\t' + pair.replacement.toStdString() + '\n';
    WriteWhole(file, text);
}

// perl -pi over the pages: a hash of the pairs and one alternation, longest first, so that at
// each place the longest search text wins, as in the table's run. As a user would write it
// (plain), perl takes the alternation of 10,000 texts branch by branch: past 65,535 nodes it
// gives up its trie of literals (BRANCHJ), and 1.4 MB take a minute. Factored by common
// prefixes (as Regexp::Assemble would make it), the same alternation is one pass of a trie.
void WritePerlScript(const fs::path &script, bool factored)
{
    std::string text = "BEGIN {\n"
                       "  open my $f, '<', $ENV{VERBMILL_PAIRS} or die \"pairs: $!\";\n"
                       "  while (<$f>) { chomp; my ($s, $r) = split /\\t/, $_, 2; $h{$s} = $r; }\n";
    if (factored) {
        text += "  my %trie;\n"
                "  for my $s (keys %h) {\n"
                "    my $n = \\%trie;\n"
                "    $n = ($n->{$_} //= {}) for split //, $s;\n"
                "    $n->{''} = 1;\n"
                "  }\n"
                "  sub alternation {\n"
                "    my ($n) = @_;\n"
                "    my @next = map { quotemeta($_) . alternation($n->{$_}) }\n"
                "      sort grep { $_ ne '' } keys %$n;\n"
                "    return '' unless @next;\n"
                "    my $body = @next == 1 ? $next[0] : '(?:' . join('|', @next) . ')';\n"
                "    return exists $n->{''} ? \"(?:$body)?\" : $body;\n"
                "  }\n"
                "  my $alt = alternation(\\%trie);\n";
    } else {
        text += "  my $alt = join '|', map { quotemeta } sort { length($b) <=> length($a) } keys "
                "%h;\n";
    }
    text += "  $re = qr/($alt)/;\n"
            "}\n"
            "s/$re/$h{$1}/g;\n";
    WriteWhole(script, text);
}

// sed -f: one s###g line per pair, each applied to every line after the ones before it.
void WriteSedScript(const fs::path &script, const std::vector<TextPair> &pairs)
{
    std::string text;
    for (const TextPair &pair : pairs) {
        std::string search;
        for (const char c : pair.search.toStdString()) {
            if (std::string("\\.*[]^$#").find(c) != std::string::npos)
                search += '\\';
            search += c;
        }
        std::string replacement;
        for (const char c : pair.replacement.toStdString()) {
            if (c == '\\' || c == '&' || c == '#')
                replacement += '\\';
            replacement += c;
        }
        text += "s#" + search + '#' + replacement + "#g\n";
    }
    WriteWhole(script, text);
}

// The pages a run changed get the tree's bytes again, and every page is on disk before the
// next contender.
void Restore(const fs::path &tree, const fs::path &copy, const std::vector<fs::path> &pages,
    const std::set<std::size_t> &changed)
{
    for (const std::size_t at : changed)
        fs::copy_file(tree / pages[at], copy / pages[at], fs::copy_options::overwrite_existing);
    Shell("sync");
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    int rounds = 3;
    int sampleSeconds = 120;
    std::string treeOption;
    bool generate = false;
    fs::path work;
    const int status = Options(
        "[--quick] [--rounds N] [--tree PATH | --generate] [--sample-seconds N] [--dir PATH]")
                           .flag("--quick", quick)
                           .flag("--generate", generate)
                           .number("--rounds", rounds, 1)
                           .number("--sample-seconds", sampleSeconds, 1)
                           .text("--tree", treeOption)
                           .start(argc, argv, "verbmill-pairs", work);
    if (status != 0)
        return status;
    if (quick)
        rounds = 1;

    fs::path tree = treeOption;
    if (tree.empty() && !generate && !quick)
        tree = ToolchainDocs().string();
    if (tree.empty()) {
        tree = work / "tree";
        const int pageCount = quick ? 5000 : 50000;
        std::printf("Generating %d pages in %s\n", pageCount, tree.c_str());
        GenerateTree(tree, pageCount);
    }
    const std::vector<fs::path> pages = PagesOf(tree);
    std::int64_t bytes = 0;
    for (const fs::path &page : pages)
        bytes += std::int64_t(fs::file_size(tree / page));
    std::printf("Tree %s: %zu pages, %.1f MB\n", tree.c_str(), pages.size(), bytes / 1e6);
    const Tables tables = MakeTables(tree, pages);
    std::printf("One pair: %s, in %zu pages; %d of %d pairs present, in %zu pages\n",
        qPrintable(tables.one.front().search), tables.oneFiles, kPresentPairs, kTablePairs,
        tables.presentFiles);

    const fs::path copy = work / "copy";
    FreshCopy(tree, copy);
    const fs::path pairsFile = work / "pairs.tsv";
    const fs::path perlScript = work / "pairs.pl";
    const fs::path plainPerlScript = work / "plain.pl";
    const fs::path sedScript = work / "pairs.sed";
    const fs::path list = work / "pages.list";
    WritePairs(pairsFile, tables.large);
    WritePerlScript(perlScript, true);
    WritePerlScript(plainPerlScript, false);
    WriteSedScript(sedScript, tables.large);
    {
        std::vector<fs::path> absolute;
        for (const fs::path &page : pages)
            absolute.push_back(copy / page);
        WriteList(list, absolute);
    }

    enum Contender { One, OneRow, Ten, Large, Perl, kContenders };
    const char *const names[kContenders] = {"engine, one pair", "engine, a table of one row",
        "engine, 10 pairs", "engine, 10,000 pairs", "perl -pi, factored alternation"};
    std::vector<double> times[kContenders];
    std::set<std::size_t> changed[kContenders];
    std::uint64_t digests[kContenders] = {};
    long counts[kContenders] = {};
    bool allRight = true;
    std::set<std::size_t> everChanged;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < kContenders; ++turn) {
            const int who = (turn + round) % kContenders;
            double ms = 0;
            std::set<std::size_t> made;
            if (who == Perl) {
                const auto start = Clock::now();
                allRight
                    = Shell("VERBMILL_PAIRS=" + Quoted(pairsFile.string()) + " xargs -0 perl -pi "
                          + Quoted(perlScript.string()) + " < " + Quoted(list.string()))
                        == 0
                    && allRight;
                ms = MsSince(start);
                // The same semantics change the same pages as the engine's run by the table,
                // which comes before it in the first round.
                made = changed[Large];
            } else {
                const std::vector<TextPair> &table = who == Large ? tables.large
                    : who == Ten                                  ? tables.ten
                                                                  : tables.one;
                EngineRun run = RunEngine(copy, pages, table, who != One);
                allRight = allRight && run.ok;
                ms = run.ms;
                made = run.changed;
                counts[who] = run.replacements;
            }
            times[who].push_back(ms);
            if (round == 0) {
                // Every page's bytes, once: a run that changed a page it should not have shows.
                digests[who] = DigestOf(copy, pages);
                changed[who] = made;
            } else if (who != Perl && made != changed[who]) {
                std::fprintf(stderr, "%s changed other pages in round %d\n", names[who], round);
                allRight = false;
            }
            everChanged.insert(made.begin(), made.end());
            std::printf(
                "  round %d: %-28s %9.1f ms  (%s)\n", round + 1, names[who], ms, Uptime().c_str());
            std::fflush(stdout);
            Restore(tree, copy, pages, everChanged);
        }
    }
    if (digests[Perl] != digests[Large]) {
        std::fprintf(stderr, "perl and the table's run left different trees\n");
        allRight = false;
    }
    if (digests[One] != digests[OneRow] || digests[One] != digests[Ten]) {
        std::fprintf(stderr, "one pair, a table of one row and ten pairs left different trees\n");
        allRight = false;
    }

    // sed -f and the plain perl on a sample of the pages, time-boxed: sed applies every line of
    // its script to every line of a page, one after the other.
    std::vector<fs::path> sample;
    const std::size_t every = quick ? 50 : 200;
    std::set<std::size_t> sampled;
    for (std::size_t at = 0; at < pages.size(); at += every) {
        sample.push_back(copy / pages[at]);
        sampled.insert(at);
    }
    const fs::path sampleList = work / "sample.list";
    WriteList(sampleList, sample);
    std::set<std::size_t> sampledChanged;
    for (const std::size_t at : sampled)
        if (changed[Large].count(at))
            sampledChanged.insert(at);
    // Each slow one on the sample, time-boxed, then the sample's pages put back.
    const auto timeBoxed = [&](const std::string &command, const char *name, bool &ended) {
        const auto start = Clock::now();
        ended = Shell("timeout " + std::to_string(sampleSeconds) + " " + command + " < "
                    + Quoted(sampleList.string()))
            == 0;
        const double ms = MsSince(start);
        std::printf("  %s, %zu pages of %zu: %.1f ms%s  (%s)\n", name, sample.size(), pages.size(),
            ms, ended ? "" : " (stopped by the time box)", Uptime().c_str());
        std::fflush(stdout);
        Restore(tree, copy, pages, sampled);
        return ms;
    };
    bool sedEnded = false;
    bool plainEnded = false;
    const double sedMs
        = timeBoxed("xargs -0 sed -i -f " + Quoted(sedScript.string()), "sed -f", sedEnded);
    const double plainMs = timeBoxed("env VERBMILL_PAIRS=" + Quoted(pairsFile.string())
            + " xargs -0 perl -pi " + Quoted(plainPerlScript.string()),
        "perl -pi, plain alternation", plainEnded);
    std::printf("\nA table of pairs over %zu pages (%.1f MB), medians of %d rounds; the engine's "
                "times include its syncs, perl's and sed's none\n",
        pages.size(), bytes / 1e6, rounds);
    for (int who = 0; who < kContenders; ++who) {
        std::printf("  %-28s %9.1f ms  (best %.1f)  pages changed %zu", names[who],
            Median(times[who]), Best(times[who]), changed[who].size());
        if (who != Perl)
            std::printf(", replacements %ld", counts[who]);
        std::printf("\n");
    }
    const double sedWhole = sedMs * double(pages.size()) / double(sample.size());
    const double plainWhole = plainMs * double(pages.size()) / double(sample.size());
    std::printf("  %-28s %9.1f ms  (%s %zu pages of %zu, taken to the whole tree)\n",
        "sed -f, 10,000 lines", sedWhole, sedEnded ? "measured on" : "at least, stopped on",
        sample.size(), pages.size());
    std::printf("  %-28s %9.1f ms  (%s %zu pages of %zu, taken to the whole tree)\n",
        "perl -pi, plain alternation", plainWhole,
        plainEnded ? "measured on" : "at least, stopped on", sample.size(), pages.size());
    std::printf("\n  10,000 pairs / one pair:      %5.2f   (goal <= 1.5)\n",
        PairedRatio(times[Large], times[One]));
    std::printf("  10,000 pairs / perl -pi:      %5.3f  (goal <= 0.2)\n",
        PairedRatio(times[Large], times[Perl]));
    std::printf("  10 pairs / one pair:          %5.2f   (goal <= 1.1)\n",
        PairedRatio(times[Ten], times[One]));
    std::printf("  a table of one row / one pair: %5.2f\n", PairedRatio(times[OneRow], times[One]));
    std::printf("  sed -f / 10,000 pairs:        %5.0f%s\n", sedWhole / Median(times[Large]),
        sedEnded ? "" : " at least");
    std::printf("  perl -pi, plain alternation / 10,000 pairs: %5.0f%s\n",
        plainWhole / Median(times[Large]), plainEnded ? "" : " at least");
    std::printf("  %zu of the sampled pages hold a present pair\n", sampledChanged.size());

    // The matcher's share, in memory: every page held, each searched and rewritten in turn.
    std::vector<QByteArray> contents;
    contents.reserve(pages.size());
    for (const fs::path &page : pages)
        contents.push_back(QByteArray::fromStdString(ReadWhole(tree / page)));
    std::printf("\nIn memory, one thread, the %zu pages one after the other (best of 3):\n",
        contents.size());
    const struct {
        const char *name;
        const std::vector<TextPair> *table;
        const char *engine;
    } searches[] = {{"one pair, the plain search", &tables.one, nullptr},
        {"10,000 pairs, the table", &tables.large, "table"},
        {"10 pairs, the table", &tables.ten, "table"}};
    double literalMs = 0;
    for (const auto &search : searches) {
        InMemory best;
        for (int round = 0; round < 3; ++round) {
            const InMemory figures = SearchInMemory(contents, *search.table, search.engine);
            if (round == 0 || figures.searchMs < best.searchMs)
                best = figures;
        }
        if (!search.engine)
            literalMs = best.searchMs;
        std::printf("  %-28s compiled in %7.1f ms, searched in %7.1f ms (%.2f x the plain "
                    "search), %ld replacements  (%s)\n",
            search.name, best.compileMs, best.searchMs, best.searchMs / literalMs,
            best.replacements, Uptime().c_str());
        std::fflush(stdout);
    }
    std::printf("  results: %s\n",
        allRight ? "perl and the table's runs left the same tree" : "WRONG (see above)");
    std::printf("  %s\n", Uptime().c_str());
    fs::remove_all(work);
    return allRight ? 0 : 1;
}
