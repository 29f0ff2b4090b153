// The cost of a failure row: verbmill-cli over a list of 20,000 missing files against the same
// list of 20,000 present files that hold no occurrence (left untouched), in a fresh process each,
// with the failures worded in English and in Russian, as lines and as a TSV report; then a list
// of 1,000,000 missing entries. Each figure is a ratio to the present files' run measured in the
// same round.
//
//   bench_problems [--quick] [--cli PATH] [--no-many]
//     --quick: 2,000 files and 100,000 missing entries
//     --cli: another build's verbmill-cli (an older one, to compare), instead of this build's
//     --no-many: without the 1,000,000 entries (an older build takes many minutes over them)
//
// Goals: the missing files in at most 2 x the time of the present ones, in every form; the
// 1,000,000 missing entries in under 30 s.

#include "benchsupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace verbmill::bench;

namespace {

constexpr int kRounds = 3;

void WriteListOf(const fs::path &list, const fs::path &root, const std::string &stem, int count)
{
    std::ofstream out(list, std::ios::binary);
    for (int n = 0; n < count; ++n)
        out << (root / ("f" + std::to_string(n % 20)) / (stem + std::to_string(n) + ".htm"))
                   .string()
            << '\n';
}

std::string g_cli = VERBMILL_CLI_PATH;

// One run of the command line over the list, its output and error output thrown away.
double TimeRun(const std::string &environment, const std::string &report, const fs::path &list)
{
    const std::string command = environment + " " + Quoted(g_cli) + report
        + " needle thread --list " + Quoted(list.string()) + " >/dev/null 2>&1";
    const Clock::time_point start = Clock::now();
    // Exit status 1 (a file failed) is what the missing list gives.
    const int status = std::system(command.c_str());
    const double ms = MsSince(start);
    if (status == -1)
        std::fprintf(stderr, "cannot run %s\n", command.c_str());
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    bool many = true;
    for (int at = 1; at < argc; ++at) {
        if (std::strcmp(argv[at], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[at], "--no-many") == 0)
            many = false;
        else if (std::strcmp(argv[at], "--cli") == 0 && at + 1 < argc)
            g_cli = argv[++at];
    }
    const int files = quick ? 2000 : 20000;
    const int manyMissing = quick ? 100000 : 1000000;
    const fs::path work
        = fs::temp_directory_path() / ("bench_problems-" + std::to_string(::getpid()));
    const fs::path root = work / "site";
    for (int folder = 0; folder < 20; ++folder)
        fs::create_directories(root / ("f" + std::to_string(folder)));
    long n = 0;
    for (int i = 0; i < files; ++i) {
        std::string page;
        for (int line = 0; line < 12; ++line)
            page += Line(n++, false);
        WriteWhole(
            root / ("f" + std::to_string(i % 20)) / ("page" + std::to_string(i) + ".htm"), page);
    }
    WriteListOf(work / "present.txt", root, "page", files);
    WriteListOf(work / "missing.txt", root, "gone", files);
    if (many)
        WriteListOf(work / "many.txt", root, "gone", manyMissing);
    Shell("sync");

    struct Form {
        const char *name;
        const char *environment;
        const char *report;
    };
    const Form forms[] = {
        {"English lines (no locale)", "env -u LANGUAGE LC_ALL=", ""},
        {"Russian lines", "env LANGUAGE= LC_ALL=ru_RU.UTF-8", ""},
        {"English TSV", "env -u LANGUAGE LC_ALL=", " --report tsv"},
        {"Russian JSON", "env LANGUAGE= LC_ALL=ru_RU.UTF-8", " --report json"},
    };
    std::printf("%s over %d files: the missing against the present (untouched), "
                "median of %d rounds\n",
        g_cli.c_str(), files, kRounds);
    bool met = true;
    for (const Form &form : forms) {
        std::vector<double> present;
        std::vector<double> missing;
        for (int round = 0; round < kRounds; ++round) {
            present.push_back(TimeRun(form.environment, form.report, work / "present.txt"));
            missing.push_back(TimeRun(form.environment, form.report, work / "missing.txt"));
        }
        const double ratio = PairedRatio(missing, present);
        met = met && ratio <= 2.0;
        std::printf("  %-26s present %8.1f ms  missing %8.1f ms  ratio %5.2f x (goal <= 2 x)\n",
            form.name, Median(present), Median(missing), ratio);
    }
    if (many) {
        const double manyMs = TimeRun(forms[0].environment, "", work / "many.txt");
        const double manyRussianMs = TimeRun(forms[1].environment, "", work / "many.txt");
        std::printf("  %d missing entries: %.1f s in English, %.1f s in Russian (goal < 30 s)\n",
            manyMissing, manyMs / 1000, manyRussianMs / 1000);
        met = met && manyMs < 30000 && manyRussianMs < 30000;
    }
    std::printf("%s\n", met ? "goals met" : "GOALS NOT MET");
    fs::remove_all(work);
    return met ? 0 : 1;
}
