// The words of every problem, in both languages, and the codes scripts act on.

#include "problemtext.h"
#include "statustexts.h"
#include "verbmill/problem.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cerrno>
#include <system_error>

using namespace verbmill;

// Lets a ProblemKind travel through QVariant, which QTest::addColumn and QFETCH need for the kind
// column of codesStayAsPublished(). The macro specializes a Qt template, so it has to stay outside
// any namespace.
Q_DECLARE_METATYPE(verbmill::ProblemKind)

namespace {

// A problem of kind with every value its words could take filled in.
FileProblem Filled(ProblemKind kind)
{
    // The cause carries EIO and the problem itself gets EACCES on the next line, so a wording that
    // quotes either one finds a real errno value to put into words.
    FileProblem problem = FileProblem::Because(kind, FileProblem::System(EIO));
    problem.errnoValue = EACCES;
    problem.detail = QStringLiteral("Windows-1251");
    problem.paths.push_back(NativePath("/site/index.htm"));
    // None of the values filled in here holds a percent sign before a digit or a Cyrillic letter.
    // everyKindWordedInBothLanguages() depends on that: such a value would look like an unfilled
    // placeholder or a Russian word in the English text.
    problem.number = 3;
    return problem;
}

// One letter is enough for true, so a Russian text passes even when it quotes a Latin path or
// encoding name, while an English text fails on a single stray letter.
bool HasCyrillic(const QString &text)
{
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    return cyrillic.match(text).hasMatch();
}

// The expected words are asked of the C library at run time, not written out, since they can
// differ from one library or locale to another. The generic category is the one that takes POSIX
// errno values.
QString LibraryText(int value)
{
    // The message arrives as bytes in the locale's encoding, so it is decoded as local 8-bit text;
    // reading it as Latin-1 would spoil a translated message.
    return QString::fromLocal8Bit(std::error_code(value, std::generic_category()).message());
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner whose name ends in _data,
// the partner fills the table first and the test then runs once for each row, so the two names
// must be changed together.
class TestProblemText : public QObject {
    Q_OBJECT

private slots:
    void everyKindWordedInBothLanguages();
    void codesStayAsPublished_data();
    void codesStayAsPublished();
    void systemCodesByErrno_data();
    void systemCodesByErrno();
    void russianTextForCommonErrnoValues_data();
    void russianTextForCommonErrnoValues();
    void otherErrnoValuesKeepTheLibrarysText();
    void causesAreWordedInTheSameLanguage();
    void verbatimTexts_data();
    void verbatimTexts();
    void codesListedInTheReadmeAndTheManualPage();
};

// Walks AllProblemKinds() instead of a table, so a kind added to that list is checked here without
// an edit. The code is put into each failure message because, with no rows, nothing else would
// tell which kind failed.
void TestProblemText::everyKindWordedInBothLanguages()
{
    // With an empty list the loop would run no check at all and the test would pass.
    QVERIFY(!AllProblemKinds().empty());
    for (const ProblemKind kind : AllProblemKinds()) {
        const FileProblem problem = Filled(kind);
        const QString code = QString::fromLatin1(KindCode(kind));
        const QString russian = Describe(problem, Language::Russian);
        const QString english = Describe(problem, Language::English);
        QVERIFY2(!russian.isEmpty() && !english.isEmpty(), qPrintable(code));
        // Every placeholder filled.
        static const QRegularExpression placeholder(QStringLiteral("%\\d"));
        // A leftover such as %2 means that the wording asks for a value Describe() did not put in.
        QVERIFY2(!placeholder.match(russian).hasMatch(), qPrintable(code + ": " + russian));
        QVERIFY2(!placeholder.match(english).hasMatch(), qPrintable(code + ": " + english));
        // This also catches a cause worded from the Russian errno table inside an English text,
        // since Filled() gives each kind a cause.
        QVERIFY2(!HasCyrillic(english), qPrintable(code + ": " + english));
        // The run-time library's texts and an exception's own text read the same everywhere.
        if (kind != ProblemKind::FolderNotEntered && kind != ProblemKind::Unexpected)
            QVERIFY2(HasCyrillic(russian), qPrintable(code + ": " + russian));
    }
    // A default-made problem means that nothing went wrong, and it has no words in either
    // language. FileProblem::Both() relies on the same meaning when one of its sides is empty.
    QCOMPARE(Describe(FileProblem(), Language::Russian), QString());
    QCOMPARE(Describe(FileProblem(), Language::English), QString());
}

// One row for each of the 64 kinds, with the code written out by hand: taking it from KindCode()
// would compare the function with itself. The tag of the first row is looked up by
// codesStayAsPublished(), so renaming it would switch off the checks of the whole list.
void TestProblemText::codesStayAsPublished_data()
{
    QTest::addColumn<ProblemKind>("kind");
    QTest::addColumn<QString>("code");
    // The list the README and the manual page publish: a script may act on each.
    // clang-format off
    QTest::newRow("system") << ProblemKind::System << "system-error";
    QTest::newRow("changed by other") << ProblemKind::ChangedByOther << "changed-by-other";
    QTest::newRow("changed since shown") << ProblemKind::ChangedSinceShown << "changed-since-shown";
    QTest::newRow("folder replaced after the walk") << ProblemKind::FolderReplacedAfterWalk << "folder-replaced";
    // A folder replaced during the run has a code of its own, so a script can tell it from one
    // replaced after the walk.
    QTest::newRow("folder replaced during the run") << ProblemKind::FolderReplacedDuringRun << "folder-swapped";
    QTest::newRow("binary") << ProblemKind::BinarySkipped << "binary-skipped";
    QTest::newRow("backup") << ProblemKind::BackupLeft << "backup-left";
    QTest::newRow("search not representable") << ProblemKind::SearchNotRepresentable << "search-not-representable";
    QTest::newRow("replacement not representable") << ProblemKind::ReplacementNotRepresentable << "replacement-not-representable";
    QTest::newRow("byte order mark") << ProblemKind::MarkNotSupported << "byte-order-mark-refused";
    QTest::newRow("declared encoding") << ProblemKind::DeclaredEncodingNotSupported << "declared-encoding-refused";
    QTest::newRow("encoding") << ProblemKind::EncodingNotSupported << "encoding-refused";
    QTest::newRow("options not in encoding") << ProblemKind::OptionsNotInEncoding << "options-not-in-encoding";
    QTest::newRow("not regular") << ProblemKind::NotRegularFile << "not-regular-file";
    QTest::newRow("too large") << ProblemKind::TooLarge << "too-large";
    // The same code is given for ENOMEM in systemCodesByErrno_data(), so a script meets one word
    // for both. The check for repeated codes looks at kinds alone and does not see this overlap;
    // "exists" and EEXIST are alike in this.
    QTest::newRow("memory") << ProblemKind::OutOfMemory << "out-of-memory";
    QTest::newRow("time bound") << ProblemKind::SearchTimeBound << "search-time-bound";
    QTest::newRow("pattern failed") << ProblemKind::PatternRun << "pattern-failed";
    QTest::newRow("pattern syntax") << ProblemKind::PatternSyntax << "pattern-syntax";
    QTest::newRow("no group") << ProblemKind::ReplacementNoGroup << "replacement-no-group";
    QTest::newRow("no named group") << ProblemKind::ReplacementNoNamedGroup << "replacement-no-named-group";
    QTest::newRow("bad dollar") << ProblemKind::ReplacementBadDollar << "replacement-bad-dollar";
    QTest::newRow("no closing brace") << ProblemKind::ReplacementNoClosingBrace << "replacement-no-closing-brace";
    QTest::newRow("original not kept") << ProblemKind::OriginalNotKept << "original-not-kept";
    QTest::newRow("new content left") << ProblemKind::NewContentLeftBeside << "new-content-left";
    QTest::newRow("original left") << ProblemKind::OriginalLeftBeside << "original-left";
    QTest::newRow("not durable") << ProblemKind::NotDurable << "not-durable";
    QTest::newRow("content not taken") << ProblemKind::ContentNotTaken << "content-not-taken";
    QTest::newRow("attribute") << ProblemKind::AttributeNotKept << "attribute-not-kept";
    QTest::newRow("backup name taken") << ProblemKind::BackupNameTaken << "backup-name-taken";
    QTest::newRow("exists") << ProblemKind::Exists << "exists";
    QTest::newRow("folder not made") << ProblemKind::FolderNotMade << "folder-not-made";
    QTest::newRow("no original") << ProblemKind::NoOriginalKept << "no-original";
    QTest::newRow("times") << ProblemKind::TimesNotRestored << "times-not-restored";
    QTest::newRow("changed since run") << ProblemKind::ChangedSinceRun << "changed-since-run";
    QTest::newRow("removed since run") << ProblemKind::RemovedSinceRun << "removed-since-run";
    QTest::newRow("rewrite too large") << ProblemKind::RewriteTooLarge << "rewrite-too-large";
    QTest::newRow("journal record damaged") << ProblemKind::JournalRecordDamaged << "journal-record-damaged";
    QTest::newRow("journal damaged") << ProblemKind::JournalDamaged << "journal-damaged";
    QTest::newRow("journal records lost") << ProblemKind::JournalRecordsLost << "journal-records-lost";
    QTest::newRow("not a journal") << ProblemKind::NotAJournal << "not-a-journal";
    QTest::newRow("kept original not regular") << ProblemKind::KeptOriginalNotRegular << "kept-original-not-regular";
    QTest::newRow("kept original incomplete") << ProblemKind::KeptOriginalIncomplete << "kept-original-incomplete";
    QTest::newRow("kept original mismatch") << ProblemKind::KeptOriginalMismatch << "kept-original-mismatch";
    QTest::newRow("undo not kept") << ProblemKind::UndoNotKept << "undo-not-kept";
    QTest::newRow("rolled forward") << ProblemKind::RewriteRolledForward << "rewrite-rolled-forward";
    QTest::newRow("rolled back") << ProblemKind::RewriteRolledBack << "rewrite-rolled-back";
    QTest::newRow("no viewer") << ProblemKind::NoViewer << "no-viewer";
    QTest::newRow("folder not entered") << ProblemKind::FolderNotEntered << "folder-not-entered";
    QTest::newRow("job") << ProblemKind::JobInconsistent << "job-inconsistent";
    QTest::newRow("pair empty") << ProblemKind::PairSearchEmpty << "pair-search-empty";
    QTest::newRow("pair duplicate") << ProblemKind::PairDuplicate << "pair-duplicate";
    QTest::newRow("pair regex") << ProblemKind::PairRegexRefused << "pair-regex-refused";
    QTest::newRow("pair table too large") << ProblemKind::PairTableTooLarge << "pair-table-too-large";
    QTest::newRow("pair no tab") << ProblemKind::PairNoTab << "pair-no-tab";
    QTest::newRow("pair nul") << ProblemKind::PairNul << "pair-nul";
    QTest::newRow("pair utf-8") << ProblemKind::PairInvalidUtf8 << "pair-invalid-utf8";
    QTest::newRow("pair escape") << ProblemKind::PairBadEscape << "pair-bad-escape";
    QTest::newRow("pair quote") << ProblemKind::PairBadQuote << "pair-bad-quote";
    QTest::newRow("pair file") << ProblemKind::PairFileUnreadable << "pair-file-unreadable";
    QTest::newRow("pair replacement") << ProblemKind::PairReplacementNotRepresentable << "pair-replacement-not-representable";
    QTest::newRow("pair search") << ProblemKind::PairSearchNotRepresentable << "pair-search-not-representable";
    QTest::newRow("pair fields") << ProblemKind::PairFieldCount << "pair-field-count";
    QTest::newRow("unexpected") << ProblemKind::Unexpected << "unexpected";
    // clang-format on
}

// Runs once for each row, but the checks of the whole list need to run just once, so they are tied
// to the row tagged "system".
void TestProblemText::codesStayAsPublished()
{
    QFETCH(ProblemKind, kind);
    QFETCH(QString, code);
    QCOMPARE(QString::fromLatin1(KindCode(kind)), code);
    // A kind added later needs a row here, and a code no other kind has.
    if (QByteArray(QTest::currentDataTag()) == "system") {
        // The count is a literal, so a kind added to AllProblemKinds() fails here until the number
        // is raised. Raise it together with adding the row: the rows themselves are not counted.
        QCOMPARE(qsizetype(AllProblemKinds().size()), qsizetype(64));
        QSet<QString> codes;
        for (const ProblemKind each : AllProblemKinds()) {
            const QString text = QString::fromLatin1(KindCode(each));
            QVERIFY2(!text.isEmpty() && !codes.contains(text), qPrintable(text));
            // Lower case and no spaces keep a code a single word that a script can compare as it
            // stands.
            QVERIFY2(text == text.toLower() && !text.contains(u' '), qPrintable(text));
            // Inserted after the check above; the other way round, each code would find itself in
            // the set and fail as a repeat.
            codes.insert(text);
        }
    }
}

void TestProblemText::systemCodesByErrno_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("code");
    // clang-format off
    QTest::newRow("ENOENT") << ENOENT << "not-found";
    QTest::newRow("EACCES") << EACCES << "permission-denied";
    // EPERM and EACCES share one code, although their Russian texts differ in
    // russianTextForCommonErrnoValues_data().
    QTest::newRow("EPERM") << EPERM << "permission-denied";
    QTest::newRow("ENOSPC") << ENOSPC << "no-space";
    QTest::newRow("EDQUOT") << EDQUOT << "quota-exceeded";
    QTest::newRow("EROFS") << EROFS << "read-only-file-system";
    QTest::newRow("EISDIR") << EISDIR << "is-a-folder";
    QTest::newRow("ENOTDIR") << ENOTDIR << "not-a-folder";
    QTest::newRow("EFBIG") << EFBIG << "file-size-limit";
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "name-too-long";
    QTest::newRow("ELOOP") << ELOOP << "too-many-links";
    QTest::newRow("EIO") << EIO << "io-error";
    QTest::newRow("EBUSY") << EBUSY << "busy";
    QTest::newRow("EEXIST") << EEXIST << "exists";
    QTest::newRow("EMFILE") << EMFILE << "too-many-open-files";
    QTest::newRow("ENOMEM") << ENOMEM << "out-of-memory";
    QTest::newRow("EXDEV") << EXDEV << "cross-device";
    QTest::newRow("EILSEQ") << EILSEQ << "invalid-name";
    QTest::newRow("EINVAL") << EINVAL << "invalid-argument";
    // A value with no code of its own falls back to the code of the System kind.
    QTest::newRow("another") << EHOSTUNREACH << "system-error";
    // clang-format on
}

void TestProblemText::systemCodesByErrno()
{
    QFETCH(int, value);
    QFETCH(QString, code);
    // ProblemCode() looks at the whole problem, where KindCode() looks at the kind alone. For a
    // System problem the errno value decides: ENOENT gives "not-found", while KindCode() of the
    // same kind is "system-error".
    QCOMPARE(QString::fromLatin1(ProblemCode(FileProblem::System(value))), code);
}

void TestProblemText::russianTextForCommonErrnoValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("russian");
    QTest::newRow("ENOENT") << ENOENT << QStringLiteral("Нет такого файла или каталога");
    QTest::newRow("EACCES") << EACCES << QStringLiteral("Отказано в доступе");
    QTest::newRow("EPERM") << EPERM << QStringLiteral("Операция не позволена");
    QTest::newRow("ENOSPC") << ENOSPC
                            << QStringLiteral("На устройстве не осталось свободного места");
    QTest::newRow("EROFS") << EROFS
                           << QStringLiteral("Файловая система доступна только для чтения");
    QTest::newRow("EISDIR") << EISDIR << QStringLiteral("Это каталог");
    QTest::newRow("EFBIG") << EFBIG << QStringLiteral("Файл слишком велик");
    QTest::newRow("EXDEV") << EXDEV << QStringLiteral("Неверная ссылка между устройствами");
    QTest::newRow("ELOOP") << ELOOP << QStringLiteral("Слишком много уровней символьных ссылок");
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << QStringLiteral("Слишком длинное имя файла");
    QTest::newRow("EBUSY") << EBUSY << QStringLiteral("Устройство или ресурс занято");
    QTest::newRow("EIO") << EIO << QStringLiteral("Ошибка ввода/вывода");
}

