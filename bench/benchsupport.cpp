#include "benchsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace verbmill::bench {

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Best(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double PairedRatio(const std::vector<double> &figure, const std::vector<double> &reference)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < figure.size() && i < reference.size(); ++i)
        ratios.push_back(figure[i] / reference[i]);
    return Median(ratios);
}

std::string Quoted(const std::string &text)
{
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int Shell(const std::string &command)
{
    const int rc = std::system(command.c_str());
    if (rc != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    return rc;
}

void FreshCopy(const fs::path &from, const fs::path &to)
{
    fs::remove_all(to);
    Shell("cp -a " + Quoted(from) + " " + Quoted(to));
    ::sync();
}

std::string Line(long n, bool withNeedle, const char *lineBreak)
{
    std::string line = "<p class=\"row" + std::to_string(n % 97) + "\">Line " + std::to_string(n)
        + (withNeedle ? " has a needle in it" : " of plain text, nothing here");
    const char *filler = " lorem ipsum dolor sit amet, consectetur adipiscing";
    while (line.size() < 74)
        line += filler[line.size() % 50];
    return line + "</p>" + lineBreak;
}

std::string LargeText(long targetBytes, int occurrences, long &lines)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(targetBytes) + 100);
    const long expectedLines = targetBytes / 80;
    lines = 0;
    while (static_cast<long>(text.size()) < targetBytes) {
        text += Line(
            lines, lines % (expectedLines / occurrences) == expectedLines / occurrences / 2);
        ++lines;
    }
    return text;
}

std::string Replaced(std::string text)
{
    const std::string search = "needle";
    const std::string replacement = "thread";
    for (std::size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + replacement.size()))
        text.replace(at, search.size(), replacement);
    return text;
}

void WriteWhole(const fs::path &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<fs::path> WriteListCorpus(
    const fs::path &root, int fileCount, const std::function<std::string(const ListPage &)> &text)
{
    std::vector<fs::path> files;
    for (int i = 0; i < fileCount; ++i) {
        ListPage page;
        page.index = i;
        page.rel
            = fs::path("dir" + std::to_string(i / 1000)) / ("page" + std::to_string(i) + ".html");
        page.holds = i % 3 == 0;
        page.lineCount = 125 + i % 11;
        fs::create_directories(root / page.rel.parent_path());
        WriteWhole(root / page.rel, text(page));
        files.push_back(page.rel);
    }
    return files;
}

void WriteList(const fs::path &list, const std::vector<fs::path> &files)
{
    std::ofstream out(list, std::ios::binary);
    for (const fs::path &rel : files)
        out << rel.string() << '\0';
}

std::string AsciiPage(const ListPage &page, long &n)
{
    std::string text;
    for (int l = 0; l < page.lineCount; ++l)
        text += Line(n++, page.holds && (l == 7 || l == 90));
    return text;
}

std::uint64_t Fnv(std::uint64_t hash, const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t DigestOfFile(const fs::path &file, std::uint64_t hash, std::int64_t &size)
{
    size = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<char> piece(std::size_t(1) << 20);
    ssize_t n = 0;
    while ((n = ::read(fd, piece.data(), piece.size())) > 0) {
        hash = Fnv(hash, piece.data(), static_cast<std::size_t>(n));
        size += n;
    }
    ::close(fd);
    return hash;
}

std::uint64_t DigestOf(const fs::path &root, const std::vector<fs::path> &files)
{
    std::uint64_t h = kFnvStart;
    for (const fs::path &rel : files) {
        h = Fnv(h, rel.c_str(), rel.native().size());
        std::int64_t size = 0;
        h = DigestOfFile(root / rel, h, size);
        if (h == 0)
            return 0;
    }
    return h;
}

long PeakKb()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool RunSelf(const std::vector<std::string> &args, std::string &out)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        std::perror("pipe");
        return false;
    }
    // What this process has yet to print must not be printed by the child too.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::perror("execv");
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    out.clear();
    char chunk[256];
    ssize_t n = 0;
    while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Options::Options(std::string usage)
    : m_usage(std::move(usage))
{
    m_options.push_back({"--dir", true, [this](const char *text) { m_base = text; }});
}

Options &Options::flag(const char *name, bool &value)
{
    m_options.push_back({name, false, [&value](const char *) { value = true; }});
    return *this;
}

Options &Options::number(const char *name, int &value, int least)
{
    m_options.push_back({name, true,
        [&value, least](const char *text) { value = std::max(least, std::atoi(text)); }});
    return *this;
}

int Options::start(int argc, char **argv, const std::string &prefix, fs::path &work)
{
    for (int i = 1; i < argc; ++i) {
        const auto known = std::find_if(m_options.begin(), m_options.end(),
            [&](const Option &option) { return option.name == argv[i]; });
        if (known == m_options.end() || (known->takesValue && i + 1 >= argc)) {
            std::fprintf(stderr, "usage: %s %s\n", argv[0], m_usage.c_str());
            return 2;
        }
        known->take(known->takesValue ? argv[++i] : nullptr);
    }
    std::string pattern = (m_base / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    work = fs::absolute(pattern);
    return 0;
}

} // namespace verbmill::bench
