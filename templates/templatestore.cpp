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

} // namespace

TemplateStore::TemplateStore(QString fileName)
    : m_fileName(std::move(fileName))
{
}

QStringList TemplateStore::searchTexts() const
{
    return IniFile(m_fileName).keys(SectionName());
}

QString TemplateStore::replacementFor(const QString &searchText) const
{
    return IniFile(m_fileName).value(SectionName(), searchText);
}

bool TemplateStore::save(
    const QString &searchText, const QString &replacement, QString *error, QString *reason)
{
    if (IniFile(m_fileName).setValue(SectionName(), searchText, replacement, reason))
        return true;
    if (error)
        *error
            = QStringLiteral("Unable to write to %1").arg(QFileInfo(m_fileName).absoluteFilePath());
    return false;
}

bool TemplateStore::isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 32; });
}

} // namespace verbmill