void TestProblemText::russianTextForCommonErrnoValues()
{
    QFETCH(int, value);
    QFETCH(QString, russian);
    // A System problem with no path or cause is worded as the errno text and nothing more, so
    // Describe() and RussianErrnoText() must agree to the letter.
    QCOMPARE(Describe(FileProblem::System(value), Language::Russian), russian);
    QCOMPARE(RussianErrnoText(value), russian);
    // In English the C library's words, as every program gives them.
    QCOMPARE(Describe(FileProblem::System(value), Language::English), LibraryText(value));
}

void TestProblemText::otherErrnoValuesKeepTheLibrarysText()
{
    // An empty string is the answer for a value that has no Russian text. Describe() then shows
    // the library's words even when Russian is asked for, so the user still gets a reason.
    QCOMPARE(RussianErrnoText(EHOSTUNREACH), QString());
    QCOMPARE(
        Describe(FileProblem::System(EHOSTUNREACH), Language::Russian), LibraryText(EHOSTUNREACH));
}

void TestProblemText::causesAreWordedInTheSameLanguage()
{
    // A row is in one language: "Отказано в доступе; the whole new content is in ..." was
    // what a table of translated texts made of this one.
    FileProblem left
        = FileProblem::Because(ProblemKind::NewContentLeftBeside, FileProblem::System(EACCES));
    // The sentence for this kind names the place where the content was left, so the path has to be
    // set before Describe() is called.
    left.paths.push_back(NativePath(".a.htm.verbmill-new"));
    QCOMPARE(Describe(left, Language::Russian),
        QStringLiteral("Отказано в доступе; всё новое содержимое — в .a.htm.verbmill-new"));
    QCOMPARE(Describe(left, Language::English),
        LibraryText(EACCES) + QStringLiteral("; the whole new content is in .a.htm.verbmill-new"));
    // Two deep.
    const FileProblem deep = FileProblem::Because(ProblemKind::OriginalNotKept, left);
    // The inner problem keeps its own cause and path when it becomes a cause itself, so the
    // wording nests: the outer sentence, a colon, then the full text of the inner one, all in the
    // language asked for.
    QCOMPARE(Describe(deep, Language::Russian),
        QStringLiteral("Не удалось сохранить оригинал для отмены: Отказано в доступе; всё новое "
                       "содержимое — в .a.htm.verbmill-new"));
    // The outermost problem gives the code, not the "new-content-left" or the "permission-denied"
    // beneath it.
    QCOMPARE(QByteArray(ProblemCode(deep)), QByteArray("original-not-kept"));
    // Remarks of one row, one after the other, the first giving the code.
    const FileProblem remarks = FileProblem::Both(
        FileProblem::Both(FileProblem::Of(ProblemKind::RewriteRolledForward), FileProblem()),
        FileProblem::Both(FileProblem::Of(ProblemKind::BinarySkipped),
            FileProblem::Because(ProblemKind::UndoNotKept, FileProblem::System(ENOSPC))));
    // Three remarks are joined by "; " in the order they were given, though they were put together
    // in two nested pairs. The empty problem in the first pair leaves neither words nor a spare
    // separator.
    QCOMPARE(Describe(remarks, Language::English),
        QStringLiteral("The interrupted rewrite was finished: the new content came from its whole "
                       "copy; Binary file — skipped; The undo's journal was not written (")
            + LibraryText(ENOSPC) + QStringLiteral("): this undo cannot be undone"));
    QCOMPARE(QByteArray(ProblemCode(remarks)), QByteArray("rewrite-rolled-forward"));
    // An empty left side must vanish completely: the result equals the right side as a problem,
    // not just in its text.
    QCOMPARE(FileProblem::Both(FileProblem(), FileProblem::Of(ProblemKind::BackupLeft)),
        FileProblem::Of(ProblemKind::BackupLeft));
    FileProblem bound = FileProblem::Of(ProblemKind::SearchTimeBound);
    // The bound is held in nanoseconds: 1500000000 divided by 1000000000 is 1.5 s. The Russian
    // text writes it with a decimal comma, the English one with a point.
    bound.number = 1500000000;
    QCOMPARE(Describe(bound, Language::Russian),
        QStringLiteral("Регулярное выражение: поиск в файле занял больше 1,5 с процессорного "
                       "времени"));
    QCOMPARE(Describe(bound, Language::English),
        QStringLiteral("Regular expression: the search of the file took more than 1.5 s of "
                       "processor time"));
}

