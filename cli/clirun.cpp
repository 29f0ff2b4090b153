#include "clirun.h"

#include "diffprinter.h"
#include "jobbuilder.h"
#include "jsonprinter.h"
#include "linesprinter.h"
#include "mask.h"
#include "pagelist.h"
#include "pairfile.h"
#include "problemtext.h"
#include "settings.h"
#include "settingspath.h"
#include "statustexts.h"
#include "templatestore.h"
#include "tsvprinter.h"
#include "undosetting.h"
#include "verbmill/jobfeed.h"
#include "verbmill/limits.h"
#include "verbmill/search.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <thread>
#include <filesystem>
#include <optional>

#include <cerrno>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace verbmill::cli {

namespace {

// The paths of a walk or a list stay until the run ends, so the heaps they are made on only
// grow: by 64 MB at a time (untouched pages cost nothing), as the run's own workers' do. Each
// growth waits for the mapping lock that every other thread's page fault holds, and by glibc's
// default step of 128 KB the walk spent most of its time in that wait, as did the threads that
// split a long list.
void PadHeaps()
{
#if defined(__GLIBC__)
    static std::once_flag padded;
    std::call_once(padded, [] {
        if (!qEnvironmentVariableIsSet("MALLOC_TOP_PAD_")
            && !qgetenv("GLIBC_TUNABLES").contains("top_pad"))
            mallopt(M_TOP_PAD, 64 << 20);
    });
#endif
}

constexpr int kProgressWidth = 40;
constexpr qint64 kProgressInterval = 100; // milliseconds between two drawings of the bar
constexpr int kProgressFileCount = 200; // a run of more files gets the bar at once
constexpr qint64 kProgressDelay = 1000; // a shorter one only once it has taken this long
constexpr qsizetype kOutputPiece = 64 * 1024; // bytes of rows written at once, at most
constexpr qint64 kOutputDelay = 50; // milliseconds a row may wait to be written with others

// Not owned. The handler follows this pointer whenever SIGINT comes, so the flag must live as long
// as the handler is installed.
CancelFlag *g_interruptFlag = nullptr;

void OnInterrupt(int)
{
    // Only the flag: it is a lock-free atomic, which a signal handler may set.
    if (g_interruptFlag)
        g_interruptFlag->request();
}

bool IsTableRun(const RunJob &job)
{
    const ReplaceJob *replace = std::get_if<ReplaceJob>(&job);
    return replace && !replace->pairs.empty();
}

bool ColourWanted(ColorChoice choice, const CliEnvironment &environment, bool terminal)
{
    switch (choice) {
    case ColorChoice::Always:
        return true;
    case ColorChoice::Never:
        return false;
    case ColorChoice::Auto:
        break;
    }
    return terminal && !environment.noColor && !environment.dumbTerminal;
}

// The run's report as it goes: each row printed as it comes, so a long run shows its
// progress and a cancelled one still has every row up to the cancel.
class PrintingObserver : public RunObserver {
public:
    PrintingObserver(const CliOptions &options, const CliEnvironment &environment,
        const RunJob &job, QIODevice &out, QIODevice &err)
        : m_options(options)
        , m_environment(environment)
        , m_total(RunTotalOf(job))
        , m_out(out)
        , m_err(err)
        , m_outColour(ColourWanted(options.color, environment, environment.outputIsTerminal))
        , m_errColour(ColourWanted(options.color, environment, environment.errorIsTerminal))
        , m_lines(environment.language)
        , m_printer(PrinterFor(options, environment.language, IsTableRun(job)))
    {
        m_clock.start();
        m_out.write(m_printer->begin());
    }

    ~PrintingObserver() override { flush(); }

    void fileStarting(std::size_t index) override
    {
        if (m_environment.fileStarting)
            m_environment.fileStarting(index);
        flushIfDue();
        showProgress();
    }

    void fileFinished(const ReportRow &row, const RunCounters &counters) override
    {
        m_done = counters.done;
        // A walk beside the run makes its total grow until the walk ends.
        m_total = counters.runTotal;
        m_totalFinal = counters.totalFinal;
        m_someFailed = m_someFailed || row.failed();
        if (m_options.report != ReportFormat::Lines) {
            write(m_printer->row(row));
        } else {
            // For a person: what went wrong on the error output, the rest (a line, a diff
            // printed already) unless quiet.
            clearProgress();
            if (row.failed()) {
                flush(); // the lines before it come first where both outputs are one
                m_err.write(paint("verbmill-cli: " + m_lines.row(row), row, m_errColour));
            } else if (m_options.diff) {
                write(row.printed);
            } else if (!m_options.quiet) {
                write(row.printed.isEmpty() ? paint(m_printer->row(row), row, m_outColour)
                                            : row.printed);
            }
        }
        flushIfDue();
        showProgress();
    }

