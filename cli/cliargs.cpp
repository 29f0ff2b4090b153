#include "cliargs.h"

#include "verbmill/run.h"

#include <QRegularExpression>

#include <cstdlib>
#include <optional>

namespace verbmill::cli {

namespace {

// Text typed on the command line is what the terminal's locale says it is.
QString TextOf(const QByteArray &argument)
{
    return QString::fromLocal8Bit(argument);
}

bool Fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

enum class Takes { Nothing, Value };

struct OptionName {
    const char *name;
    Takes takes;
};

// Every option the program knows; anything else starting with "-" is refused, so an option
// of a feature this program does not have is never taken for something else.
constexpr OptionName kOptions[] = {
    {"--backup", Takes::Nothing},
    {"--dry-run", Takes::Nothing},

    {"--diff", Takes::Nothing},
    {"--hidden", Takes::Nothing},
    {"--no-ignore", Takes::Nothing},
    {"--follow", Takes::Nothing},
    {"--exclude", Takes::Value},
    {"--binary", Takes::Nothing},
    {"--include-backups", Takes::Nothing},
    {"--null", Takes::Nothing},
    {"-0", Takes::Nothing},
    {"--quiet", Takes::Nothing},
    {"-q", Takes::Nothing},
    {"--color", Takes::Value},
    {"-V", Takes::Nothing},
    {"-j", Takes::Value},
    {"--ignore-case", Takes::Nothing},
    {"-i", Takes::Nothing},
    {"--word", Takes::Nothing},
    {"-w", Takes::Nothing},
    {"--regex", Takes::Nothing},
    {"-E", Takes::Nothing},
    {"--undo", Takes::Nothing},
    {"--history", Takes::Nothing},
    {"--no-journal", Takes::Nothing},
    {"--help", Takes::Nothing},
    {"-h", Takes::Nothing},
    {"--version", Takes::Nothing},
    {"--no-recurse", Takes::Nothing},
    {"--mask", Takes::Value},
    {"--list", Takes::Value},
    {"--template", Takes::Value},
    {"--ini", Takes::Value},
    {"--report", Takes::Value},
    {"--encoding", Takes::Value},
    {"--jobs", Takes::Value},
};

// "auto", "auto:FALLBACK" (a single-byte encoding) or the name of an offered encoding.
bool ParseEncoding(
    const QByteArray &value, Language language, EncodingChoice &choice, QString *error)
{
    const auto unknown = [&](const QByteArray &name) {
        return Fail(error,
            Say(language, "неизвестная или неподдерживаемая кодировка «%1»",
                "unknown or unsupported encoding \"%1\"")
                .arg(QString::fromLocal8Bit(name)));
    };
    const QByteArray lower = value.toLower();
    if (lower == "auto") {
        choice = EncodingChoice::Auto();
        return true;
    }
    if (lower.startsWith("auto:")) {
        const QByteArray fallback = value.mid(5);
        // The fallback is for files that show no sign of UTF-8: a legacy, single-byte one.
        if (KindOf(fallback) != EncodingKind::SingleByte)
            return unknown(fallback);
        choice = EncodingChoice::Auto(fallback);
        return true;
    }
    if (KindOf(value) == EncodingKind::Unusable)
        return unknown(value);
    choice = EncodingChoice::Fixed(value);
    return true;
}

// "-iwE" is "-i -w -E"; a letter that takes a value takes the rest ("-j4") or the next
// argument. Anything that is not such a bundle comes back as it was.
QList<QByteArray> SplitBundles(const QList<QByteArray> &arguments)
{
    QList<QByteArray> split;
    bool optionsEnded = false;
    for (const QByteArray &argument : arguments) {
        if (optionsEnded || argument.size() <= 2 || argument[0] != '-' || argument[1] == '-') {
            optionsEnded = optionsEnded || argument == "--";
            split << argument;
            continue;
        }
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const QByteArray letter = QByteArray("-") + argument[at];
            split << letter;
            bool takesValue = false;
            for (const OptionName &option : kOptions) {
                if (letter == option.name)
                    takesValue = option.takes == Takes::Value;
            }
            if (takesValue) {
                if (at + 1 < argument.size())
                    split << argument.mid(at + 1);
                break;
            }
        }
    }
    return split;
}

const OptionName *FindOption(const QByteArray &name)
{
    for (const OptionName &option : kOptions) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

} // namespace

bool UnescapeReplacement(QString &replacement, Language language, QString *error)
{
    QString plain;
    plain.reserve(replacement.size());
    for (qsizetype at = 0; at < replacement.size(); ++at) {
        const QChar c = replacement[at];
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
            plain += u'\\';
        } else if (next == u'x') {
            bool hex = false;
            const uint code = replacement.mid(at + 2, 2).toUInt(&hex, 16);
            if (!hex || at + 4 > replacement.size() || code > 0x7f) {
                return Fail(error,
                    Say(language,
                        "в тексте замены после \\x нужны две шестнадцатеричные цифры от 00 до 7F",
                        "in the replacement, \\x needs two hex digits from 00 to 7F"));
            }
            plain += QChar(code);
            at += 2;
        } else {
            plain += c;
            plain += next;
        }
        ++at;
    }
    replacement = plain;
    return true;
}