void TestProblemText::verbatimTexts_data()
{
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("text");
    // The problem is first made as a System one so that it carries the errno value, then its kind
    // is changed. The value picks the words: ENOENT has a sentence of its own, while EIO and EROFS
    // are shown by number.
    const auto entering = [](int value) {
        FileProblem problem = FileProblem::System(value);
        problem.kind = ProblemKind::FolderNotEntered;
        return Describe(problem, Language::Russian);
    };
    RunCounters counters;
    // Texts the window shows byte for byte, as its users have always read them.
    // clang-format off
    QTest::newRow("File not found") << entering(ENOENT) << "File not found";
    // These words stay English although Russian is asked for, which is why
    // everyKindWordedInBothLanguages() does not look for Cyrillic in FolderNotEntered.
    QTest::newRow("I/O error %d") << entering(EIO) << "I/O error 5";
    QTest::newRow("I/O error %d of another value") << entering(EROFS) << QStringLiteral("I/O error %1").arg(EROFS);
    // Only the reason at the end follows the language; the sentence around it is English in the
    // Russian window too.
    QTest::newRow("Cannot open file \"%s\". %s") << ListNotOpenedText("/site/list.txt", FileProblem::System(ENOENT), Language::Russian) << "Cannot open file \"/site/list.txt\". Нет такого файла или каталога";
    QTest::newRow("Cannot create file \"%s\". %s") << ListNotCreatedText("/site/list.txt", FileProblem::System(EACCES), Language::Russian) << "Cannot create file \"/site/list.txt\". Отказано в доступе";
    QTest::newRow("Файлы для обработки не выбраны!") << NoFilesText(Language::Russian) << "Файлы для обработки не выбраны!";
    QTest::newRow("Статус замены: обработано 0 файлов из 0") << RunStatusText(counters, false, Language::Russian) << "Статус замены: обработано 0 файлов из 0";
    QTest::newRow("Не произведено замен: 0") << NoReplacementText(0, Language::Russian) << "Не произведено замен: 0";
    QTest::newRow("Всего файлов: ") << TotalFilesText(7, Language::Russian) << "Всего файлов: 7";
    QTest::newRow("Выделенных файлов: ") << SelectedFilesText(2, Language::Russian) << "Выделенных файлов: 2";
    QTest::newRow("Добавлено файлов: ") << AddedFilesText(12, Language::Russian) << "Добавлено файлов: 12";
    // clang-format on
}