    // The diff of a file is made on the worker that read it, the workers making theirs at once;
    // only the diff then waits for the row's turn, not the file's bytes.
    void rowMade(ReportRow &row) override
    {
        // A person's line is made on the worker too: the thread that reports the rows in order
        // then only writes it.
        if (!m_options.diff && !m_options.quiet && m_options.report == ReportFormat::Lines
            && !row.failed()) {
            row.printed = paint(LineOf(row, m_environment.language), row, m_outColour);
            return;
        }
        if (!m_options.diff || !row.changes)
            return;
        if (!m_options.quiet && m_options.report == ReportFormat::Lines) {
            const QByteArray diff = DiffPrinter().row(row);
            row.printed = m_outColour ? ColouredDiff(diff) : diff;
        }
        row.changes.reset();
    }

    void finish()
    {
        clearProgress();
        write(m_printer->end());
        flush();
    }

    bool someFailed() const { return m_someFailed; }

private:
    static QByteArray paint(const QByteArray &line, const ReportRow &row, bool colour)
    {
        return colour ? Coloured(line, row) : line;
    }

    // The printer of the report's form on the output.
    static std::unique_ptr<ReportPrinter> PrinterFor(
        const CliOptions &options, Language language, bool table)
    {
        switch (options.report) {
        case ReportFormat::Tsv:
            return std::make_unique<TsvPrinter>(language);
        case ReportFormat::Json:
            return std::make_unique<JsonPrinter>(language, table);
        case ReportFormat::Lines:
            break;
        }
        if (options.diff)
            return std::make_unique<DiffPrinter>();
        return std::make_unique<LinesPrinter>(language);
    }

    // Rows go out in pieces rather than one system call each, unless a person reads them as
    // they come: a piece at most kOutputDelay old, or kOutputPiece bytes.
    void write(const QByteArray &bytes)
    {
        if (m_environment.outputIsTerminal) {
            m_out.write(bytes);
            return;
        }
        if (m_pending.isEmpty())
            m_pendingSince.start();
        m_pending += bytes;
        if (m_pending.size() >= kOutputPiece)
            flush();
    }

    void flushIfDue()
    {
        if (!m_pending.isEmpty() && m_pendingSince.hasExpired(kOutputDelay))
            flush();
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        m_out.write(m_pending);
        m_pending.clear();
    }

    void showProgress()
    {
        if (m_options.quiet)
            return;
        if (!ProgressWanted(m_environment.errorIsTerminal, m_total, m_clock.elapsed()))
            return;
        if (m_drawnAt.isValid() && !m_drawnAt.hasExpired(kProgressInterval))
            return;
        m_err.write(ProgressLine(m_done, m_total, m_totalFinal));
        m_drawnAt.start();
        m_drawn = true;
    }

    void clearProgress()
    {
        // Without this test the escape sequence would also reach an error output that is no
        // terminal and never had a bar.
        if (!m_drawn)
            return;
        // Back to the first column, then erase to the end of the line.
        m_err.write("\r\033[K");
        m_drawn = false;
    }

