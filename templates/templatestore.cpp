#include "templatestore.h"

#include "inifile.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace verbmill {

namespace {

const QString &sectionName()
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
    return IniFile(m_fileName).keys(sectionName());
}

QString TemplateStore::replacementFor(const QString &searchText) const
{
    return IniFile(m_fileName).value(sectionName(), searchText);
}

bool TemplateStore::save(const QString &searchText, const QString &replacement, QString *error)
{
    if (IniFile(m_fileName).setValue(sectionName(), searchText, replacement))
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
