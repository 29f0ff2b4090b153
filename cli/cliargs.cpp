/*
 * Turns the raw bytes of a command line into CliOptions, and prints usage and help from the same
 * option table that drives the parsing. ParseArguments first has SplitBundles take short options
 * apart, then finds each option with FindOption and calls its table entry's apply function, which
 * writes through Parsing into the caller's options. Once the arguments are read, it checks which
 * options go together and shares the remaining words out as search text, replacement and paths. A
 * refusal goes through Fail, which stores a message in the chosen language and yields false.
 * HelpText lays out the same table, so an entry added there is both parsed and documented.
 */
#include "cliargs.h"

#include "reportprinter.h"
#include "verbmill/run.h"

#include <QStringList>

namespace verbmill::cli {

// The options as they are being read: what the table's entries set.
struct Parsing {
    // The caller's own struct, not a copy: an apply function changes it at once, so after a failed
    // parse it holds whatever was set before the error.
    CliOptions &options;
    // Tells a typed mask from the default one already in options.mask. The text itself cannot
    // tell, since a user may type the default. SetMask needs this to replace the default the first
    // time, and ParseArguments to refuse --mask where no folders are walked.
    bool maskGiven = false;
    // Set even when the value is empty, so "--ini=" without --template is still noticed, which a
    // test of iniFile for emptiness would miss.
    bool iniGiven = false;
};

namespace {

// Text typed on the command line is what the terminal's locale says it is.
QString TextOf(const QByteArray &argument)
{
    return QString::fromLocal8Bit(argument);
}

// Returns false in every case, so a caller can store the message and leave in one statement:
// return Fail(...). A null error drops the message but the result stays a failure.
bool Fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// "auto", "auto:FALLBACK" (a single-byte encoding) or the name of an offered encoding.
bool ParseEncoding(
    const QByteArray &value, Language language, EncodingChoice &choice, QString *error)
{
    // Names just the part that was refused: for "auto:foo" the callers pass "foo", so the message
    // quotes the fallback and not the whole value.
    const auto unknown = [&](const QByteArray &name) {
        return Fail(error,
            Say(language, "неизвестная или неподдерживаемая кодировка «%1»",
                "unknown or unsupported encoding \"%1\"")
                .arg(QString::fromLocal8Bit(name)));
    };
    // The lower-case copy serves only to recognise "auto" and "auto:". The encoding name itself is
    // cut from the value as typed, so "AUTO:KOI8-R" goes on with the fallback "KOI8-R".
    const QByteArray lower = value.toLower();
    if (lower == "auto") {
        choice = EncodingChoice::Auto();
        return true;
    }
    if (lower.startsWith("auto:")) {
        // 5 is the length of "auto:". Lowering the case does not change the byte count, so a
        // position found in the lowered copy holds in the value as well.
        const QByteArray fallback = value.mid(5);
        // The fallback is for files that show no sign of UTF-8: a legacy, single-byte one.
        if (KindOf(fallback) != EncodingKind::SingleByte)
            return unknown(fallback);
        choice = EncodingChoice::Auto(fallback);
        return true;
    }
    // A looser test than for the fallback: a fixed encoding only has to be usable, while a
    // fallback has to be single-byte. A name can therefore be accepted alone and refused after
    // "auto:".
    if (KindOf(value) == EncodingKind::Unusable)
        return unknown(value);
    choice = EncodingChoice::Fixed(value);
    return true;
}

// What each option sets. A flag ignores the value (it has none); one with a value checks it.
template<bool CliOptions::*flag, bool to = true>
bool SetFlag(Parsing &parsing, const QByteArray &, Language, QString *)
{
    // The value written is fixed in the table entry when it is compiled. With the default it is
    // true; --no-recurse passes false, because the field it clears is the positive recurse.
    // Repeating such an option changes nothing.
    parsing.options.*flag = to;
    return true;
}

// The counterpart of SetFlag for the fields of the nested searchOptions, which a pointer to a
// member of CliOptions cannot reach. It can only switch an option on.
template<bool SearchOptions::*option>
bool SetSearchOption(Parsing &parsing, const QByteArray &, Language, QString *)
{
    parsing.options.searchOptions.*option = true;
    return true;
}

bool SetMask(Parsing &parsing, const QByteArray &value, Language, QString *)
{
    // Repeated, the patterns add up.
    CliOptions &options = parsing.options;
    const QString mask = QString::fromLocal8Bit(value);
    // The first --mask replaces the default, and later ones are joined to it: "--mask *.htm --mask
    // *.html" gives "*.htm;*.html". Without the maskGiven test the default mask would stay in
    // front and let other files in.
    options.mask = parsing.maskGiven ? options.mask + u';' + mask : mask;
    parsing.maskGiven = true;
    return true;
}

// Each glob becomes an entry of its own in excludes, unlike the masks, which are joined by ";"
// into one string. An empty glob is refused here, at the option itself, while an empty mask is
// only refused at the end of ParseArguments.
bool SetExclude(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    if (value.isEmpty())
        return Fail(error, Say(language, "пустой шаблон --exclude", "empty --exclude glob"));
    parsing.options.excludes << QString::fromLocal8Bit(value);
    return true;
}

bool SetList(Parsing &parsing, const QByteArray &value, Language, QString *)
{
    // A flag apart from the file name, because an empty name is let through here and refused later
    // by ParseArguments. When --list is repeated, the last file is the one kept.
    parsing.options.useList = true;
    // The bytes go into the path as they were typed, with no conversion to QString. A name that is
    // not valid in the terminal's locale would not survive that conversion.
    parsing.options.listFile = NativePath(value.toStdString());
    return true;
}

// The keys are collected in the order typed, and useTemplate tells ParseArguments that the texts
// come from templates, so that it takes no search text or replacement from the positional
// arguments.
bool SetTemplate(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    if (value.isEmpty())
        return Fail(error, Say(language, "пустое имя шаблона", "empty template name"));
    parsing.options.useTemplate = true;
    parsing.options.templateKeys << QString::fromLocal8Bit(value);
    return true;
}

bool SetPairs(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    if (value.isEmpty())
        return Fail(error, Say(language, "пустое имя таблицы замен", "empty table file name"));
    // usePairs doubles as the mark that the option was seen before. This relies on ParseArguments
    // resetting the options before it reads the first argument; otherwise a second parse into the
    // same struct would be refused here.
    if (parsing.options.usePairs) {
        return Fail(
            error, Say(language, "--pairs задаётся один раз", "--pairs may be given only once"));
    }
    parsing.options.usePairs = true;
    parsing.options.pairsFile = NativePath(value.toStdString());
    return true;
}

// The last --ini wins. Whether it makes sense at all depends on --template, which may come later
// on the line, so that is checked only after all the arguments are read.
bool SetIni(Parsing &parsing, const QByteArray &value, Language, QString *)
{
    parsing.options.iniFile = QString::fromLocal8Bit(value);
    parsing.iniGiven = true;
    return true;
}

bool SetColor(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    // The words are compared exactly, so "Always" is refused, unlike the "auto" of --encoding,
    // where case does not matter.
    if (value == "auto") {
        parsing.options.color = ColorChoice::Auto;
    } else if (value == "always") {
        parsing.options.color = ColorChoice::Always;
    } else if (value == "never") {
        parsing.options.color = ColorChoice::Never;
    } else {
        return Fail(error,
            Say(language, "--color принимает auto, always или never, а не «%1»",
                "--color takes auto, always or never, not \"%1\"")
                .arg(QString::fromLocal8Bit(value)));
    }
    return true;
}

bool SetEncoding(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    return ParseEncoding(value, language, parsing.options.encoding, error);
}

// Only Tsv and Json can be chosen by name. ParseArguments relies on this: it takes any format
// other than Lines as a sign that --report was given.
bool SetReport(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    if (value == "tsv") {
        parsing.options.report = ReportFormat::Tsv;
    } else if (value == "json") {
        parsing.options.report = ReportFormat::Json;
    } else {
        return Fail(error,
            Say(language, "--report принимает tsv или json, а не «%1»",
                "--report takes tsv or json, not \"%1\"")
                .arg(QString::fromLocal8Bit(value)));
    }
    return true;
}

bool SetJobs(Parsing &parsing, const QByteArray &value, Language language, QString *error)
{
    bool number = false;
    const int jobs = value.toInt(&number);
    // toInt clears number for text that is not wholly a number and for one too large for an int,
    // so "4x" and a twenty-digit value are refused along with 0 and anything above kMaxWorkers.
    if (!number || jobs < 1 || jobs > kMaxWorkers) {
        // Both texts go into one arg call, which fills the places in a single pass. With two calls
        // in a row, a typed value holding "%2" would itself be filled in by the second.
        return Fail(error,
            Say(language, "--jobs принимает число от 1 до %2, а не «%1»",
                "--jobs takes a number from 1 to %2, not \"%1\"")
                .arg(QString::fromLocal8Bit(value), QString::number(kMaxWorkers)));
    }
    parsing.options.jobs = jobs;
    return true;
}

// clang-format off
const OptionSpec kOptionTable[] = {
    {.name = "mask", .value = ValueKind::Text, .valueName = "MASK", .valueNameRu = "МАСКА", .repeatable = true,
        .helpRu = "маска имён файлов в папках, через «;» (по умолчанию *.*), без учёта регистра; можно задать несколько раз",
        .helpEn = "file name mask for folders, \";\"-separated (default *.*), case ignored; may be given several times",
        .apply = SetMask},
    {.name = "no-recurse",
        .helpRu = "только сами папки, без вложенных",
        .helpEn = "the folders themselves only, no sub-folders",
        .apply = SetFlag<&CliOptions::recurse, false>},
    {.name = "hidden",
        .helpRu = "брать и скрытые имена (начинающиеся с «.»)",
        .helpEn = "take hidden names (starting with \".\") too",
        .apply = SetFlag<&CliOptions::hidden>},
    {.name = "no-ignore",
        .helpRu = "не учитывать .gitignore и .ignore",
        .helpEn = "do not honour .gitignore and .ignore files",
        .apply = SetFlag<&CliOptions::noIgnore>},
    {.name = "exclude", .value = ValueKind::Text, .valueName = "GLOB", .valueNameRu = "ШАБЛОН", .repeatable = true,
        .helpRu = "не брать пути (от заданной папки), подходящие под шаблон, без учёта регистра, как у --mask; шаблон без «/» — для имени на любой глубине; можно задать несколько раз",
        .helpEn = "leave out paths (relative to the folder given) the glob matches, case ignored as by --mask; a glob without \"/\" is for a name at any depth; may be given several times",
        .apply = SetExclude},
    {.name = "follow",
        .helpRu = "входить по ссылкам на папки, если они ведут внутрь просматриваемых папок (ссылки наружу пропускаются всегда)",
        .helpEn = "follow links to folders that lead inside the walked folders (links out of them are always left out)",
        .apply = SetFlag<&CliOptions::follow>},
    {.name = "binary",
        .helpRu = "обрабатывать и двоичные файлы (с байтом NUL в первых 8 КиБ); без него они пропускаются",
        .helpEn = "take binary files (a NUL byte in the first 8 KiB) too; without it they are left untouched",
        .apply = SetFlag<&CliOptions::binary>},
    {.name = "include-backups",
        .helpRu = "обрабатывать и резервные копии (index_backup.htm рядом с index.htm); без него они не изменяются",
        .helpEn = "take backups (index_backup.htm beside index.htm) too; without it they are left unchanged",
        .apply = SetFlag<&CliOptions::includeBackups>},
    {.name = "list", .value = ValueKind::File, .valueName = "LIST", .valueNameRu = "СПИСОК",
        .helpRu = "файлы из списка страниц (по одному пути в строке); «-» — стандартный ввод",
        .helpEn = "the files of a page list (one path per line); \"-\" is standard input",
        .apply = SetList},
    {.letter = '0', .name = "null",
        .helpRu = "пути в списке разделены байтом NUL (find -print0)",
        .helpEn = "the list's paths end with a NUL byte (find -print0)",
        .apply = SetFlag<&CliOptions::nullSeparated>},
    {.letter = 't', .name = "template", .value = ValueKind::Text, .valueName = "KEY", .valueNameRu = "КЛЮЧ", .repeatable = true,
        .helpRu = "пара «что/на что» из шаблона в Verbmill.ini, с его параметрами поиска; несколько шаблонов — одна замена по таблице их пар (их параметры поиска должны совпадать)",
        .helpEn = "the search/replacement pair of a template in Verbmill.ini, with its search options; several templates make one run by the table of their pairs (their search options must agree)",
        .apply = SetTemplate},
    {.name = "pairs", .value = ValueKind::File, .valueName = "TABLE", .valueNameRu = "ТАБЛИЦА",
        .helpRu = "заменить по таблице пар за один проход (см. выше): по строке на пару, ЧТО и НА_ЧТО через табуляцию; файл *.csv — CSV; «-» — стандартный ввод; все ПУТИ — тогда файлы и папки",
        .helpEn = "replace by a table of pairs in one pass (see above): a line per pair, SEARCH and REPLACEMENT tab-separated; a *.csv file is CSV; \"-\" is standard input; every PATH is then a file or folder",
        .apply = SetPairs},
    {.name = "ini", .value = ValueKind::File, .valueName = "FILE", .valueNameRu = "ФАЙЛ",
        .helpRu = "другой файл шаблонов (по умолчанию Verbmill.ini рядом с программой, иначе в папке настроек пользователя)",
        .helpEn = "another template file (default: Verbmill.ini beside the program, else in the user's configuration folder)",
        .apply = SetIni},
    {.letter = 'i', .name = "ignore-case",
        .helpRu = "без учёта регистра (и для кириллицы, Ё и ё тоже)",
        .helpEn = "ignore case (Cyrillic too)",
        .apply = SetSearchOption<&SearchOptions::ignoreCase>},
    {.letter = 'w', .name = "word",
        .helpRu = "слово целиком: рядом нет буквы, цифры или «_»",
        .helpEn = "whole words: no letter, digit or \"_\" beside a match",
        .apply = SetSearchOption<&SearchOptions::wholeWord>},
    {.letter = 'E', .name = "regex",
        .helpRu = "ЧТО — регулярное выражение PCRE2, в НА_ЧТО $1...$9, ${имя} и $$, а также \\n, \\t, \\r, \\\\ и \\xHH (00-7F; другой \\x — ошибка); ^ и $ — у каждой строки",
        .helpEn = "SEARCH is a PCRE2 pattern, REPLACEMENT may hold $1...$9, ${name} and $$, and \\n, \\t, \\r, \\\\ and \\xHH (00-7F; any other \\x is refused); ^ and $ hold at every line",
        .apply = SetSearchOption<&SearchOptions::regex>},
    {.name = "backup",
        .helpRu = "создавать Backup файлы (index.htm -> index_backup.htm)",
        .helpEn = "make backup files (index.htm -> index_backup.htm)",
        .apply = SetFlag<&CliOptions::backup>},
    {.name = "dry-run",
        .helpRu = "ничего не записывать, только показать, что изменится",
        .helpEn = "write nothing; report what would change",
        .apply = SetFlag<&CliOptions::dryRun>},
    {.name = "diff",
        .helpRu = "вместо строки о файле — его изменения (unified diff)",
        .helpEn = "a unified diff of each changed file in place of its line",
        .apply = SetFlag<&CliOptions::diff>},
    {.name = "color", .value = ValueKind::Choice, .valueName = "WHEN", .valueNameRu = "КОГДА", .choices = "auto always never",
        .helpRu = "цвет строк о файлах и --diff: auto (по умолчанию: только на терминале, не при TERM=dumb и без NO_COLOR), always или never",
        .helpEn = "colour the per-file lines and --diff: auto (the default: only on a terminal, not with TERM=dumb nor with NO_COLOR), always, never",
        .apply = SetColor},
    {.letter = 'q', .name = "quiet",
        .helpRu = "без строк о файлах, итога и полосы хода: только ошибки",
        .helpEn = "no per-file lines, summary or progress bar: only what went wrong",
        .apply = SetFlag<&CliOptions::quiet>},
    {.name = "no-journal",
        .helpRu = "не вести журнал замены: --undo её не отменит (ему будет нечего отменять)",
        .helpEn = "keep no journal of the run: --undo then has nothing to undo for it",
        .apply = SetFlag<&CliOptions::noJournal>},
    {.name = "encoding", .value = ValueKind::Choice, .valueName = "ENC", .valueNameRu = "КОД",
        .choices = "auto auto:koi8-r auto:cp866 cp1251 koi8-r cp866 iso-8859-5 utf-8",
        .helpRu = "кодировка файлов: auto (по умолчанию; для каждого файла по его байтам, иначе Windows-1251), auto:ЗАПАСНАЯ (например auto:koi8-r) или одна для всех (cp1251, koi8-r, cp866, iso-8859-5, utf-8 ...)",
        .helpEn = "the files' encoding: auto (the default; decided per file from its bytes, else Windows-1251), auto:FALLBACK (such as auto:koi8-r) or one for all (cp1251, koi8-r, cp866, iso-8859-5, utf-8 ...)",
        .apply = SetEncoding},
    {.name = "report", .value = ValueKind::Choice, .valueName = "tsv|json", .valueNameRu = "tsv|json", .choices = "tsv json",
        .helpRu = "отчёт для программ: по строке на файл, поля {keys} (в TSV — заголовок, в JSON — ключи; name в JSON — {\"text\": ...} или, если имя не в UTF-8, {\"bytes\": BASE64}); status — {statuses}; в замене по таблице JSON добавляет ключ pairs — число замен каждой заменявшей пары по её номеру ({\"1\": 3}); имена полей и состояний не меняются",
        .helpEn = "the report for programs: a row per file with the fields {keys} (TSV's header, JSON's keys; a JSON name is {\"text\": ...}, or {\"bytes\": BASE64} for a name that is not UTF-8); status is {statuses}; a run by a table adds the JSON key pairs, the count of each pair that replaced by its number ({\"1\": 3}); these names stay as they are",
        .apply = SetReport},
    {.name = "undo", .valueName = "[N]", .valueNameRu = "[N]",
        .helpRu = "отменить последнюю замену (или N-ю по --history): вернуть файлам, которые с тех пор не менялись, их прежнее содержимое",
        .helpEn = "undo the last run (or the Nth in --history): files not changed since get their earlier content back",
        .apply = SetFlag<&CliOptions::undo>},
    {.name = "history",
        .helpRu = "сохранённые замены, которые можно отменить, от последней: номер, дата, число файлов, тексты",
        .helpEn = "the kept runs an undo may take back, newest first: number, date, file count, texts",
        .apply = SetFlag<&CliOptions::history>},
    {.letter = 'j', .name = "jobs", .value = ValueKind::Text, .valueName = "N", .valueNameRu = "N",
        .helpRu = "обрабатывать N файлов одновременно (по умолчанию VERBMILL_JOBS, иначе число ядер, но не больше 8)",
        .helpEn = "work on N files at once (default: VERBMILL_JOBS, else the number of cores, at most 8)",
        .apply = SetJobs},
    {.letter = 'h', .name = "help", .alone = true,
        .helpRu = "эта справка",
        .helpEn = "this help",
        .apply = SetFlag<&CliOptions::help>},
    {.letter = 'V', .name = "version", .alone = true,
        .helpRu = "версия программы",
        .helpEn = "the program's version",
        .apply = SetFlag<&CliOptions::version>},
};

// Each entry holds the Russian and the English description, then the Russian and the English
// command. A null Russian command means that the English one serves both languages, as HelpText
// does when it prints them; a separate one is given where the sample texts themselves are in a
// language.
const CliExample kExamples[] = {
    {"все страницы сайта, с резервными копиями", "every page of the site, with backups",
        nullptr, "verbmill-cli --backup --mask '*.htm;*.html' 'href=\"old.css\"' 'href=\"new.css\"' site"},
    {"шаблон по списку страниц, отчёт в JSON", "a stored template over a page list, the report as JSON",
        nullptr, "verbmill-cli --template Copyright --list pages.txt --report json > report.json"},
    {"старые ссылки на новые по таблице (строка «старая<TAB>новая»), отчёт с числом замен каждой пары",
        "old links to new ones by a table (lines \"old<TAB>new\"), the report with each pair's count",
        nullptr, "verbmill-cli --pairs redirects.tsv --mask '*.htm;*.html' --report json site > report.json"},
    {"два шаблона за один проход", "two stored templates in one pass",
        "verbmill-cli -t 'Телефон: 123-45-67' -t 'ООО «Старое»' site", "verbmill-cli -t 'Phone: 123 4567' -t 'Old & Co' site"},
    {"имена файлов, которые не удалось обработать", "the names of the files a run could not process",
        nullptr, "verbmill-cli --report json foo bar site | jq -r '.[] | select(.status == \"failed\") | .name.text'"},
    {"файлы, выбранные find, и с пробелами или переводами строк в именах", "the files find chooses, names with spaces or line breaks too",
        nullptr, "find site -name '*.txt' -print0 | verbmill-cli -0 --list - foo bar"},
    {"поток, как его правит sed", "a stream, as sed edits one",
        "verbmill-cli -E '(\\d+) руб' '$1 ₽' < prices.txt > prices-new.txt", "verbmill-cli -E '(\\d+) USD' '$$$1' < prices.txt > prices-new.txt"},
};
// clang-format on

const OptionSpec *FindOption(const QByteArray &argument)
{
    // Takes "--name" or "-x" with its dashes and without any "=value". The result points into the
    // static table, so it stays valid, and it is null when nothing matches.
    for (const OptionSpec &option : kOptionTable) {
        // Long names must match in full, so an abbreviation such as "--enc" is not found. A zero
        // letter marks an option with no short form and is ruled out before the comparison.
        if (argument.startsWith("--") ? argument.sliced(2) == option.name
                                      : argument.size() == 2 && option.letter != 0
                    && argument[0] == '-' && argument[1] == option.letter)
            return &option;
    }
    return nullptr;
}

// "-iwE" is "-i -w -E"; a letter that takes a value takes the rest ("-j4") or the next
// argument. Anything that is not such a bundle comes back as it was.
QList<QByteArray> SplitBundles(const QList<QByteArray> &arguments)
{
    QList<QByteArray> split;
    // Once "--" has gone by, every argument passes through whole. Otherwise a search text such as
    // "-foo" given after it would be broken into "-f", "-o" and "-o".
    bool optionsEnded = false;
    for (const QByteArray &argument : arguments) {
        // The length is tested before the two characters are read, so an empty argument or a lone
        // "-" never gets as far as argument[1]. A short option of two characters is already in its
        // final form, and one that starts with two dashes is a long option.
        if (optionsEnded || argument.size() <= 2 || argument[0] != '-' || argument[1] == '-') {
            optionsEnded = optionsEnded || argument == "--";
            split << argument;
            continue;
        }
        // "-iwE" becomes "-i", "-w", "-E", and "-itKEY" becomes "-i", "-t", "KEY". A letter that
        // is not in the table is split off like the others, so ParseArguments can name exactly
        // that letter: "-iz" is refused for "-z".
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const QByteArray letter = QByteArray("-") + argument[at];
            split << letter;
            const OptionSpec *option = FindOption(letter);
            if (option && option->takesValue()) {
                // When the letter is the last of its bundle, nothing is added, and ParseArguments
                // takes the following argument as the value: "-it KEY" works like "-i -t KEY". An
                // empty string added here would be taken as the value instead.
                if (at + 1 < argument.size())
                    split << argument.mid(at + 1);
                // The rest of the argument was the value, so its characters must not be read as
                // further letters: in "-j4" the "4" is no option.
                break;
            }
        }
    }
    return split;
}

// Words in lines of at most 79 columns, each starting at indent; the first goes on after what
// is before it (taken columns), two blanks apart at least, as help2man reads an option's help,
// or on a line of its own when there is no room for them.
QString Wrapped(const QString &text, qsizetype taken, qsizetype indent)
{
    constexpr qsizetype kWidth = 79;
    // With indent 21, "  --include-backups" takes 19 columns and leaves exactly the two blanks
    // required, so its help starts on the same line. "  -t, --template KEY" takes 20 and would
    // leave one, so its help starts on the next line. Either way the first word stands at column
    // indent.
    QString wrapped
        = indent - taken >= 2 ? QString(indent - taken, u' ') : u'\n' + QString(indent, u' ');
    qsizetype column = indent;
    bool lineEmpty = true;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. A line that is still empty takes its word whatever
        // the length, so a word wider than the space left is put out whole and runs past the edge,
        // with no blank line before it.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            wrapped += u'\n' + QString(indent, u' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            wrapped += u' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
        lineEmpty = false;
    }
    return wrapped + u'\n';
}

