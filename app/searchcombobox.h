#pragma once

#include <QComboBox>

namespace verbmill {

// The search field: an editable drop-down that completes typed text from its entries the
// way the old window did (the rest of the entry filled in and selected, the typed characters
// kept as typed), keeps the entry so selected as its current one, and tells when its list has
// closed.
class SearchComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SearchComboBox(QWidget *parent = nullptr);
    // The entry selected by completion or by a pick from the list; -1 for none.
    int selectedIndex() const { return currentIndex(); }
    // The field holds the selected entry, typed or completed, in whatever case it was typed.
    bool holdsSelectedEntry() const;
    // The selected entry's text as stored in place of what was typed: the entry taken whole.
    void takeSelectedEntry();
    void hidePopup() override;

    // Replaces the entries, keeping the text in the field; the entry of that text, if any,
    // becomes the selected one.
    void setEntries(const QStringList &entries);

signals:
    // The drop-down list has closed (raised once the pick, if any, has been applied).
    void closedUp();
    // Enter in the field while it holds an entry completed by typing: taken as a pick.
    void entryAccepted();
    // Delete on the highlighted entry of the open list; the list has closed without a pick.
    void deleteRequested(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void complete(const QString &typed);
    void selectKeepingText(int index);

    // True while an erasing key is being handled: what it leaves is not completed again.
    bool m_erasing = false;
    // The list is being closed for a deletion: no close-up is reported.
    bool m_closingForDelete = false;
};

} // namespace verbmill