void TestProblemText::verbatimTexts()
{
    QFETCH(QString, made);
    QFETCH(QString, text);
    QCOMPARE(made.toUtf8(), text.toUtf8());
}

void TestProblemText::codesListedInTheReadmeAndTheManualPage()
{
    // A file that cannot be opened gives an empty string, which the check after both reads turns
    // into a failure. VERBMILL_SOURCE_DIR is joined to "/" at compile time, so the build has to
    // define it as a string literal.
    const auto read = [](const char *name) {
        QFile file(QStringLiteral(VERBMILL_SOURCE_DIR "/") + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString readme = read("README.md");
    // The manual page's source escapes its hyphens.
    const QString manual
        = read("packaging/verbmill-cli.h2m").replace(QStringLiteral("\\-"), QStringLiteral("-"));
    QVERIFY(!readme.isEmpty() && !manual.isEmpty());
    // What only a message before a run or the run's own failure says, never a row.
    const QSet<ProblemKind> notOfRows {ProblemKind::PatternSyntax, ProblemKind::ReplacementNoGroup,
        ProblemKind::ReplacementNoNamedGroup, ProblemKind::ReplacementBadDollar,
        ProblemKind::ReplacementNoClosingBrace, ProblemKind::FolderNotEntered,
        ProblemKind::FolderNotMade, ProblemKind::JobInconsistent, ProblemKind::NotAJournal,
        ProblemKind::NoViewer, ProblemKind::PairSearchEmpty, ProblemKind::PairDuplicate,
        ProblemKind::PairRegexRefused, ProblemKind::PairTableTooLarge, ProblemKind::PairNoTab,
        ProblemKind::PairNul, ProblemKind::PairInvalidUtf8, ProblemKind::PairBadEscape,
        ProblemKind::PairBadQuote, ProblemKind::PairFileUnreadable, ProblemKind::PairFieldCount};
    QStringList codes;
    for (const ProblemKind kind : AllProblemKinds()) {
        // Kinds are left out by name, not let in, so a new kind must be documented unless it is
        // added to the set above. With 21 of the 64 left out, 43 codes come from here.
        if (!notOfRows.contains(kind))
            codes << QString::fromLatin1(KindCode(kind));
    }
    // EPERM is missing because it shares its code with EACCES. "exists" and "out-of-memory" come
    // in a second time through EEXIST and ENOMEM, which merely repeats their check.
    for (const int value : {ENOENT, EACCES, ENOSPC, EDQUOT, EROFS, EISDIR, ENOTDIR, EFBIG,
             ENAMETOOLONG, ELOOP, EIO, EBUSY, EEXIST, EMFILE, ENOMEM, EXDEV, EILSEQ, EINVAL})
        codes << QString::fromLatin1(ProblemCode(FileProblem::System(value)));
    for (const QString &code : codes) {
        // A plain word boundary would not do, since a hyphen counts as one:
        // "search-not-representable" would then be found inside "pair-search-not-representable".
        // Here neither a letter nor a hyphen may touch the code on either side.
        const QRegularExpression word(QStringLiteral("(^|[^a-z-])")
            + QRegularExpression::escape(code) + QStringLiteral("($|[^a-z-])"));
        // In the README the backquotes mark both ends of the code, so a longer code that contains
        // it does not match.
        QVERIFY2(readme.contains(QLatin1Char('`') + code + QLatin1Char('`')), qPrintable(code));
        QVERIFY2(word.match(manual).hasMatch(), qPrintable(code));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProblemText)
#include "tst_problemtext.moc"