// "a, b and c", with the word given for the last.
QString ListOf(const QStringList &words, const QString &last)
{
    // No words give an empty string and a single word comes back alone. From here on there are at
    // least two, so constLast is valid and the part before the last word is not empty.
    if (words.size() < 2)
        return words.join(QString());
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + u' ' + last + u' '
        + words.constLast();
}

} // namespace

// This span and the one from CliExamples refer to constant arrays that live as long as the
// program, so callers may keep them and have nothing to free.
std::span<const OptionSpec> OptionTable()
{
    return kOptionTable;
}

std::span<const CliExample> CliExamples()
{
    return kExamples;
}

// Resolves the backslash escapes of a replacement in a single pass from left to right, and is
// called only for --regex. References such as $1 are left as they are. The result is built aside
// and assigned at the end, so a refused text leaves replacement unchanged.
bool UnescapeReplacement(QString &replacement, Language language, QString *error)
{
    QString plain;
    plain.reserve(replacement.size());
    for (qsizetype at = 0; at < replacement.size(); ++at) {
        const QChar c = replacement[at];
        // A backslash at the very end has nothing to escape and stays as it is. The test also
        // guards the read of the next character below.
        if (c != u'\\' || at + 1 == replacement.size()) {
            plain += c;
            continue;
        }
        const QChar next = replacement[at + 1];
        if (next == u'n') {
            plain += u'\n';
        } else if (next == u't') {
            plain += u'\t';
        } else if (next == u'r') {
            plain += u'\r';
        } else if (next == u'\\') {
            // Both backslashes are used up together, so what follows is plain text: two
            // backslashes and an "n" give one backslash and the letter n, not a line break.
            // Separate replacements done one after another would get this wrong.
            plain += u'\\';
        } else if (next == u'x') {
            bool hex = false;
            const uint code = replacement.mid(at + 2, 2).toUInt(&hex, 16);
            // mid returns fewer characters near the end of the text, and a single digit would
            // still convert, so the length is tested too: for "\x4" at position 0, at + 4 is 4 and
            // the size is 3, which is refused. "\x41" gives "A", and "\xE9" is refused for being
            // above 7F.
            if (!hex || at + 4 > replacement.size() || code > 0x7f) {
                return Fail(error,
                    Say(language,
                        "в тексте замены после \\x нужны две шестнадцатеричные цифры от 00 до 7F",
                        "in the replacement, \\x needs two hex digits from 00 to 7F"));
            }
            plain += QChar(code);
            // Skips the two digits. The step after the branches skips the "x", and the loop's own
            // step the backslash, four characters in all.
            at += 2;
        } else {
            // An unknown escape keeps its backslash, so "\q" stays "\q" and is not an error.
            plain += c;
            plain += next;
        }
        ++at;
    }
    replacement = plain;
    return true;
}


