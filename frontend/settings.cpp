/*
 * Translates the user's choices to and from the strings kept in the ini file. A Settings object
 * holds only the file name, and each method opens an IniFile of its own, which is why even the
 * setters are const. Flags go out through Flag, encoding names come back through
 * CanonicalEncoding, and the journal limits are left to the helpers of undosetting.h.
 */
#include "settings.h"

#include "inifile.h"
#include "undosetting.h"
#include "verbmill/encoding.h"

#include <utility>

namespace verbmill {

namespace {

const QString kOptionsSection = QStringLiteral("Options");
const QString kRecursiveKey = QStringLiteral("Recursive");
const QString kEncodingSection = QStringLiteral("Encoding");
const QString kEncodingFilesKey = QStringLiteral("Files");
const QString kEncodingFallbackKey = QStringLiteral("Fallback");
const QString kAutoEncodingKey = QStringLiteral("Auto");

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

Settings::Settings(QString fileName)
    : m_fileName(std::move(fileName))
{
}

SearchOptions Settings::searchOptions() const
{
    const IniFile ini(m_fileName);
    SearchOptions options;
    // name.flag points to a member of SearchOptions, so one table pairs each word with its field
    // for both reading and writing. Only the exact value 1 switches an option on; "true" reads as
    // off.
    for (const SearchOptionName &name : kSearchOptionNames)
        options.*name.flag = ini.value(kOptionsSection, QLatin1String(name.word)) == QLatin1String("1");
    return options;
}

bool Settings::setSearchOptions(const SearchOptions &options) const
{
    IniFile ini(m_fileName);
    for (const SearchOptionName &name : kSearchOptionNames) {
        if (!ini.setValue(kOptionsSection, QLatin1String(name.word), Flag(options.*name.flag)))
            return false;
    }
    return true;
}

bool Settings::recursive() const
{
    return IniFile(m_fileName).value(kOptionsSection, kRecursiveKey) == QLatin1String("1");
}

bool Settings::setRecursive(bool recursive) const
{
    return IniFile(m_fileName).setValue(kOptionsSection, kRecursiveKey, Flag(recursive));
}

QByteArray Settings::filesEncoding() const
{
    const QString files = IniFile(m_fileName).value(kEncodingSection, kEncodingFilesKey);
    // The word Auto has no case of its own here: it goes through CanonicalEncoding like any other
    // name.
    return files.isEmpty() ? QByteArray() : CanonicalEncoding(files.toLatin1());
}

bool Settings::setFilesEncoding(const QByteArray &canonical) const
{
    const QString stored
        = canonical.isEmpty() ? kAutoEncodingKey : QString::fromLatin1(canonical);
    return IniFile(m_fileName).setValue(kEncodingSection, kEncodingFilesKey, stored);
}

QByteArray Settings::fallbackEncoding() const
{
    const QByteArray fallback = CanonicalEncoding(
        IniFile(m_fileName).value(kEncodingSection, kEncodingFallbackKey).toLatin1());
    // The kind is checked on the canonical name, so a known encoding that is not single-byte, such
    // as UTF-8, gives the default too.
    return KindOf(fallback) == EncodingKind::SingleByte ? fallback : QByteArray(kDefaultFallback);
}

JournalLimits Settings::journalLimits() const
{
    return JournalLimits(KeptRunsSetting(m_fileName, kJournalsKept), JournalBytesSetting(m_fileName));
}

} // namespace verbmill
