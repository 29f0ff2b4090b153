/*
 * Keeps search and replacement pairs as key lines in one INI section, and the options of a search
 * text in a second section under the same key. Each read or write goes through a newly made
 * IniFile, so nothing is cached between calls. A pair and its options are saved by separate calls,
 * each replacing the file, so one can succeed and the other fail.
 */
#include "templatestore.h"

#include "inifile.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace verbmill {

namespace {

const QString &SectionName()
{
    static const QString name = QStringLiteral("ReplaceShablon");
    return name;
}

const QString &OptionsSectionName()
{
    static const QString name = QStringLiteral("ReplaceShablonOptions");
    return name;
}

} // namespace

TemplateStore::TemplateStore(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QStringList TemplateStore::searchTexts() const
{
    return IniFile(m_fileName).keys(SectionName());
}

// An empty result means either a stored empty replacement or no such key; the two are not told
// apart here.
QString TemplateStore::replacementFor(const QString &searchText) const
{
    return IniFile(m_fileName).value(SectionName(), searchText);
}

SearchOptions TemplateStore::optionsFor(const QString &searchText) const
{
    SearchOptions options;
    const QString value = IniFile(m_fileName).value(OptionsSectionName(), searchText);
    // A value «a,, b» gives the parts «a» and « b», and trimming takes the blank. A word that
    // matches no known name is passed over.
    for (const QString &word : value.split(u',', Qt::SkipEmptyParts)) {
        for (const SearchOptionName &name : kSearchOptionNames) {
            if (word.trimmed().compare(QLatin1String(name.word), Qt::CaseInsensitive) == 0)
                options.*name.flag = true;
        }
    }
    return options;
}

bool TemplateStore::saveOptions(
    const QString &searchText, const SearchOptions &options, QString *error, QString *reason)
{
    IniFile ini(m_fileName);
    bool found = false;
    ini.value(OptionsSectionName(), searchText, &found);
    // With no options set and no line stored there is nothing to write. A line already there is
    // overwritten with an empty value, or the old options would stay in force.
    if (!options.any() && !found)
        return true;
    QStringList words;
    for (const SearchOptionName &name : kSearchOptionNames) {
        if (options.*name.flag)
            words << QLatin1String(name.word);
    }
    if (ini.setValue(OptionsSectionName(), searchText, words.join(u','), reason))
        return true;
    if (error)
        *error
            = QStringLiteral("Unable to write to %1").arg(QFileInfo(m_fileName).absoluteFilePath());
    return false;
}

bool TemplateStore::save(
    const QString &searchText, const QString &replacement, QString *error, QString *reason)
{
    QString cause;
    bool unholdable = false;
    if (IniFile(m_fileName).setValue(SectionName(), searchText, replacement, &cause, &unholdable))
        return true;
    if (reason)
        *reason = cause;
    if (error) {
        *error
            = QStringLiteral("Unable to write to %1").arg(QFileInfo(m_fileName).absoluteFilePath());
        // A file that works but cannot hold these characters: the message says so, or the
        // user would look for a fault of the disk.
        if (unholdable)
            *error += QStringLiteral(".\n") + cause;
    }
    return false;
}

// If the second removal fails, the pair is already gone. Calling again is harmless, as removeKey
// succeeds for an absent key.
bool TemplateStore::remove(const QString &searchText, QString *error)
{
    IniFile ini(m_fileName);
    QString cause;
    // The pair first: options left without their pair are never read.
    if (ini.removeKey(SectionName(), searchText, &cause)
        && ini.removeKey(OptionsSectionName(), searchText, &cause))
        return true;
    if (error)
        *error
            = QStringLiteral("Unable to write to %1").arg(QFileInfo(m_fileName).absoluteFilePath())
            + QStringLiteral(".\n") + cause;
    return false;
}

bool TemplateStore::isBlank(const QString &text)
{
    // Empty text counts as blank too; a no-break space (code 160) does not.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 32; });
}

} // namespace verbmill
