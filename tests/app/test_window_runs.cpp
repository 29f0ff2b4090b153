// Both replacement runs through the real window, offscreen: files on disk byte for byte, the
// report rows, the labels, the progress bar and the locked controls before, during and after.

#include "modal.h"
#include "strchang.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <memory>

// Stands in for the desktop: records preview requests and lets a test act in the middle
// of a run, at the moment a file is previewed.
class PreviewHandler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    std::function<void(int)> onPreview;
public slots:
    void openUrl(const QUrl &url)
    {
        urls.append(url);
        if (onPreview)
            onPreview(static_cast<int>(urls.size()));
    }
};

class TestWindowRuns : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selectedFilesRunRewritesAndReports();
    void noSelectionShowsMessage();
    void controlsAreLockedDuringRunAndUnlockedAfter();
    void cancelBetweenFilesStopsTheRun();
    void secondStartDuringRunDoesNothing();
    void runAfterCancelledRunProcessesNormally();
    void closingDuringRunCancelsAndCloses();
    void vanishedFolderStillFinishesTheRun();
    void backupOptionMakesBackupsThatTheListShows();
    void listRunRewritesEveryNamedFile();
    void listRunReportsUnopenableListFile();
    void failedFileGetsReasonInReport();
    void oddNamesAreRewrittenLikeAnyOther();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    void write(const QString &name, const QByteArray &bytes);
    QByteArray read(const QString &name) const;
    void makeForm();
    void setTexts(const QString &search, const QString &replacement);
    // "old" -> "new" over every file of the list, with the preview on: each preview is a
    // point where a test can act in the middle of the run.
    void selectAllWithPreview();
    QStringList row(int i) const;
    int rowCount() const { return m_form->ListView1->model()->rowCount(); }
    void chooseListFile(const QString &file);
    // Waits for the run started by the last click to be wound up.
    void finishRun();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm2> m_form;
    std::unique_ptr<PreviewHandler> m_preview;
    QString m_oldCwd;
};

void TestWindowRuns::write(const QString &name, const QByteArray &bytes)
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray TestWindowRuns::read(const QString &name) const
{
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void TestWindowRuns::init()
{
    m_oldCwd = QDir::currentPath();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    write(QStringLiteral("a.htm"), "old one\r\nold two\r\n");
    write(QStringLiteral("b.htm"), "nothing here\n");
    write(QStringLiteral("c.htm"), "<p>old</p>");
    m_preview = std::make_unique<PreviewHandler>();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), m_preview.get(), "openUrl");
    makeForm();
}

void TestWindowRuns::makeForm()
{
    QVERIFY(QDir::setCurrent(m_dir->path()));
    TForm2::setProgramDirOverride(m_dir->path());
    m_form = std::make_unique<TForm2>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestWindowRuns::cleanup()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    m_form.reset();
    m_preview.reset();
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
}

void TestWindowRuns::setTexts(const QString &search, const QString &replacement)
{
    m_form->ComboBox1->setEditText(search);
    m_form->Edit3->setText(replacement);
    QVERIFY(m_form->Button1->isEnabled());
}

void TestWindowRuns::selectAllWithPreview()
{
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    m_form->CheckBox6->setChecked(true);
    m_form->Button2->click();
}

void TestWindowRuns::finishRun()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->runInProgress(), 20000);
}

QStringList TestWindowRuns::row(int i) const
{
    QStringList cells;
    const QAbstractItemModel *model = m_form->ListView1->model();
    for (int c = 0; c < model->columnCount(); ++c)
        cells << model->index(i, c).data().toString();
    return cells;
}

void TestWindowRuns::selectedFilesRunRewritesAndReports()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 3"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    finishRun();

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QCOMPARE(read(QStringLiteral("b.htm")), QByteArray("nothing here\n"));
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));

    QCOMPARE(rowCount(), 3);
    QCOMPARE(row(0).mid(0, 4), QStringList({"a.htm", "18", "18", "2"}));
    QCOMPARE(row(1).mid(0, 4), QStringList({"b.htm", "13", "13", "0"}));
    QCOMPARE(row(2), QStringList({"c.htm", "10", "10", "1", ""}));
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 1"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 3 файлов из 3"));
    QCOMPARE(f.ProgressBar1->value(), 0);
    QCOMPARE(f.FileListBox1->selectedCount(), 0);
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(m_preview->urls.isEmpty());
}

void TestWindowRuns::noSelectionShowsMessage()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.Label8->setText(QStringLiteral("Не произведено замен: 7"));
    QString text;
    QString title;
    whenModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        title = box->windowTitle();
        QCOMPARE(box->icon(), QMessageBox::Information);
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    finishRun();
    QCOMPARE(text, QStringLiteral("Файлы для обработки не выбраны!"));
    QCOMPARE(title, QStringLiteral("Information"));
    QCOMPARE(f.Label8->text(), QStringLiteral("Не произведено замен: 0"));
    QCOMPARE(rowCount(), 0);
    QVERIFY(!f.Button3->isEnabled());
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("old one\r\nold two\r\n"));
}