    const CliOptions &m_options;
    const CliEnvironment &m_environment;
    int m_total;
    bool m_totalFinal = true;
    QIODevice &m_out;
    QIODevice &m_err;
    QElapsedTimer m_clock;
    QElapsedTimer m_drawnAt;
    QByteArray m_pending; // rows not yet written to m_out
    QElapsedTimer m_pendingSince;
    bool m_drawn = false;
    int m_done = 0;
    bool m_someFailed = false;
    // Fixed at construction, which lets rowMade read it from the workers without a lock.
    const bool m_outColour;
    const bool m_errColour;
    LinesPrinter m_lines; // the failures, on the error output
    const std::unique_ptr<ReportPrinter> m_printer;
};

// The stored templates the options name, in their order; false with *error naming the file
// or the first key it does not hold.
bool ChosenTemplates(const CliOptions &options, const CliEnvironment &environment,
    std::vector<Template> &chosen, QString *error)
{
    const Language language = environment.language;
    const QString iniFile = options.iniFile.isEmpty()
        ? SettingsFilePath(environment.programDir, environment.configDir, SettingsUse::ReadsOnly)
        : options.iniFile;
    if (!QFileInfo(iniFile).isFile()) {
        if (error) {
            *error = Say(language, "нет файла шаблонов %1", "there is no template file %1")
                         .arg(iniFile);
        }
        return false;
    }
    const TemplateStore store(iniFile);
    for (const QString &key : options.templateKeys) {
        std::optional<Template> found = FindTemplate(store, key);
        if (!found) {
            if (error) {
                *error = Say(language, "в %2 нет шаблона «%1»", "%2 holds no template \"%1\"")
                             .arg(key, iniFile);
            }
            return false;
        }
        chosen.push_back(std::move(*found));
    }
    return true;
}

// The options as the command line names them, for a message.
QString OptionLetters(const SearchOptions &options, Language language)
{
    QStringList letters;
    if (options.ignoreCase)
        letters << QStringLiteral("-i");
    if (options.wholeWord)
        letters << QStringLiteral("-w");
    if (options.regex)
        letters << QStringLiteral("-E");
    return letters.isEmpty() ? Say(language, "без параметров", "no options") : letters.join(u' ');
}

// One template is a run by its pair, as picking it in the window makes; several a run by the
// table of their pairs. A table searches every pair with the same options, so templates
// stored with other options than the first are refused rather than searched with options
// they were not saved with (the command line's -i, -w, -E are added to each, as to one, and
// may so make them agree).
bool TemplatePairs(
    const CliOptions &options, const CliEnvironment &environment, ReplaceJob &plan, QString *error)
{
    std::vector<Template> chosen;
    if (!ChosenTemplates(options, environment, chosen, error))
        return false;
    if (chosen.size() == 1) {
        TakeTemplate(plan, chosen.front());
        return true;
    }
    const Language language = environment.language;
    const SearchOptions first = chosen.front().options | options.searchOptions;
    for (const Template &each : chosen) {
        const SearchOptions own = each.options | options.searchOptions;
        if (own != first) {
            if (error) {
                *error = Say(language,
                    "шаблоны «%1» (%2) и «%3» (%4) сохранены с разными параметрами поиска, а "
                    "таблица ищет все пары с одними",
                    "the templates \"%1\" (%2) and \"%3\" (%4) were saved with other search "
                    "options, and a table searches every pair with the same ones")
                             .arg(chosen.front().search, OptionLetters(first, language),
                                 each.search, OptionLetters(own, language));
            }
            return false;
        }
        plan.pairs.push_back({each.search, each.replacement});
    }
    plan.options = first;
    return true;
}

// The whole text of a file named on the command line ("-": standard input, and a pipe such as
// a shell's <(...) too), or false with the reason. With a bound, a device is refused and a text
// longer than bound too, rather than read until memory runs out (/dev/zero).
bool ReadWholeFile(const NativePath &path, const CliEnvironment &environment, QByteArray &text,
    FileProblem &reason, std::optional<std::int64_t> bound = std::nullopt)
{
    const auto tooLong = [&] {
        if (!bound || text.size() <= *bound)
            return false;
        reason = FileProblem::Of(ProblemKind::TooLarge);
        text.clear();
        return true;
    };
    if (path.native() == "-") {
        text = environment.input ? environment.input->readAll() : QByteArray();
        return !tooLong();
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = FileProblem::System(errno);
        return false;
    }
    struct stat status { };
    if (bound && ::fstat(fd, &status) == 0) {
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISSOCK(status.st_mode)) {
            reason = FileProblem::Of(ProblemKind::NotRegularFile);
            ::close(fd);
            return false;
        }
        if (S_ISREG(status.st_mode) && status.st_size > *bound) {
            reason = FileProblem::Of(ProblemKind::TooLarge);
            ::close(fd);
            return false;
        }
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = FileProblem::System(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, got);
        if (tooLong()) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// How a table's file is named in its messages.
QString TableName(const NativePath &file, Language language)
{
    return file.native() == "-" ? Say(language, "стандартный ввод", "standard input")
                                : PathToQString(file);
}

// The table of a file (--pairs), each pair's line kept for what CheckPairs says of the rows.
bool FilePairs(const CliOptions &options, const CliEnvironment &environment, ReplaceJob &plan,
    std::vector<std::int64_t> &lines, QString *error)
{
    const Language language = environment.language;
    QByteArray text;
    FileProblem problem;
    // A table is held whole, as a file of a run is: the same bound.
    if (!ReadWholeFile(options.pairsFile, environment, text, problem, kMaxFileSize)) {
        problem = FileProblem::Because(ProblemKind::PairFileUnreadable, std::move(problem));
        problem.paths.push_back(options.pairsFile);
        if (error)
            *error = Describe(problem, language);
        return false;
    }
    const PairFileForm form = PairFileFormOf(PathToQString(options.pairsFile));
    if (!ParsePairs(text, form, plan.pairs, &problem, &lines)) {
        if (error)
            *error = TableName(options.pairsFile, language) + QStringLiteral(": ")
                + Describe(problem, language);
        return false;
    }
    if (plan.pairs.empty()) {
        if (error) {
            *error = Say(language, "%1: в таблице нет ни одной пары", "%1: the table holds no pair")
                         .arg(TableName(options.pairsFile, language));
        }
        return false;
    }
    return true;
}

// What CheckPairs says of a table, its rows named as the user knows them: a file's by its
// lines, the templates' by their places on the command line.
QString TableProblemText(const FileProblem &given, const CliOptions &options,
    const std::vector<std::int64_t> &lines, Language language)
{
    FileProblem problem = given;
    const auto lineOf = [&lines](std::int64_t row) {
        return row >= 1 && std::size_t(row) <= lines.size() ? lines[std::size_t(row - 1)] : row;
    };
    if (problem.kind == ProblemKind::PairDuplicate
        || problem.kind == ProblemKind::PairSearchEmpty) {
        problem.number = lineOf(problem.number);
        problem.of = problem.kind == ProblemKind::PairDuplicate ? lineOf(problem.of) : problem.of;
    }
    const QString source
        = options.usePairs ? TableName(options.pairsFile, language) : QStringLiteral("--template");
    return source + QStringLiteral(": ") + Describe(problem, language);
}

// What the walks left out, as the window says it, and what their rules left out and counted.
void TellSkips(const QString &shown, const WalkSkips &skips, int linksOutside, Language language,
    QStringList &warnings, QStringList *notes)
{
    // The list a text goes to decides the exit code: RunCli takes any warning for an incomplete
    // walk and returns kExitFileFailed, while notes are only printed.
    for (const QString &skipped : WalkSkipTexts(skips, language))
        warnings << shown + QStringLiteral(": ") + skipped;
    if (linksOutside > 0 && notes) {
        *notes << Say(language, "%1: Пропущено ссылок: %2 (ведут за пределы просматриваемых папок)",
            "%1: Links left out: %2 (they lead out of the walked folders)")
                      .arg(shown, QString::number(linksOutside));
    }
}

} // namespace

// The window's settings, so that a run from either prunes alike.
JournalLimits KeptJournals(const CliEnvironment &environment)
{
    return Settings(SettingsFilePath(
                        environment.programDir, environment.configDir, SettingsUse::ReadsOnly))
        .journalLimits();
}

QStringList JournalSettingWarnings(const CliEnvironment &environment)
{
    const QString iniFile
        = SettingsFilePath(environment.programDir, environment.configDir, SettingsUse::ReadsOnly);
    const Language language = environment.language;
    QStringList warnings;
    const std::optional<QString> kept = UndoSettingText(iniFile, QStringLiteral("Kept"));
    if (kept && !KeptRunsValue(*kept)) {
        warnings << Say(language,
            "%1: [Undo] Kept=%2 — не число от 1 до %3: сохраняется столько журналов, сколько "
            "по умолчанию (%4)",
            "%1: [Undo] Kept=%2 is not a number from 1 to %3: the default number of journals "
            "(%4) is kept")
                        .arg(iniFile, *kept)
                        .arg(kMostKeptRuns)
                        .arg(kJournalsKept);
    }
    const std::optional<QString> maxSize = UndoSettingText(iniFile, QStringLiteral("MaxSize"));
    if (maxSize && !ParseByteCount(*maxSize)) {
        warnings << Say(language,
            "%1: [Undo] MaxSize=%2 — не размер (например 500M или 2G): журналы ограничены "
            "размером по умолчанию",
            "%1: [Undo] MaxSize=%2 is not a size (such as 500M or 2G): the journals are bounded "
            "by the default size")
                        .arg(iniFile, *maxSize);
    }
    return warnings;
}

QString HistoryLine(int number, const JournalRun &run, Language language)
{
    QString line
        = Say(language, "%1\t%2\tфайлов: %3\t%4", "%1\t%2\tfiles: %3\t%4")
              .arg(QString::number(number), run.started.toLocalTime().toString(Qt::ISODate),
                  QString::number(run.entries.size()), RunTextsLabel(run, language, u"->"));
    if (run.undo)
        line += Say(language, "\t(отмена)", "\t(an undo)");
    if (!run.unfinishedUndo.empty())
        line += Say(language, "\t(отмена не завершена)", "\t(an undo that did not end)");
    if (run.damaged())
        line += Say(language, "\t(журнал повреждён)", "\t(damaged journal)");
    return line;
}

QStringList DamageOf(const JournalRun &run, Language language)
{
    QStringList damage;
    if (!run.damage.isEmpty())
        damage << Describe(run.damage, language);
    for (const JournalEntry &entry : run.entries) {
        if (!entry.damage.isEmpty())
            damage << Describe(entry.damage, language);
    }
    return damage;
}

namespace {

// What the options choose of a walk.
WalkChoice ChoiceOf(const CliOptions &options)
{
    WalkChoice choice;
    choice.recurse = options.recurse;
    choice.hidden = options.hidden;
    choice.ignoreRules = !options.noIgnore;
    choice.follow = options.follow;
    choice.excludes = options.excludes;
    choice.masks = options.mask.split(u';', Qt::SkipEmptyParts);
    if (choice.masks.size() == 1 && MaskMatchesEverything(choice.masks.constFirst()))
        choice.masks.clear();
    return choice;
}

// The job the options ask for, without its files: texts, options, settings.
bool JobFields(
    const CliOptions &options, const CliEnvironment &environment, ReplaceJob &plan, QString *error)
{
    plan = ReplaceJob {};
    std::vector<std::int64_t> lines; // of a table's file: the line of each pair
    if (options.usePairs) {
        if (!FilePairs(options, environment, plan, lines, error))
            return false;
    } else if (options.useTemplate) {
        if (!TemplatePairs(options, environment, plan, error))
            return false;
    } else {
        plan.search = options.search;
        plan.replacement = options.replacement;
    }
    plan.backup = options.backup;
    plan.dryRun = options.dryRun;
    plan.options = plan.options | options.searchOptions;
    plan.encoding = options.encoding;
    // A table that cannot run (a search text twice, regular expressions) or a pattern that
    // does not compile is told before any file is looked for.
    if (FileProblem problem; !CheckSearch(plan, &problem)) {
        if (error) {
            *error = plan.pairs.empty()
                ? Describe(problem, environment.language)
                : TableProblemText(problem, options, lines, environment.language);
        }
        return false;
    }
    plan.skipBinary = !options.binary;
    plan.takeBackups = options.includeBackups;
    plan.settings.journalRoot = options.noJournal ? NativePath() : environment.journalRoot;
    plan.settings.journalsKept = KeptJournals(environment);
    plan.settings.workers = options.jobs;
    // The diff is made of the bytes each file step read and the replacements it made there,
    // handed on with the file's row.
    plan.recordChanges = options.diff;
    plan.recordText = options.diff;
    return true;
}

} // namespace

bool BuildPlan(const CliOptions &options, const CliEnvironment &environment, ReplaceJob &plan,
    QStringList &warnings, QString *error, QStringList *notes)
{
    if (!JobFields(options, environment, plan, error))
        return false;
    if (options.useList) {
        PadHeaps();
        QByteArray text;
        FileProblem problem;
        std::vector<NativePath> entries;
        const bool read = ReadWholeFile(options.listFile, environment, text, problem);
        QString reason = Describe(problem, environment.language);
        if (read && !PageListEntries(text, options.nullSeparated, entries))
            reason
                = Say(environment.language, "в списке есть байт NUL (для такого списка задайте -0)",
                    "the list holds a NUL byte (for such a list give -0)");
        if (!read || !reason.isEmpty()) {
            if (error) {
                *error = Say(environment.language, "не удалось прочитать список %1: %2",
                    "cannot read the list %1: %2")
                             .arg(PathToQString(options.listFile), reason);
            }
            return false;
        }
        // Named in the run's journal by its whole path, as the window names it.
        std::error_code ignored;
        const NativePath listSource = options.listFile.native() == "-"
            ? NativePath()
            : std::filesystem::absolute(options.listFile, ignored);
        plan = PageListJob(std::move(plan), std::move(entries), listSource);
        return true;
    }

    WalkHooks hooks;
    CancelFlag *cancel = environment.cancel;
    hooks.stopRequested = [cancel] { return cancel && cancel->requested(); };
    std::vector<WalkFound> walks = WalkPaths(options.paths, ChoiceOf(options), hooks);
    for (std::size_t at = 0; at < walks.size(); ++at) {
        TellSkips(PathToQString(options.paths[at]), walks[at].skips, walks[at].linksOutside,
            environment.language, warnings, notes);
    }
    plan = WalkedJob(std::move(plan), std::move(walks));
    return true;
}

// The line must end in one LF. It is cut off and put back after the colour is reset, so the colour
// does not run on into the next line.
QByteArray Coloured(const QByteArray &line, const ReportRow &row)
{
    // Red for a file not processed, green for one changed; the rest as it is.
    if (row.failed())
        return "\033[31m" + line.chopped(1) + "\033[0m\n";
    if (row.replacements.value_or(0) > 0)
        return "\033[32m" + line.chopped(1) + "\033[0m\n";
    return line;
}

QByteArray ColouredDiff(const QByteArray &diff)
{
    // A text ending in LF gives an empty last piece, which stays uncoloured and brings the final
    // LF back in the join: "a\nb\n" becomes "a", "b" and "", then the same text again.
    QList<QByteArray> lines = diff.split('\n');
    for (QByteArray &line : lines) {
        // The three-character marks are tested first, since a file header also starts with a
        // single + or -.
        const char *colour = line.startsWith("+++") || line.startsWith("---") ? "\033[1m"
            : line.startsWith('+')                                            ? "\033[32m"
            : line.startsWith('-')                                            ? "\033[31m"
            : line.startsWith("@@")                                           ? "\033[36m"
                                                                              : nullptr;
        if (colour)
            line = colour + line + "\033[0m";
    }
    return lines.join('\n');
}

QString SummaryOf(const RunCounters &counters, Language language)
{
    // A dry run says so on a line of its own: the status is a run's.
    return RunStatusText(counters, false, language) + u'\n'
        + NoReplacementText(counters.noReplacement, language) + u'\n';
}

// Both limits are exclusive: 201 files get the bar at once, 200 files only from 1001 ms on. It
// takes plain values, with no clock or device of its own.
bool ProgressWanted(bool terminal, int total, qint64 elapsedMilliseconds)
{
    return terminal && (total > kProgressFileCount || elapsedMilliseconds > kProgressDelay);
}

QByteArray ProgressLine(int done, int total, bool totalFinal)
{
    const int filled = total <= 0
        ? kProgressWidth
        : static_cast<int>(static_cast<qint64>(done) * kProgressWidth / total);
    return "\r[" + QByteArray(filled, '#') + QByteArray(kProgressWidth - filled, ' ') + "] "
        + QByteArray::number(done) + '/' + QByteArray::number(total) + (totalFinal ? "" : "+");
}

int ExitCodeOf(const RunResult &result, bool someFileFailed, bool walkIncomplete)
{
    // What may be lost outweighs what was asked: files that may not be on disk come first.
    if (!result.durabilityError.isEmpty())
        return kExitNotDurable;
    if (result.cancelled)
        return kExitCancelled;
    // One failed file or one warning of the walk is enough, however many other files were
    // replaced.
    if (someFileFailed || walkIncomplete || !result.failure.isEmpty() || result.refused)
        return kExitFileFailed;
    return kExitSuccess;
}

QByteArray NotDurableText(const RunResult &result, Language language)
{
    if (result.durabilityError.isEmpty())
        return {};
    QByteArray text = ("verbmill-cli: "
        + Say(language, "изменённые файлы могли не дойти до диска: %1",
            "the rewritten files may not have reached the disk: %1")
              .arg(Describe(result.durabilityError, language))
        + u'\n')
                          .toLocal8Bit();
    // Every one, and nothing else on its line, so that a script can take them up again.
    for (const NativePath &file : result.notDurable)
        text += NameBytes(file) + '\n';
    return text;
}

namespace {

// The run on a thread of its own, fed by the walks of the options' paths on this one: each piece
// of files goes to the run as it comes (WalkedFiles: each file once, the backups marked).
// warnings and notes get what the walks left out, once they are done, and *fed how many files
// the walks gave. The walk stays on the calling thread, whose memory grows by larger steps:
// on a thread of its own its every path cost the system a change of its heap's mapping, taken
// under the lock every other thread's page fault takes too.
RunResult WalkAndRun(const CliOptions &options, const ReplaceJob &fields, RunObserver &observer,
    const CancelFlag &cancel, QStringList &warnings, QStringList &notes, Language language,
    std::size_t *fed)
{
    PadHeaps();
    JobFeed feed;
    *fed = 0;
    RunResult result;
    std::exception_ptr failed;
    std::thread run([&] {
        try {
            result = ExecuteRun(fields, feed, observer, cancel);
        } catch (...) {
            failed = std::current_exception();
        }
        feed.stop(); // the walk stops with the run, whatever way it ended
    });
    std::vector<WalkFound> walks;
    {
        // Whatever way the walk ends, the run is told no more comes before it is waited for.
        struct Closer {
            JobFeed &feed;
            std::thread &run;
            ~Closer()
            {
                feed.close();
                run.join();
            }
        } closer {feed, run};
        WalkedFiles taken(fields.takeBackups);
        WalkHooks hooks;
        // A run that stopped (a cancel, its own failure) takes no more: the walk stops too.
        hooks.stopRequested = [&] { return cancel.requested() || !feed.wanted(); };
        try {
            walks = WalkPaths(options.paths, ChoiceOf(options), hooks, [&](WalkFound &piece) {
                std::vector<FedFile> files = taken.take(piece);
                *fed += files.size();
                feed.add(std::move(files));
            });
        } catch (const std::bad_alloc &) {
            feed.stop(); // the run then ends with what it had
        }
        // The walk's paths are freed here as their rows go out, where they were made.
        feed.close();
        for (std::vector<FedFile> done; feed.takeDone(done, std::chrono::milliseconds(50));)
            done.clear();
    }
    if (failed)
        std::rethrow_exception(failed);
    for (std::size_t at = 0; at < walks.size(); ++at) {
        TellSkips(PathToQString(options.paths[at]), walks[at].skips, walks[at].linksOutside,
            language, warnings, &notes);
    }
    return result;
}

} // namespace

int RunCli(const QList<QByteArray> &arguments, const CliEnvironment &environment, QIODevice &out,
    QIODevice &err)
{
    const Language language = environment.language;
    const auto complain = [&err](const QString &message) {
        err.write(("verbmill-cli: " + message + '\n').toLocal8Bit());
    };
    CliOptions options;
    QString error;
    if (!ParseArguments(arguments, language, options, &error, environment.inputIsTerminal)) {
        complain(error);
        err.write(UsageLine(language).toLocal8Bit());
        return kExitUsage;
    }
    if (options.help) {
        out.write(HelpText(language).toLocal8Bit());
        return kExitSuccess;
    }
    if (options.version) {
        out.write("verbmill-cli " VERBMILL_VERSION_TEXT "\n");
        return kExitSuccess;
    }

    if (options.history) {
        QStringList skipped;
        const std::vector<JournalRun> runs
            = UndoableRuns(environment.journalRoot, &skipped, environment.language);
        for (const QString &warning : skipped)
            complain(warning);
        if (runs.empty())
            complain(Say(language, "нечего отменять", "nothing to undo"));
        bool damaged = false;
        for (std::size_t at = 0; at < runs.size(); ++at) {
            out.write((HistoryLine(int(at) + 1, runs[at], language) + u'\n').toLocal8Bit());
            // What is damaged, naming the journal's file: told, not passed over.
            for (const QString &damage : DamageOf(runs[at], language))
                complain(QStringLiteral("%1: %2").arg(at + 1).arg(damage));
            damaged = damaged || runs[at].damaged();
        }
        return damaged ? kExitFileFailed : kExitSuccess;
    }

    if (options.filter) {
        QBuffer none;
        none.open(QIODevice::ReadOnly);
        return RunFilter(
            options, environment, environment.input ? *environment.input : none, out, err);
    }

    RunJob job;
    QStringList warnings;
    QStringList notes;
    // Folders are walked beside the run, which takes up their first files while the walk goes on.
    const bool walkBeside = !options.undo && !options.useList;
    if (options.undo) {
        QStringList skipped;
        std::vector<JournalRun> runs
            = UndoableRuns(environment.journalRoot, &skipped, environment.language);
        for (const QString &warning : skipped)
            complain(warning);
        if (runs.empty()) {
            complain(Say(language, "нечего отменять", "nothing to undo"));
            return kExitUsage;
        }
        if (std::size_t(options.undoRun) > runs.size()) {
            complain(Say(language, "нет замены с номером %1: сохранено замен: %2 (см. --history)",
                "there is no run numbered %1: %2 runs are kept (see --history)")
                         .arg(options.undoRun)
                         .arg(runs.size()));
            return kExitUsage;
        }
        JournalRun &undone = runs[std::size_t(options.undoRun - 1)];
        // What is undone, as the window asks it, before any file changes.
        complain(Say(language, "отмена замены от %1 (файлов: %2): %3",
            "undoing the run of %1 (files: %2): %3")
                     .arg(undone.started.toLocalTime().toString(Qt::ISODate),
                         QString::number(undone.entries.size()),
                         RunTextsLabel(undone, language, u"->")));
        job = UndoJobOf(std::move(undone), {environment.journalRoot, KeptJournals(environment)});
    } else if (walkBeside ? !JobFields(options, environment, job.emplace<ReplaceJob>(), &error)
                          : !BuildPlan(options, environment, job.emplace<ReplaceJob>(), warnings,
                              &error, &notes)) {
        complain(error);
        return kExitUsage;
    }
    for (const QString &warning : warnings + notes)
        complain(warning);
    // The journal's bounds count for a run that keeps one; a value not used is said once.
    if (options.undo || !(options.noJournal || options.dryRun)) {
        for (const QString &warning : JournalSettingWarnings(environment))
            complain(warning);
    }
    CancelFlag ownFlag;
    const CancelFlag &cancel = environment.cancel ? *environment.cancel : ownFlag;
    if (cancel.requested()) {
        complain(Say(language, "прервано; файлы не изменены", "interrupted; no file was changed"));
        return kExitCancelled;
    }
    if (!walkBeside && FilesOf(job).empty() && options.report == ReportFormat::Lines)
        complain(NoFilesText(language));

    const int workers = walkBeside
        ? WorkerCount(std::get<ReplaceJob>(job).settings, std::numeric_limits<std::size_t>::max())
        : WorkerCount(job);
    PrintingObserver observer(options, environment, job, out, err);
    RunResult result;
    if (walkBeside) {
        std::size_t fed = 0;
        result = WalkAndRun(options, std::get<ReplaceJob>(job), observer, cancel, warnings, notes,
            language, &fed);
        for (const QString &warning : warnings + notes)
            complain(warning);
        if (fed == 0 && !result.cancelled && options.report == ReportFormat::Lines)
            complain(NoFilesText(language));
    } else {
        // The plan takes the job's files: a list of many is not copied for the run.
        result = ExecuteRun(std::move(job), observer, cancel);
    }
    observer.finish();
    // A diff on the output stays a diff alone, for patch to read.
    if (options.report == ReportFormat::Lines && !options.quiet) {
        QIODevice &summary = options.diff ? err : out;
        summary.write(SummaryOf(result.counters, language).toLocal8Bit());
        if (options.dryRun) {
            summary.write(Say(language, "Пробный прогон: ни один файл не изменён\n",
                "Dry run: no file was changed\n")
                              .toLocal8Bit());
        }
    }
    if (!result.failure.isEmpty())
        complain(Describe(result.failure, language));
    err.write(NotDurableText(result, language));
    if (result.cancelled && workers == 1) {
        complain(Say(language, "прервано; файл, который обрабатывался, остался как был",
            "interrupted; the file in progress was left as it was"));
    } else if (result.cancelled) {
        complain(Say(language,
            "прервано; из файлов, которые обрабатывались, каждый либо заменён целиком (он есть в "
            "отчёте), либо остался как был",
            "interrupted; each file in progress was either replaced whole (the report has it) or "
            "left as it was"));
    }
    return ExitCodeOf(result, observer.someFailed(), !warnings.isEmpty());
}

void InstallSignalHandlers(CancelFlag *flag)
{
    // Stored before the handler is installed, so a signal that comes right after finds it. For
    // Ctrl-C to stop a run this must be the flag given as environment.cancel; with null the signal
    // is caught and has no effect.
    g_interruptFlag = flag;
    struct sigaction interrupt { };
    interrupt.sa_handler = OnInterrupt;
    // Reads and writes go on after the handler: the run stops at its own cancel points.
    interrupt.sa_flags = SA_RESTART;
    sigemptyset(&interrupt.sa_mask);
    ::sigaction(SIGINT, &interrupt, nullptr);
    struct sigaction ignore { };
    // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with an error instead of
    // killing the process in the middle of a run.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace verbmill::cli
