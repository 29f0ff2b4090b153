/*
 * Carries values between the window's widgets, the settings and the objects a run takes. The two
 * read methods open the settings under TemplateIni's file name and fill the widgets and
 * m_fallbackEncoding; searchOptions, encodingChoice and jobFromFields go the other way and read
 * the widgets afresh at each call. checkSearch tests the same input and reports a refusal by
 * throwing AppError.
 */
#include "formparts.h"

#include "settings.h"
#include "guard.h"
#include "problemtext.h"
#include "verbmill/encoding.h"
#include "verbmill/search.h"

#include <QByteArray>
#include <QString>

using namespace verbmill;
using namespace verbmill::form;

// What the window's fields and settings say a run takes.

void TForm2::readEncodingSetting()
{
    const Settings settings(TemplateIni->fileName());
    const QByteArray files = settings.filesEncoding();
    // An empty setting goes straight to entry 0; for a name the list lacks findData gives -1,
    // which qMax below lifts to 0.
    const int index = files.isEmpty() ? 0 : ComboBox2->findData(files);
    // "Авто" unless the file names an encoding this system offers.
    ComboBox2->setCurrentIndex(qMax(0, index));
    m_fallbackEncoding = settings.fallbackEncoding();
}

void TForm2::readSearchOptions()
{
    const Settings settings(TemplateIni->fileName());
    setSearchOptions(settings.searchOptions());
    CheckBox5->setChecked(settings.recursive());
}

// Reading and writing the options both loop over this one table, so they cannot pair a flag with
// different boxes.
TForm2::SearchOptionBoxes TForm2::searchOptionBoxes() const
{
    return {{{&SearchOptions::ignoreCase, CheckBox2}, {&SearchOptions::wholeWord, CheckBox3},
        {&SearchOptions::regex, CheckBox4}}};
}

SearchOptions TForm2::searchOptions() const
{
    SearchOptions options;
    for (const auto &[flag, box] : searchOptionBoxes())
        options.*flag = box->isChecked();
    return options;
}

void TForm2::setSearchOptions(const SearchOptions &options)
{
    for (const auto &[flag, box] : searchOptionBoxes())
        box->setChecked(options.*flag);
}

void TForm2::checkSearch() const
{
    // The options may have changed since the table was accepted.
    if (pairTableInUse()) {
        // With the table in use the two fields are not checked, so their text cannot refuse the
        // run.
        if (const FileProblem refused = CheckRows(m_pairRows, searchOptions()); !refused.isEmpty())
            throw AppError(Describe(refused, kLanguage));
        return;
    }
    FileProblem error;
    if (!CheckSearch(ComboBox1->currentText(), Edit3->text(), searchOptions(), &error))
        throw AppError(Describe(error, kLanguage));
}

EncodingChoice TForm2::encodingChoice() const
{
    const QByteArray name = ComboBox2->currentData().toByteArray();
    // The fallback encoding takes part only when the chosen entry carries no name.
    return name.isEmpty() ? EncodingChoice::Auto(m_fallbackEncoding) : EncodingChoice::Fixed(name);
}

ReplaceJob TForm2::jobFromFields() const
{
    ReplaceJob plan;
    plan.search = ComboBox1->currentText();
    plan.replacement = Edit3->text();
    // The two fields above are copied even when the table is in use; without it, pairs keeps its
    // initial value.
    if (pairTableInUse())
        plan.pairs = CheckedPairs(m_pairRows);
    plan.encoding = encodingChoice();
    plan.options = searchOptions();
    plan.backup = CheckBox1->isChecked();
    plan.settings.journalRoot = m_journalRoot;
    plan.settings.journalsKept = m_journalsKept;
    return plan;
}