void TestWindowRuns::controlsAreLockedDuringRunAndUnlockedAfter()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    QList<bool> lockedDuring;
    bool cancelEnabledDuring = false;
    bool othersUsable = false;
    int progressDuring = -1;
    m_preview->onPreview = [&](int n) {
        if (n != 2)
            return;
        for (QWidget *w : f.RunLockedControls())
            lockedDuring << !w->isEnabled();
        cancelEnabledDuring = f.Button3->isEnabled();
        othersUsable = f.Edit3->isEnabled() && f.ComboBox1->isEnabled() && f.CheckBox6->isEnabled()
            && f.Button5->isEnabled() && f.SpeedButton1->isEnabled();
        progressDuring = f.ProgressBar1->value();
    };
    f.Button1->click();
    finishRun();

    QCOMPARE(lockedDuring, QList<bool>(8, true));
    QVERIFY(cancelEnabledDuring);
    QVERIFY(othersUsable);
    // The preview comes before the file's progress step.
    QCOMPARE(progressDuring, 1);
    QCOMPARE(f.ProgressBar1->maximum(), 3);
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
    QCOMPARE(m_preview->urls.size(), 3);
    QCOMPARE(m_preview->urls[1].toLocalFile(),
        QDir(m_dir->path()).canonicalPath() + QStringLiteral("/b.htm"));
}

void TestWindowRuns::cancelBetweenFilesStopsTheRun()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    m_preview->onPreview = [&](int n) {
        if (n == 1)
            QTest::mouseClick(f.Button3, Qt::LeftButton);
    };
    f.Button1->click();
    finishRun();

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>old</p>"));
    QCOMPARE(rowCount(), 1);
    QCOMPARE(m_preview->urls.size(), 1);
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
    QCOMPARE(f.ProgressBar1->value(), 0);
}

void TestWindowRuns::secondStartDuringRunDoesNothing()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    bool running = false;
    m_preview->onPreview = [&](int n) {
        if (n != 1)
            return;
        running = f.runInProgress();
        // The edit re-enables the start commands; starting from them must still do nothing.
        f.Edit3->setText(QStringLiteral("new"));
        f.Button1Click();
        f.Button4Click();
    };
    f.Button1->click();
    finishRun();
    QVERIFY(running);
    QCOMPARE(rowCount(), 3);
    QCOMPARE(m_preview->urls.size(), 3);
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
}

void TestWindowRuns::runAfterCancelledRunProcessesNormally()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    m_preview->onPreview = [&](int n) {
        if (n == 1)
            f.Button3->click();
    };
    f.Button1->click();
    finishRun();
    QCOMPARE(rowCount(), 1);

    m_preview->onPreview = nullptr;
    f.Button2->click();
    f.Button1->click();
    finishRun();
    QCOMPARE(rowCount(), 3);
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>new</p>"));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 3 файлов из 3"));
}

void TestWindowRuns::closingDuringRunCancelsAndCloses()
{
    TForm2 &f = *m_form;
    selectAllWithPreview();
    bool closedAtOnce = true;
    m_preview->onPreview = [&](int n) {
        if (n != 1)
            return;
        f.close();
        closedAtOnce = !f.isVisible();
    };
    f.Button1->click();
    finishRun();
    QVERIFY(!closedAtOnce);
    QCOMPARE(read(QStringLiteral("c.htm")), QByteArray("<p>old</p>"));
    QCOMPARE(rowCount(), 1);
    QTRY_VERIFY(!f.isVisible());
    QVERIFY(!f.PageList);
    QVERIFY(!f.TemplateIni);
}

void TestWindowRuns::vanishedFolderStillFinishesTheRun()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox6->setChecked(true);
    f.FileListBox1->item(0)->setSelected(true);
    QString error;
    m_preview->onPreview = [&](int) {
        QDir::setCurrent(m_oldCwd);
        QVERIFY(QDir(m_dir->path()).removeRecursively());
        whenModal([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            error = box->text();
            box->button(QMessageBox::Ok)->click();
        });
    };
    f.Button1->click();
    finishRun();
    QCOMPARE(error, QStringLiteral("File not found."));
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(!f.runInProgress());
}

void TestWindowRuns::backupOptionMakesBackupsThatTheListShows()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.CheckBox1->setChecked(true);
    f.FileListBox1->item(0)->setSelected(true);
    f.Button1->click();
    finishRun();
    QCOMPARE(read(QStringLiteral("a_backup.htm")), QByteArray("old one\r\nold two\r\n"));
    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("new one\r\nnew two\r\n"));
    QStringList names;
    for (int i = 0; i < f.FileListBox1->count(); ++i)
        names << f.FileListBox1->item(i)->text();
    QCOMPARE(names, QStringList({"a.htm", "a_backup.htm", "b.htm", "c.htm"}));
    QCOMPARE(f.Label3->text(), QStringLiteral("Выделенных файлов: 0"));
}

