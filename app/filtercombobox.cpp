/*
 * Splits a filter string into descriptions, shown as entries, and masks, kept in m_masks at the
 * same index. When the user picks an entry, applyMask() hands its mask to the file list, which
 * re-reads its folder.
 */
#include "filtercombobox.h"

#include "filelistbox.h"
#include "guard.h"

namespace verbmill {

FilterComboBox::FilterComboBox(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this] { Guarded(this, [this] { applyMask(); }); });
}

void FilterComboBox::setFilter(const QString &filter)
{
    clear();
    m_masks.clear();
    // "Text|*.txt|All" splits into three parts and yields the single entry Text.
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A trailing description without its mask is no entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        addItem(parts[i]);
        m_masks.append(parts[i + 1]);
    }
    // This does not raise activated(), so the file list keeps its own mask until the user picks an
    // entry.
    if (count() > 0)
        setCurrentIndex(0);
}

QString FilterComboBox::mask()
{
    if (m_masks.isEmpty())
        return QStringLiteral("*.*");
    if (currentIndex() < 0)
        setCurrentIndex(count() - 1);
    return m_masks.value(currentIndex(), QStringLiteral("*.*"));
}

void FilterComboBox::applyMask()
{
    if (!m_fileList)
        return;
    try {
        m_fileList->setMask(mask());
    } catch (...) {
        // Show again the entry whose mask the file list still uses.
        const qsizetype shown = m_masks.indexOf(m_fileList->mask());
        // A mask that belongs to no entry gives -1, and the selection then stays on the failed
        // pick.
        if (shown >= 0)
            setCurrentIndex(static_cast<int>(shown));
        throw;
    }
}

} // namespace verbmill
