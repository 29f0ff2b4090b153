/*
 * Checks the label RunTextsLabel() gives a run of the journal: one pair is shown by its two texts,
 * a table by its number of pairs and then those the journal kept, with an ellipsis when some were
 * not kept. Each row gives the counts, the language and the label, from which the test builds a
 * JournalRun. The same run is then stripped of its pairs to check another arrow.
 */
#include "statustexts.h"

#include <QTest>

using namespace verbmill;

Q_DECLARE_METATYPE(Language)

class StatusTextsTest : public QObject {
    Q_OBJECT

private slots:
    void aRunIsNamedByItsTexts_data();
    void aRunIsNamedByItsTexts();
};

void StatusTextsTest::aRunIsNamedByItsTexts_data()
{
    QTest::addColumn<int>("pairCount"); // 0: a run of one pair, as every journal kept before tables
    QTest::addColumn<int>("kept"); // of its pairs, in its journal
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("label");
    // clang-format off
    QTest::newRow("one pair") << 0 << 0 << Language::Russian << QString("«s» → «r»");
    QTest::newRow("one pair, in English") << 0 << 0 << Language::English << QString("\"s\" → \"r\"");
    QTest::newRow("a table of one row") << 1 << 1 << Language::Russian << QString("«s» → «r»");
    QTest::newRow("two pairs, all kept") << 2 << 2 << Language::Russian << QString("2 пары: «a0» → «b0», «a1» → «b1»");
    QTest::newRow("five pairs") << 5 << 3 << Language::Russian << QString("5 пар: «a0» → «b0», «a1» → «b1», «a2» → «b2», …");
    QTest::newRow("eleven pairs") << 11 << 3 << Language::Russian << QString("11 пар: «a0» → «b0», «a1» → «b1», «a2» → «b2», …");
    // The Russian noun follows the last digits: 21 takes the form for one, 103 the form for two to
    // four, but 11 and 113 take the form for many.
    QTest::newRow("twenty-one pairs") << 21 << 3 << Language::Russian << QString("21 пара: «a0» → «b0», «a1» → «b1», «a2» → «b2», …");
    QTest::newRow("a hundred and three pairs") << 103 << 3 << Language::Russian << QString("103 пары: «a0» → «b0», «a1» → «b1», «a2» → «b2», …");
    QTest::newRow("a hundred and thirteen pairs") << 113 << 3 << Language::Russian << QString("113 пар: «a0» → «b0», «a1» → «b1», «a2» → «b2», …");
    QTest::newRow("three pairs, in English") << 3 << 3 << Language::English << QString("3 pairs: \"a0\" → \"b0\", \"a1\" → \"b1\", \"a2\" → \"b2\"");
    // clang-format on
}

void StatusTextsTest::aRunIsNamedByItsTexts()
{
    QFETCH(int, pairCount);
    QFETCH(int, kept);
    QFETCH(Language, language);
    QFETCH(QString, label);
    JournalRun run;
    run.search = QStringLiteral("s");
    run.replacement = QStringLiteral("r");
    run.pairCount = std::size_t(pairCount);
    for (int n = 0; n < kept; ++n)
        run.pairs.push_back({QStringLiteral("a%1").arg(n), QStringLiteral("b%1").arg(n)});
    // A run with kept pairs repeats the first one in its own two texts, so the one-row table's
    // expected label changes from s and r to a0 and b0.
    if (kept > 0) {
        run.search = run.pairs.front().search;
        run.replacement = run.pairs.front().replacement;
        label.replace(QStringLiteral("«s» → «r»"), QStringLiteral("«a0» → «b0»"));
    }
    QCOMPARE(RunTextsLabel(run, language), label);
    // The command line's arrow, and texts that look like placeholders kept as they are.
    run.search = QStringLiteral("%1");
    run.pairs.clear();
    run.pairCount = 0;
    // Both texts go into a single arg() call, which fills the places in one pass; chained calls
    // would replace the "%1" just inserted.
    QCOMPARE(RunTextsLabel(run, language, u"->"),
        language == Language::Russian
            ? QStringLiteral("«%1» -> «%2»").arg("%1", run.replacement)
            : QStringLiteral("\"%1\" -> \"%2\"").arg("%1", run.replacement));
}

QTEST_GUILESS_MAIN(StatusTextsTest)
#include "tst_statustexts.moc"