// Returns true when options describe something that can be run, which includes help, version,
// history and undo. On false, error holds the message if it is not null, and options may be partly
// filled and should not be used. inputIsTerminal matters only when there are neither paths nor a
// list: it decides between filtering standard input and an error.
bool ParseArguments(const QList<QByteArray> &givenArguments, Language language, CliOptions &options,
    QString *error, bool inputIsTerminal)
{
    // A clean start is needed because the setters add to what they find: excludes and template
    // keys are appended, and a usePairs left over would make the first --pairs look like a second
    // one.
    options = CliOptions {};
    Parsing parsing {options};
    const QList<QByteArray> arguments = SplitBundles(givenArguments);
    // Kept as bytes until it is known what each word is: the search text and the replacement are
    // decoded by TextOf, while paths keep the exact bytes typed.
    QList<QByteArray> positional;
    bool optionsEnded = false;
    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QByteArray &argument = arguments[at];
        // A lone "-" is a name, as for other tools; "--" ends the options, so a search text
        // may start with a dash.
        if (optionsEnded || !argument.startsWith('-') || argument == "-") {
            positional << argument;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Only long options are cut, and at the first "=": "--mask=a=b" is "--mask" with the value
        // "a=b". For a short option the sign belongs to the value, so "-j=4" arrives as "-j" and
        // "=4", which SetJobs refuses.
        const qsizetype equals = argument.startsWith("--") ? argument.indexOf('=') : -1;
        const QByteArray name = equals < 0 ? argument : argument.left(equals);
        const OptionSpec *option = FindOption(name);
        if (!option) {
            return Fail(error,
                Say(language, "неизвестный параметр %1", "unknown option %1")
                    .arg(QString::fromLocal8Bit(name)));
        }
        QByteArray value;
        if (!option->takesValue()) {
            // Even an empty value is refused, as in "--hidden=", because the test is for the sign
            // and not for what follows it.
            if (equals >= 0) {
                return Fail(error,
                    Say(language, "параметр %1 не принимает значения", "option %1 takes no value")
                        .arg(QString::fromLocal8Bit(name)));
            }
        } else if (equals >= 0) {
            // May be empty, as in "--mask=". Whether that is allowed is left to the option's apply
            // function or to the checks after the loop.
            value = argument.mid(equals + 1);
        } else if (at + 1 < arguments.size()) {
            // The next argument is the value even if it looks like an option: "--mask --diff" sets
            // the mask "--diff". Moving the index on keeps it from being read a second time as an
            // argument of its own.
            value = arguments[++at];
        } else {
            return Fail(error,
                Say(language, "параметру %1 нужно значение", "option %1 needs a value")
                    .arg(QString::fromLocal8Bit(name)));
        }
        // Options take effect in the order typed, so the last --color, --report or --encoding
        // wins. Reading stops at the first refusal, so that is the one reported.
        if (!option->apply(parsing, value, language, error))
            return false;
    }
    const bool maskGiven = parsing.maskGiven;
    const bool iniGiven = parsing.iniGiven;
    // Comes before the checks of combinations, so help is available beside options that would
    // otherwise clash. An unknown option or a bad value anywhere on the line has already been
    // refused by then, even after --help.
    if (options.help || options.version)
        return true;

    // What only a replacement takes: its files, texts and the options of its walk and run.
    const bool replacementOption = options.useList || options.useTemplate || options.usePairs
        || iniGiven || maskGiven || !options.recurse || options.backup || options.dryRun
        || options.diff || options.searchOptions.any() || options.noJournal || options.hidden
        || options.noIgnore || options.follow || !options.excludes.isEmpty() || options.binary
        || options.includeBackups || options.nullSeparated;
    // The list of kept runs takes nothing else.
    if (options.history) {
        // Tested before --undo, so giving the two together ends in this message and never starts
        // an undo.
        if (!positional.isEmpty() || options.undo || replacementOption
            || options.report != ReportFormat::Lines) {
            return Fail(error,
                Say(language, "--history задаётся без других параметров",
                    "--history goes with no other option"));
        }
        return true;
    }
    // The undo takes its files and texts from the journal; only the report's form is chosen,
    // and which kept run goes back (its number in --history, the newest by default).
    if (options.undo && positional.size() == 1) {
        // --undo is a flag, and its optional number arrives as an ordinary word: "--undo 3" leaves
        // "3" in positional. "0" is a number but below 1 and is refused here; a word that is no
        // number stays in positional and is refused by the next check.
        bool number = false;
        const int run = positional.constFirst().toInt(&number);
        if (number && run < 1) {
            return Fail(error,
                Say(language,
                    "--undo принимает номер замены из --history (1 — последняя), а не «%1»",
                    "--undo takes a run's number from --history (1: the newest), not \"%1\"")
                    .arg(QString::fromLocal8Bit(positional.constFirst())));
        }
        if (number) {
            options.undoRun = run;
            // The number has been used. Left in the list, it would look like a path to the check
            // that follows.
            positional.clear();
        }
    }
    if (options.undo) {
        if (!positional.isEmpty() || replacementOption) {
            return Fail(error,
                Say(language, "с --undo задаётся только --report",
                    "--undo goes with no other option than --report"));
        }
        return true;
    }

    // Anything but Lines means that --report was given. The check stands after the history and
    // undo branches, which have returned by now with rules of their own for both options.
    if (options.diff && options.report != ReportFormat::Lines) {
        return Fail(error,
            Say(language, "--diff и --report не задаются вместе",
                "--diff and --report do not go together"));
    }
    // One source of the pairs: a table is not made of a file and templates at once, whose
    // options and rows could not be told apart.
    if (options.usePairs && options.useTemplate) {
        return Fail(error,
            Say(language, "--pairs и --template не задаются вместе",
                "--pairs and --template do not go together"));
    }
    if (iniGiven && !options.useTemplate) {
        return Fail(error,
            Say(language, "--ini задаётся только вместе с --template",
                "--ini is only for use with --template"));
    }
    // Standard input can be read only once, so a table taken from it rules out both a list and a
    // text from there. This is tested at each of those places below.
    const bool pairsFromInput = options.usePairs && options.pairsFile.native() == "-";
    // With a template or a table every argument is a path, as it always was with a template.
    if (!options.useTemplate && !options.usePairs) {
        // Two words are enough at this point: with nothing after them, what is meant by the
        // missing paths is settled further down, by --list or by the kind of input.
        if (positional.size() < 2) {
            return Fail(error,
                Say(language, "не заданы текст для поиска и текст замены",
                    "the search text and the replacement are missing"));
        }
        // The order of these two calls gives the words their meaning, the search text first. What
        // stays in positional afterwards is only paths.
        options.search = TextOf(positional.takeFirst());
        options.replacement = TextOf(positional.takeFirst());
        // Nothing to look for would make a run that reads every file and changes none.
        if (options.search.isEmpty())
            return Fail(error, Say(language, "пустой текст для поиска", "empty search text"));
        // Without --regex the replacement is literal, and a typed "\n" stays a backslash and an
        // "n".
        if (options.searchOptions.regex && !UnescapeReplacement(options.replacement, language, error))
            return false;
    }
    if (options.nullSeparated && !options.useList) {
        return Fail(error,
            Say(language, "-0 относится к списку (--list)", "-0 applies to a list (--list)"));
    }

    if (options.useList) {
        if (pairsFromInput && options.listFile.native() == "-") {
            return Fail(error,
                Say(language,
                    "стандартный ввод не может быть и таблицей (--pairs -), и списком (--list -)",
                    "standard input cannot be both the table (--pairs -) and the list (--list -)"));
        }
        // The two texts have been taken out by now, so any word left is a path, which would
        // compete with the list as the source of files.
        if (!positional.isEmpty()) {
            return Fail(error,
                Say(language, "с --list файлы и папки не задаются",
                    "no files or folders go with --list"));
        }
        // Only the options of the folder walk are refused. --binary and --include-backups are not
        // among them and may go with a list. The mask is judged by maskGiven, because options.mask
        // also holds a value when none was typed.
        if (maskGiven || !options.recurse || options.hidden || options.noIgnore || options.follow
            || !options.excludes.isEmpty()) {
            return Fail(error,
                Say(language,
                    "--mask, --no-recurse, --hidden, --no-ignore, --exclude и --follow относятся к "
                    "папкам, а не к --list",
                    "--mask, --no-recurse, --hidden, --no-ignore, --exclude and --follow apply to "
                    "folders, not to --list"));
        }
        if (options.listFile.empty())
            return Fail(error, Say(language, "пустое имя списка", "empty list file name"));
        return true;
    }
    // Text from a pipe, as the stream editors take it.
    if (positional.isEmpty() && !inputIsTerminal) {
        // Standard input is no file, so there is nothing to back up, to leave unwritten or to name
        // in a diff.
        if (options.diff || options.undo || options.backup || options.dryRun) {
            return Fail(error,
                Say(language,
                    "без файлов (текст из стандартного ввода) --diff, --backup и --dry-run не "
                    "задаются",
                    "without files (text from standard input), no --diff, --backup or --dry-run "
                    "can be used"));
        }
        if (pairsFromInput) {
            return Fail(error,
                Say(language,
                    "таблица из стандартного ввода (--pairs -) — текст оттуда же не берётся: "
                    "задайте файлы или папки",
                    "the table is read from standard input (--pairs -), so the text cannot be: "
                    "give files or folders"));
        }
        // Marks that the text comes from standard input. paths stays empty and useList false in
        // this case, so this flag is what tells the run apart from one over files.
        options.filter = true;
        return true;
    }
    // No folder by default: a run over the current folder by a slip of the keyboard would
    // rewrite a whole site.
    if (positional.isEmpty()) {
        // Reached only when the input is a terminal: "verbmill-cli foo bar" typed at a prompt ends
        // here, while the same words behind a pipe have returned above as a filter.
        return Fail(error,
            Say(language, "не заданы файлы или папки (или --list)",
                "no files or folders given (nor --list)"));
    }
    // Tested late because the mask only counts for folders. The forms that walk none, such as a
    // list or a filter, have returned before this line.
    if (options.mask.isEmpty())
        return Fail(error, Say(language, "пустая маска файлов", "empty file mask"));
    for (const QByteArray &path : positional) {
        // An empty word is easily made by a quoted shell variable that is not set, and it names no
        // file. Paths stored before it stay in options, but the result is false.
        if (path.isEmpty())
            return Fail(error, Say(language, "пустое имя файла", "empty file name"));
        options.paths.emplace_back(path.toStdString());
    }
    return true;
}