bool ParseArguments(const QList<QByteArray> &givenArguments, Language language, CliOptions &options,
    QString *error, bool inputIsTerminal)
{
    options = CliOptions {};
    const QList<QByteArray> arguments = SplitBundles(givenArguments);
    QList<QByteArray> positional;
    bool optionsEnded = false;
    bool maskGiven = false;
    bool iniGiven = false;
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
        const qsizetype equals = argument.startsWith("--") ? argument.indexOf('=') : -1;
        const QByteArray name = equals < 0 ? argument : argument.left(equals);
        const OptionName *option = FindOption(name);
        if (!option) {
            return Fail(error,
                Say(language, "неизвестный параметр %1", "unknown option %1")
                    .arg(QString::fromLocal8Bit(name)));
        }
        QByteArray value;
        if (option->takes == Takes::Nothing) {
            if (equals >= 0) {
                return Fail(error,
                    Say(language, "параметр %1 не принимает значения", "option %1 takes no value")
                        .arg(QString::fromLocal8Bit(name)));
            }
        } else if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (at + 1 < arguments.size()) {
            value = arguments[++at];
        } else {
            return Fail(error,
                Say(language, "параметру %1 нужно значение", "option %1 needs a value")
                    .arg(QString::fromLocal8Bit(name)));
        }

        if (name == "--backup") {
            options.backup = true;
        } else if (name == "--dry-run") {
            options.dryRun = true;
        } else if (name == "--diff") {
            options.diff = true;
        } else if (name == "--ignore-case" || name == "-i") {
            options.searchOptions.ignoreCase = true;
        } else if (name == "--word" || name == "-w") {
            options.searchOptions.wholeWord = true;
        } else if (name == "--regex" || name == "-E") {
            options.searchOptions.regex = true;
        } else if (name == "--undo") {
            options.undo = true;
        } else if (name == "--history") {
            options.history = true;
        } else if (name == "--no-journal") {
            options.noJournal = true;
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--hidden") {
            options.hidden = true;
        } else if (name == "--no-ignore") {
            options.noIgnore = true;
        } else if (name == "--follow") {
            options.follow = true;
        } else if (name == "--exclude") {
            if (value.isEmpty())
                return Fail(
                    error, Say(language, "пустой шаблон --exclude", "empty --exclude glob"));
            options.excludes << QString::fromLocal8Bit(value);
        } else if (name == "--binary") {
            options.binary = true;
        } else if (name == "--include-backups") {
            options.includeBackups = true;
        } else if (name == "--null" || name == "-0") {
            options.nullSeparated = true;
        } else if (name == "--quiet" || name == "-q") {
            options.quiet = true;
        } else if (name == "--color") {
            if (value == "auto") {
                options.color = ColorChoice::Auto;
            } else if (value == "always") {
                options.color = ColorChoice::Always;
            } else if (value == "never") {
                options.color = ColorChoice::Never;
            } else {
                return Fail(error,
                    Say(language, "--color принимает auto, always или never, а не «%1»",
                        "--color takes auto, always or never, not \"%1\"")
                        .arg(QString::fromLocal8Bit(value)));
            }
        } else if (name == "--version" || name == "-V") {
            options.version = true;
        } else if (name == "--no-recurse") {
            options.recurse = false;
        } else if (name == "--mask") {
            // Repeated, the patterns add up.
            const QString mask = QString::fromLocal8Bit(value);
            options.mask = maskGiven ? options.mask + u';' + mask : mask;
            maskGiven = true;
        } else if (name == "--list") {
            options.useList = true;
            options.listFile = NativePath(value.toStdString());
        } else if (name == "--template") {
            options.useTemplate = true;
            options.templateKey = QString::fromLocal8Bit(value);
        } else if (name == "--ini") {
            options.iniFile = QString::fromLocal8Bit(value);
            iniGiven = true;
        } else if (name == "--encoding") {
            if (!ParseEncoding(value, language, options.encoding, error))
                return false;
        } else if (name == "--jobs" || name == "-j") {
            bool number = false;
            options.jobs = value.toInt(&number);
            if (!number || options.jobs < 1 || options.jobs > kMaxWorkers) {
                return Fail(error,
                    Say(language, "--jobs принимает число от 1 до %2, а не «%1»",
                        "--jobs takes a number from 1 to %2, not \"%1\"")
                        .arg(QString::fromLocal8Bit(value), QString::number(kMaxWorkers)));
            }
        } else if (name == "--report") {
            if (value == "tsv") {
                options.report = ReportFormat::Tsv;
            } else if (value == "json") {
                options.report = ReportFormat::Json;
            } else {
                return Fail(error,
                    Say(language, "--report принимает tsv или json, а не «%1»",
                        "--report takes tsv or json, not \"%1\"")
                        .arg(QString::fromLocal8Bit(value)));
            }
        }
    }
    if (options.help || options.version)
        return true;

    // What only a replacement takes: its files, texts and the options of its walk and run.
    const bool replacementOption = options.useList || options.useTemplate || iniGiven || maskGiven
        || !options.recurse || options.backup || options.dryRun || options.diff
        || options.searchOptions.any() || options.noJournal
        || options.hidden || options.noIgnore || options.follow || !options.excludes.isEmpty()
        || options.binary || options.includeBackups || options.nullSeparated;
    // The list of kept runs takes nothing else.
    if (options.history) {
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

    if (options.diff && options.report != ReportFormat::Lines) {
        return Fail(error,
            Say(language, "--diff и --report не задаются вместе",
                "--diff and --report do not go together"));
    }
    if (options.useTemplate) {
        if (options.templateKey.isEmpty())
            return Fail(error, Say(language, "пустое имя шаблона", "empty template name"));
    } else {
        if (iniGiven) {
            return Fail(error,
                Say(language, "--ini задаётся только вместе с --template",
                    "--ini is only for use with --template"));
        }
        if (positional.size() < 2) {
            return Fail(error,
                Say(language, "не заданы текст для поиска и текст замены",
                    "the search text and the replacement are missing"));
        }
        options.search = TextOf(positional.takeFirst());
        options.replacement = TextOf(positional.takeFirst());
        // Nothing to look for would make a run that reads every file and changes none.
        if (options.search.isEmpty())
            return Fail(error, Say(language, "пустой текст для поиска", "empty search text"));
        if (options.searchOptions.regex && !UnescapeReplacement(options.replacement, language, error))
            return false;
    }
    if (options.nullSeparated && !options.useList) {
        return Fail(error,
            Say(language, "-0 относится к списку (--list)", "-0 applies to a list (--list)"));
    }

    if (options.useList) {
        if (!positional.isEmpty()) {
            return Fail(error,
                Say(language, "с --list файлы и папки не задаются",
                    "no files or folders go with --list"));
        }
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
        if (options.diff || options.undo || options.backup || options.dryRun) {
            return Fail(error,
                Say(language,
                    "без файлов (текст из стандартного ввода) --diff, --backup и --dry-run не "
                    "задаются",
                    "without files (text from standard input) no --diff, --backup or --dry-run "
                    "goes"));
        }
        options.filter = true;
        return true;
    }
    // No folder by default: a run over the current folder by a slip of the keyboard would
    // rewrite a whole site.
    if (positional.isEmpty()) {
        return Fail(error,
            Say(language, "не заданы файлы или папки (или --list)",
                "no files or folders given (nor --list)"));
    }
    if (options.mask.isEmpty())
        return Fail(error, Say(language, "пустая маска файлов", "empty file mask"));
    for (const QByteArray &path : positional) {
        if (path.isEmpty())
            return Fail(error, Say(language, "пустое имя файла", "empty file name"));
        options.paths.emplace_back(path.toStdString());
    }
    return true;
}

