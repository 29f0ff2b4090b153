// A backup beside its page keeps the page's first state: the selected-files, tree and page
// list runs leave it with a row that says so, their counts leave it out, and with "Создавать
// Backup файлы" ticked none gets a backup of its own.

#include "modalanswer.h"
#include "reportmodel.h"
#include "strchang.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

using namespace verbmill::testsupport;

namespace {

enum class RunKind { Selection, Tree, List };

} // namespace

Q_DECLARE_METATYPE(RunKind)

class TestWindowBackups : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void backupsAreLeft_data();
    void backupsAreLeft();

private:
    TForm2 *form() const { return m_window.form(); }
    static void click(QCheckBox *box);
    // One run of kind over the shown folder, search replaced by replacement, as a user starts it.
    void run(RunKind kind, const QString &search, const QString &replacement);
    // The note of the row of a file of the shown folder (its path below it), named as the
    // last run's report names it.
    QString noteOf(const QString &file) const;
    QStringList files() const;
    WindowFixture m_window;
    RunKind m_kind = RunKind::Selection;
};

void TestWindowBackups::init()
{
    m_window.setUp();
    QVERIFY(QDir(m_window.folder()).mkpath(QStringLiteral("site/sub")));
    m_window.write(QStringLiteral("site/index.htm"), "foo 1");
    // Backups by their names alone, of no page beside them: ordinary pages.
    m_window.write(QStringLiteral("site/x_backup.htm"), "foo 2");
    m_window.write(QStringLiteral("site/sub/index_backup.htm"), "foo 3");
    m_window.enter(QStringLiteral("site"));
}

void TestWindowBackups::cleanup()
{
    m_window.tearDown();
}

void TestWindowBackups::click(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

void TestWindowBackups::run(RunKind kind, const QString &search, const QString &replacement)
{
    TForm2 &f = *form();
    m_kind = kind;
    f.ComboBox1->setFocus();
    f.ComboBox1->lineEdit()->selectAll();
    QTest::keyClicks(f.ComboBox1, search);
    f.Edit3->setFocus();
    f.Edit3->selectAll();
    QTest::keyClicks(f.Edit3, replacement);
    switch (kind) {
    case RunKind::Selection:
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        break;
    case RunKind::Tree:
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        break;
    case RunKind::List: {
        // Every page of the folder, as a list made elsewhere names them.
        const QString list = m_window.path(QStringLiteral("pages.txt"));
        QByteArray entries;
        for (const QString &file : files())
            entries += QFile::encodeName(m_window.path(file)) + "\r\n";
        m_window.write(QStringLiteral("pages.txt"), entries);
        WhenModal([list](QWidget *w) {
            auto *open = qobject_cast<QFileDialog *>(w);
            QVERIFY(open);
            AcceptFileDialog(open, list);
        });
        QTest::mouseClick(f.Button4, Qt::LeftButton);
        break;
    }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.runInProgress(), 20000);
}

QString TestWindowBackups::noteOf(const QString &file) const
{
    // A selected file by its name, a tree's by its path below the folder, a list's entry as
    // written.
    const QString name
        = m_kind == RunKind::List ? m_window.path(QStringLiteral("site/") + file) : file;
    const QAbstractItemModel *model = form()->ListView1->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, verbmill::ReportModel::NameColumn).data().toString() == name)
            return model->index(r, verbmill::ReportModel::NoteColumn).data().toString();
    }
    return QStringLiteral("(no row)");
}

QStringList TestWindowBackups::files() const
{
    QStringList found;
    const QString site = m_window.path(QStringLiteral("site"));
    QDirIterator it(site, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(m_window.folder()).relativeFilePath(it.next());
    found.sort();
    return found;
}

void TestWindowBackups::backupsAreLeft_data()
{
    QTest::addColumn<RunKind>("kind");
    QTest::addColumn<bool>("backup");
    QTest::addColumn<int>("taken"); // the files each run counts

    // Without the option, the backup is one an earlier run made.
    // clang-format off
    QTest::newRow("selected files") << RunKind::Selection << false << 2;
    QTest::newRow("selected files, with backups") << RunKind::Selection << true << 2;
    QTest::newRow("tree") << RunKind::Tree << false << 3;
    QTest::newRow("tree, with backups") << RunKind::Tree << true << 3;
    QTest::newRow("page list") << RunKind::List << false << 3;
    QTest::newRow("page list, with backups") << RunKind::List << true << 3;
    // clang-format on
}

void TestWindowBackups::backupsAreLeft()
{
    QFETCH(RunKind, kind);
    QFETCH(bool, backup);
    QFETCH(int, taken);
    if (!backup)
        m_window.write(QStringLiteral("site/index_backup.htm"), "foo 0");
    m_window.makeForm();
    TForm2 &f = *form();
    if (backup)
        click(f.CheckBox1);
    if (kind == RunKind::Tree)
        click(f.CheckBox5);
    QCOMPARE(f.CheckBox1->isChecked(), backup);

    run(kind, QStringLiteral("foo"), QStringLiteral("bar"));
    const QByteArray first = backup ? "foo 1" : "foo 0";
    QCOMPARE(m_window.read(QStringLiteral("site/index_backup.htm")), first);
    if (!backup)
        QCOMPARE(noteOf(QStringLiteral("index_backup.htm")),
            QStringLiteral("Резервная копия — не изменяется"));
    // The second run over the folder finds the backups the first made, and leaves them too.
    run(kind, QStringLiteral("foo"), QStringLiteral("baz"));
    QCOMPARE(m_window.read(QStringLiteral("site/index.htm")), QByteArray("bar 1"));
    QCOMPARE(m_window.read(QStringLiteral("site/index_backup.htm")), first);
    QCOMPARE(m_window.read(QStringLiteral("site/x_backup.htm")), QByteArray("bar 2"));
    QCOMPARE(noteOf(QStringLiteral("index_backup.htm")),
        QStringLiteral("Резервная копия — не изменяется"));
    QCOMPARE(noteOf(QStringLiteral("x_backup.htm")), QString());

    QStringList expected {"site/index.htm", "site/index_backup.htm", "site/sub/index_backup.htm",
        "site/x_backup.htm"};
    // The selection is of the shown folder alone; the others reach the sub-folder, where that
    // name is an ordinary page's.
    const bool deep = kind != RunKind::Selection;
    QCOMPARE(m_window.read(QStringLiteral("site/sub/index_backup.htm")),
        QByteArray(deep ? "bar 3" : "foo 3"));
    if (backup) {
        // The ordinary pages got theirs in the first run, with their first state, and kept it.
        expected << "site/x_backup_backup.htm";
        QCOMPARE(m_window.read(QStringLiteral("site/x_backup_backup.htm")), QByteArray("foo 2"));
        QCOMPARE(noteOf(QStringLiteral("x_backup_backup.htm")),
            QStringLiteral("Резервная копия — не изменяется"));
        if (deep)
            expected << "site/sub/index_backup_backup.htm";
    }
    expected.sort();
    QCOMPARE(files(), expected);
    QCOMPARE(
        f.Label1->text(), QStringLiteral("Статус замены: обработано %1 файлов из %1").arg(taken));
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: %1").arg(taken));
    if (kind == RunKind::Tree)
        QCOMPARE(f.Label3->text(), QStringLiteral("Файлов во вложенных папках: %1").arg(taken));
}

QTEST_MAIN(TestWindowBackups)
#include "test_window_backups.moc"
