#pragma once

#include <QComboBox>

namespace verbmill {

// The search field: an editable drop-down that completes typed text from its entries the
// way the old window did, keeps track of the entry so selected, and tells when its list
// has closed.
class SearchComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SearchComboBox(QWidget *parent = nullptr);
    // The entry selected by completion or by a pick from the list; -1 for none.
    int selectedIndex() const { return m_selectedIndex; }
    void hidePopup() override;

signals:
    // The drop-down list has closed (raised once the pick, if any, has been applied).
    void closedUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void complete(const QString &typed);

    int m_selectedIndex = -1;
    bool m_erasing = false;
};

} // namespace verbmill