// The short text for usage errors. Its list of forms is repeated at the start of HelpText in both
// languages, so a new form has to be added in all four places.
QString UsageLine(Language language)
{
    return Say(language,
        "Использование: verbmill-cli [параметры] ЧТО НА_ЧТО ПУТЬ...\n"
        "               verbmill-cli [параметры] --template КЛЮЧ [-t КЛЮЧ]... ПУТЬ...\n"
        "               verbmill-cli [параметры] --pairs ТАБЛИЦА ПУТЬ...\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО --list СПИСОК\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО < ВВОД > ВЫВОД\n"
        "               verbmill-cli [--report tsv|json] --undo [N]\n"
        "               verbmill-cli --history\n"
        "Подробнее: verbmill-cli --help\n",
        "Usage: verbmill-cli [options] SEARCH REPLACEMENT PATH...\n"
        "   or: verbmill-cli [options] --template KEY [-t KEY]... PATH...\n"
        "   or: verbmill-cli [options] --pairs TABLE PATH...\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT --list LIST\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT < INPUT > OUTPUT\n"
        "   or: verbmill-cli [--report tsv|json] --undo [N]\n"
        "   or: verbmill-cli --history\n"
        "More: verbmill-cli --help\n");
}

// Builds the whole help in order: the hand-written introduction, one entry per row of the option
// table, the closing notes, then the examples. The introduction and notes have their line breaks
// typed in, while the table's texts are single long strings that Wrapped breaks, so only those may
// be edited without minding the width.
QString HelpText(Language language)
{
    const bool russian = language == Language::Russian;
    QString help = Say(language,
        "Использование: verbmill-cli [параметры] ЧТО НА_ЧТО ПУТЬ...\n"
        "               verbmill-cli [параметры] --template КЛЮЧ [-t КЛЮЧ]... ПУТЬ...\n"
        "               verbmill-cli [параметры] --pairs ТАБЛИЦА ПУТЬ...\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО --list СПИСОК\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО < ВВОД > ВЫВОД\n"
        "               verbmill-cli [--report tsv|json] --undo [N]\n"
        "               verbmill-cli --history\n"
        "\n"
        "Заменяет текст ЧТО на НА_ЧТО во всех заданных файлах (пустой текст ЧТО —\n"
        "ошибка). ПУТЬ — файл или папка; папки просматриваются вместе со всеми\n"
        "вложенными папками, кроме папок систем контроля версий (.git, .hg, .svn, CVS,\n"
        "_darcs, .bzr), скрытых имён и того, что исключают .gitignore (в рабочей копии\n"
        "Git, вместе с .git/info/exclude и общим файлом исключений) и файлы .ignore.\n"
        "Файл, заданный сам, берётся всегда.\n"
        "Без ПУТИ и без --list, когда ввод не терминал, текст берётся из стандартного\n"
        "ввода, а результат выводится в стандартный вывод (без журнала и отчёта).\n"
        "\n"
        "С --pairs ТАБЛИЦА или двумя и более --template файлы проходятся один раз по\n"
        "всем парам: в каждом месте заменяет самая левая находка, из начинающихся там —\n"
        "самая длинная, а заменённый текст снова не ищется (пары a→b и b→a меняют\n"
        "тексты местами). ТАБЛИЦА — по строке на пару в UTF-8: ЧТО, табуляция, НА_ЧТО;\n"
        "\\t, \\n, \\r и \\\\ в них — табуляция, перевод строки, возврат каретки и обратная\n"
        "косая черта; пустые строки пропускаются. Файл *.csv читается как CSV (RFC 4180)\n"
        "с двумя полями в записи. Ошибка в таблице (нет табуляции, пустой текст ЧТО,\n"
        "повтор ЧТО, байт NUL, не UTF-8) называет номер строки, и ни один файл не\n"
        "меняется. -i и -w действуют на все пары; -E с таблицей не задаётся.\n"
        "\n"
        "Параметры:\n",
        "Usage: verbmill-cli [options] SEARCH REPLACEMENT PATH...\n"
        "   or: verbmill-cli [options] --template KEY [-t KEY]... PATH...\n"
        "   or: verbmill-cli [options] --pairs TABLE PATH...\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT --list LIST\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT < INPUT > OUTPUT\n"
        "   or: verbmill-cli [--report tsv|json] --undo [N]\n"
        "   or: verbmill-cli --history\n"
        "\n"
        "Replaces SEARCH by REPLACEMENT in every file given (an empty SEARCH is refused).\n"
        "A PATH is a file or a folder; folders are walked with all their sub-folders,\n"
        "leaving out version-control folders (.git, .hg, .svn, CVS, _darcs, .bzr),\n"
        "hidden names and what .gitignore (in a Git working tree, with\n"
        ".git/info/exclude and the global excludes file) and .ignore files leave out. A\n"
        "file named is always taken.\n"
        "With no PATH and no --list, and input that is not a terminal, the text is read\n"
        "from standard input and the result written to standard output (no journal,\n"
        "no report).\n"
        "\n"
        "With --pairs TABLE, or two or more --template, each file is gone through once\n"
        "for all the pairs: at each place the leftmost match wins, the longest of those\n"
        "starting there, and replaced text is not searched again (the pairs a -> b and\n"
        "b -> a swap the texts). TABLE holds a pair per line in UTF-8: SEARCH, a tab,\n"
        "REPLACEMENT, with \\t, \\n, \\r and \\\\ in them for a tab, line break, carriage\n"
        "return and backslash; blank lines are passed over. A *.csv file is read as CSV\n"
        "(RFC 4180) with two fields per record. An error in the table (no tab, an empty\n"
        "SEARCH, a SEARCH twice, a NUL byte, not UTF-8) names its line, and no file is\n"
        "changed. -i and -w apply to every pair; -E does not go with a table.\n"
        "\n"
        "Options:\n");
    // The field names and the status words come from the arrays kReportKeys and kRowStatuses, so
    // the help text of --report follows a change there without being edited.
    QStringList keys;
    for (const char *key : kReportKeys)
        keys << QString::fromLatin1(key);
    QStringList statuses;
    for (const RowStatus status : kRowStatuses)
        statuses << QString::fromLatin1(StatusWord(status));
    // The column at which option descriptions begin. The "--" line in the closing notes is spaced
    // by hand to match it, so the two have to change together.
    constexpr qsizetype kHelpColumn = 21;
    for (const OptionSpec &option : kOptionTable) {
        QString names = QStringLiteral("  ");
        if (option.letter)
            names += u'-' + QChar::fromLatin1(option.letter) + QStringLiteral(", ");
        names += QStringLiteral("--") + QString::fromLatin1(option.name);
        // Goes by the name and not by takesValue, so --undo, which is parsed as a flag, can still
        // show its optional "[N]".
        if (option.valueName)
            names += u' ' + QString::fromUtf8(russian ? option.valueNameRu : option.valueName);
        // The lists are put in before wrapping, since they change the length of the text and have
        // to be broken into lines with the rest. Texts without these marks come through unchanged.
        const QString line = QString::fromUtf8(russian ? option.helpRu : option.helpEn)
                                 .replace(QStringLiteral("{keys}"), ListOf(keys, Say(language, "и", "and")))
                                 .replace(QStringLiteral("{statuses}"),
                                     ListOf(statuses, Say(language, "или", "or")));
        // The length of names tells Wrapped how far the line is already filled: "  -q, --quiet"
        // takes 13 columns, so 8 blanks follow before column 21.
        help += names + Wrapped(line, names.size(), kHelpColumn);
    }
    // "--" is described by hand because ParseArguments handles it itself and it has no row in the
    // table.
    help += Say(language,
        "  --                 дальше не параметры (текст может начинаться с «-»)\n"
        "Короткие параметры можно объединять: -iwE.\n"
        "\n"
        "Коды завершения: 0 — успешно, 1 — часть файлов не обработана,\n"
        "2 — ошибка в командной строке, 3 — изменения не удалось надёжно записать\n"
        "на диск, 130 — прервано (Ctrl+C).\n"
        "\n"
        "Сообщения по-русски, если локаль (первая заданная из LC_ALL, LC_MESSAGES и\n"
        "LANG) начинается с «ru» или, кроме локали C, LANGUAGE называет ru раньше en;\n"
        "иначе, и без локали вовсе, по-английски.\n"
        "\n"
        "Примеры:\n",
        "  --                 no options after this (a text may start with \"-\")\n"
        "Short options may be bundled: -iwE.\n"
        "\n"
        "Exit codes: 0 success, 1 some files were not processed, 2 a usage error,\n"
        "3 the changes could not be made durable on disk, 130 interrupted (Ctrl+C).\n"
        "\n"
        "Messages are in Russian when the locale (the first one set of LC_ALL,\n"
        "LC_MESSAGES and LANG) starts with \"ru\" or, but for the C locale, LANGUAGE\n"
        "names ru before en; else, and with no locale at all, in English.\n"
        "\n"
        "Examples:\n");
    // Last: the manual page has them from CliExamples, a command a line, in their place.
    for (const CliExample &example : kExamples) {
        // Each example is a line with "#" and the description, followed by the command on its own
        // line, so it can be pasted into a shell together with its comment.
        help += QStringLiteral("  # ") + QString::fromUtf8(russian ? example.whatRu : example.whatEn)
            + QStringLiteral("\n  ")
            + QString::fromUtf8(russian && example.commandRu ? example.commandRu : example.commandEn)
            + u'\n';
    }
    return help;
}

} // namespace verbmill::cli