void TestWindowRuns::chooseListFile(const QString &file)
{
    whenModal([file](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("OpenDialog1"));
        acceptFileDialog(dialog, file);
    });
}

void TestWindowRuns::listRunRewritesEveryNamedFile()
{
    TForm2 &f = *m_form;
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub dir")));
    write(QStringLiteral("sub dir/d.php"), "<?php echo 'old'; ?>\n");
    const QString d = m_dir->path();
    write(QStringLiteral("list.txt"),
        (d + "/a.htm\r\n" + d + "/sub dir/d.php\n\r\n" + d + "/missing.htm\r\n").toUtf8());
    setTexts(QStringLiteral("old"), QStringLiteral("NEW"));
    chooseListFile(path(QStringLiteral("list.txt")));
    f.Button4->click();
    finishRun();

    QCOMPARE(read(QStringLiteral("a.htm")), QByteArray("NEW one\r\nNEW two\r\n"));
    QCOMPARE(read(QStringLiteral("sub dir/d.php")), QByteArray("<?php echo 'NEW'; ?>\n"));
    // The empty entry is skipped; the missing file gets a row with its reason.
    QCOMPARE(rowCount(), 3);
    QCOMPARE(row(0).mid(0, 4), QStringList({d + "/a.htm", "18", "18", "2"}));
    QCOMPARE(row(1).mid(0, 4), QStringList({d + "/sub dir/d.php", "21", "21", "1"}));
    QCOMPARE(row(2).mid(0, 4), QStringList({d + "/missing.htm", "", "", ""}));
    QVERIFY(!row(2).at(4).isEmpty());
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 2 файлов из 4"));
    for (QWidget *w : f.RunLockedControls())
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(!f.Button3->isEnabled());
}

void TestWindowRuns::listRunReportsUnopenableListFile()
{
    TForm2 &f = *m_form;
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.Label8->setText(QStringLiteral("unchanged"));
    const QString missing = path(QStringLiteral("no-such-list.txt"));
    QString error;
    whenModal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        whenModal([&](QWidget *box) {
            error = qobject_cast<QMessageBox *>(box)->text();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
        acceptFileDialog(dialog, missing);
    });
    f.Button4->click();
    finishRun();
    QCOMPARE(
        error, QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(missing));
    QCOMPARE(f.Label8->text(), QStringLiteral("unchanged"));
    QVERIFY(!f.Button3->isEnabled());
    QVERIFY(f.Button2->isEnabled());
}

void TestWindowRuns::failedFileGetsReasonInReport()
{
    TForm2 &f = *m_form;
    // A name that is a folder cannot be rewritten; the run reports it and goes on.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.htm")));
    const QString d = m_dir->path();
    write(QStringLiteral("list.txt"), (d + "/folder.htm\r\n" + d + "/c.htm\r\n").toUtf8());
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    chooseListFile(path(QStringLiteral("list.txt")));
    f.Button4->click();
    finishRun();
    QCOMPARE(rowCount(), 2);
    QCOMPARE(row(0).mid(0, 4), QStringList({d + "/folder.htm", "", "", ""}));
    QVERIFY(!row(0).at(4).isEmpty());
    QCOMPARE(row(1), QStringList({d + "/c.htm", "10", "10", "1", ""}));
    QCOMPARE(f.Label1->text(), QStringLiteral("Статус замены: обработано 1 файлов из 2"));
}

void TestWindowRuns::oddNamesAreRewrittenLikeAnyOther()
{
    // Blanks, quotes, a leading dash, Cyrillic, and bytes that are not UTF-8 at all.
    const std::vector<std::string> names = {"with blank.htm", "\"quoted\".htm", "-dash.htm",
        "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.htm", "caf\xe9.htm"};
    const std::string folder = QFile::encodeName(m_dir->path()).toStdString();
    for (const std::string &name : names) {
        FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
        QVERIFY(f);
        std::fputs("<b>old</b>\n", f);
        std::fclose(f);
    }
    TForm2 &f = *m_form;
    f.FileListBox1->reload();
    QCOMPARE(f.FileListBox1->count(), 3 + int(names.size()));
    setTexts(QStringLiteral("old"), QStringLiteral("new"));
    f.Button2->click();
    f.Button1->click();
    finishRun();
    QCOMPARE(rowCount(), 3 + int(names.size()));
    for (const std::string &name : names) {
        FILE *in = std::fopen((folder + "/" + name).c_str(), "rb");
        QVERIFY2(in, name.c_str());
        char buffer[64] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        std::fclose(in);
        QCOMPARE(QByteArray(buffer, qsizetype(n)), QByteArray("<b>new</b>\n"));
    }
    for (int i = 0; i < rowCount(); ++i)
        QCOMPARE(row(i).at(4), QString());
}

QTEST_MAIN(TestWindowRuns)
#include "test_window_runs.moc"