QString UsageLine(Language language)
{
    return Say(language,
        "Использование: verbmill-cli [параметры] ЧТО НА_ЧТО ПУТЬ...\n"
        "               verbmill-cli [параметры] --template КЛЮЧ ПУТЬ...\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО --list СПИСОК\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО < ВВОД > ВЫВОД\n"
        "               verbmill-cli [--report tsv|json] --undo [N]\n"
        "               verbmill-cli --history\n"
        "Подробнее: verbmill-cli --help\n",
        "Usage: verbmill-cli [options] SEARCH REPLACEMENT PATH...\n"
        "   or: verbmill-cli [options] --template KEY PATH...\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT --list LIST\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT < INPUT > OUTPUT\n"
        "   or: verbmill-cli [--report tsv|json] --undo [N]\n"
        "   or: verbmill-cli --history\n"
        "More: verbmill-cli --help\n");
}

QString HelpText(Language language)
{
    return Say(language,
        "Использование: verbmill-cli [параметры] ЧТО НА_ЧТО ПУТЬ...\n"
        "               verbmill-cli [параметры] --template КЛЮЧ ПУТЬ...\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО --list СПИСОК\n"
        "               verbmill-cli [параметры] ЧТО НА_ЧТО < ВВОД > ВЫВОД\n"
        "               verbmill-cli [--report tsv|json] --undo [N]\n"
        "               verbmill-cli --history\n"
        "\n"
        "Заменяет текст ЧТО на НА_ЧТО во всех заданных файлах. ПУТЬ — файл или папка;\n"
        "папки просматриваются вместе со всеми вложенными папками, кроме папок систем\n"
        "контроля версий (.git, .hg, .svn, CVS, _darcs, .bzr), скрытых имён и того, что\n"
        "исключают .gitignore (в рабочей копии Git, вместе с .git/info/exclude и общим\n"
        "файлом исключений) и файлы .ignore. Файл, заданный сам, берётся всегда.\n"
        "Без ПУТИ и без --list, когда ввод не терминал, текст берётся из стандартного\n"
        "ввода, а результат выводится в стандартный вывод (без журнала и отчёта).\n"
        "\n"
        "  --mask МАСКА       маска имён файлов в папках, через «;» (по умолчанию *.*);\n"
        "                     можно задать несколько раз\n"
        "  --no-recurse       только сами папки, без вложенных\n"
        "  --hidden           брать и скрытые имена (начинающиеся с «.»)\n"
        "  --no-ignore        не учитывать .gitignore и .ignore\n"
        "  --exclude ШАБЛОН   не брать пути (от заданной папки), подходящие под шаблон;\n"
        "                     шаблон без «/» — для имени на любой глубине; можно\n"
        "                     задать несколько раз\n"
        "  --follow           входить по ссылкам на папки, если они ведут внутрь\n"
        "                     просматриваемых папок (ссылки наружу пропускаются всегда)\n"
        "  --binary           обрабатывать и двоичные файлы (с байтом NUL в первых\n"
        "                     8 КиБ); без него они пропускаются\n"
        "  --include-backups  обрабатывать и резервные копии (index_backup.htm рядом\n"
        "                     с index.htm); без него они не изменяются\n"
        "  --list СПИСОК      файлы из списка страниц (по одному пути в строке);\n"
        "                     «-» — стандартный ввод\n"
        "  -0, --null         пути в списке разделены байтом NUL (find -print0)\n"
        "  --template КЛЮЧ    пара «что/на что» из шаблона в Verbmill.ini\n"
        "  --ini ФАЙЛ         другой файл шаблонов (по умолчанию Verbmill.ini рядом\n"
        "                     с программой, иначе в папке настроек пользователя)\n"
        "  -i, --ignore-case  без учёта регистра (и для кириллицы, Ё и ё тоже)\n"
        "  -w, --word         слово целиком: рядом нет буквы, цифры или «_»\n"
        "  -E, --regex        ЧТО — регулярное выражение PCRE2, в НА_ЧТО $1...$9,\n"
        "                     ${имя} и $$, а также \\n, \\t, \\r, \\\\ и \\xHH (00-7F);\n"
        "                     ^ и $ — у каждой строки\n"
        "  --backup           создавать Backup файлы (index.htm -> index_backup.htm)\n"
        "  --dry-run          ничего не записывать, только показать, что изменится\n"
        "  --diff             вместо строки о файле — его изменения (unified diff)\n"
        "  --color КОГДА      цвет строк о файлах и --diff: auto (по умолчанию: только\n"
        "                     на терминале и без NO_COLOR), always или never\n"
        "  -q, --quiet        без строк о файлах и итога: только ошибки\n"
        "  --no-journal       не вести журнал замены: --undo её не отменит (ему\n"
        "                     будет нечего отменять)\n"
        "  --encoding КОД     кодировка файлов: auto (по умолчанию; для каждого файла\n"
        "                     по его байтам, иначе Windows-1251), auto:ЗАПАСНАЯ\n"
        "                     (например auto:koi8-r) или одна для всех (cp1251, koi8-r,\n"
        "                     cp866, iso-8859-5, utf-8 ...)\n"
        "  --report tsv|json  отчёт в машиночитаемом виде\n"
        "  --undo [N]         отменить последнюю замену (или N-ю по --history): вернуть\n"
        "                     файлам, которые с тех пор не менялись, их прежнее содержимое\n"
        "  --history          сохранённые замены, которые можно отменить, от последней:\n"
        "                     номер, дата, число файлов, тексты\n"
        "  -j, --jobs N       обрабатывать N файлов одновременно (по умолчанию\n"
        "                     VERBMILL_JOBS, иначе число ядер, но не больше 8)\n"
        "  -h, --help         эта справка\n"
        "  -V, --version      версия программы\n"
        "  --                 дальше не параметры (текст может начинаться с «-»)\n"
        "Короткие параметры можно объединять: -iwE.\n"
        "\n"
        "Примеры:\n"
        "  verbmill-cli --mask '*.htm;*.php' 'старый адрес' 'новый адрес' site\n"
        "  find site -name '*.txt' -print0 | verbmill-cli -0 --list - foo bar\n"
        "  verbmill-cli -E '(\\d+) руб' '$1 ₽' < prices.txt > prices-new.txt\n"
        "\n"
        "Коды завершения: 0 — успешно, 1 — часть файлов не обработана,\n"
        "2 — ошибка в командной строке, 3 — изменения не удалось надёжно записать\n"
        "на диск, 130 — прервано (Ctrl+C).\n"
        "\n"
        "Сообщения по-русски; по-английски, если LC_ALL, LC_MESSAGES или LANG\n"
        "(первая заданная) начинается не с «ru».\n",
        "Usage: verbmill-cli [options] SEARCH REPLACEMENT PATH...\n"
        "   or: verbmill-cli [options] --template KEY PATH...\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT --list LIST\n"
        "   or: verbmill-cli [options] SEARCH REPLACEMENT < INPUT > OUTPUT\n"
        "   or: verbmill-cli [--report tsv|json] --undo [N]\n"
        "   or: verbmill-cli --history\n"
        "\n"
        "Replaces SEARCH by REPLACEMENT in every file given. A PATH is a file or a\n"
        "folder; folders are walked with all their sub-folders, leaving out\n"
        "version-control folders (.git, .hg, .svn, CVS, _darcs, .bzr), hidden names and\n"
        "what .gitignore (in a Git working tree, with .git/info/exclude and the global\n"
        "excludes file) and .ignore files leave out. A file named is always taken.\n"
        "With no PATH and no --list, and input that is not a terminal, the text is read\n"
        "from standard input and the result written to standard output (no journal,\n"
        "no report).\n"
        "\n"
        "  --mask MASK        file name mask for folders, \";\"-separated (default *.*);\n"
        "                     may be given several times\n"
        "  --no-recurse       the folders themselves only, no sub-folders\n"
        "  --hidden           take hidden names (starting with \".\") too\n"
        "  --no-ignore        do not honour .gitignore and .ignore files\n"
        "  --exclude GLOB     leave out paths (relative to the folder given) the glob\n"
        "                     matches; a glob without \"/\" is for a name at any depth;\n"
        "                     may be given several times\n"
        "  --follow           follow links to folders that lead inside the walked\n"
        "                     folders (links out of them are always left out)\n"
        "  --binary           take binary files (a NUL byte in the first 8 KiB) too;\n"
        "                     without it they are left untouched\n"
        "  --include-backups  take backups (index_backup.htm beside index.htm) too;\n"
        "                     without it they are left unchanged\n"
        "  --list LIST        the files of a page list (one path per line); \"-\" is\n"
        "                     standard input\n"
        "  -0, --null         the list's paths end with a NUL byte (find -print0)\n"
        "  --template KEY     the search/replacement pair of a template in Verbmill.ini\n"
        "  --ini FILE         another template file (default: Verbmill.ini beside the\n"
        "                     program, else in the user's configuration folder)\n"
        "  -i, --ignore-case  ignore case (Cyrillic too)\n"
        "  -w, --word         whole words: no letter, digit or \"_\" beside a match\n"
        "  -E, --regex        SEARCH is a PCRE2 pattern, REPLACEMENT may hold $1...$9,\n"
        "                     ${name} and $$, and \\n, \\t, \\r, \\\\ and \\xHH (00-7F);\n"
        "                     ^ and $ hold at every line\n"
        "  --backup           make backup files (index.htm -> index_backup.htm)\n"
        "  --dry-run          write nothing; report what would change\n"
        "  --diff             a unified diff of each changed file in place of its line\n"
        "  --color WHEN       colour the per-file lines and --diff: auto (the default:\n"
        "                     only on a terminal, and not with NO_COLOR), always, never\n"
        "  -q, --quiet        no per-file lines and no summary: only what went wrong\n"
        "  --no-journal       keep no journal of the run: --undo then has nothing to\n"
        "                     undo for it\n"
        "  --encoding ENC     the files' encoding: auto (the default; decided per file\n"
        "                     from its bytes, else Windows-1251), auto:FALLBACK\n"
        "                     (such as auto:koi8-r) or one for all (cp1251, koi8-r,\n"
        "                     cp866, iso-8859-5, utf-8 ...)\n"
        "  --report tsv|json  the report in a machine-readable form\n"
        "  --undo [N]         undo the last run (or the Nth in --history): files not\n"
        "                     changed since get their earlier content back\n"
        "  --history          the kept runs an undo may take back, newest first: number,\n"
        "                     date, file count, texts\n"
        "  -j, --jobs N       work on N files at once (default: VERBMILL_JOBS, else the\n"
        "                     number of cores, at most 8)\n"
        "  -h, --help         this help\n"
        "  -V, --version      the program's version\n"
        "  --                 no options after this (a text may start with \"-\")\n"
        "Short options may be bundled: -iwE.\n"
        "\n"
        "Examples:\n"
        "  verbmill-cli --mask '*.htm;*.php' 'old address' 'new address' site\n"
        "  find site -name '*.txt' -print0 | verbmill-cli -0 --list - foo bar\n"
        "  verbmill-cli -E '(\\d+) USD' '$$$1' < prices.txt > prices-new.txt\n"
        "\n"
        "Exit codes: 0 success, 1 some files were not processed, 2 a usage error,\n"
        "3 the changes could not be made durable on disk, 130 interrupted (Ctrl+C).\n"
        "\n"
        "Messages are in Russian; in English when LC_ALL, LC_MESSAGES or LANG (the first\n"
        "one set) starts with something other than \"ru\".\n");
}

} // namespace verbmill::cli
