#pragma once

#include <QComboBox>

namespace verbmill {

// The search field: an editable drop-down that completes typed text from its entries the
// way the old window did, keeps the entry so selected as its current one, and tells when
// its list has closed.
class SearchComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit SearchComboBox(QWidget *parent = nullptr);
    // The entry selected by completion or by a pick from the list; -1 for none.
    int selectedIndex() const { return currentIndex(); }
    void hidePopup() override;

signals:
    // The drop-down list has closed (raised once the pick, if any, has been applied).
    void closedUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void complete(const QString &typed);
    void selectKeepingText(int index);

    // True while an erasing key is being handled: what it leaves is not completed again.
    bool m_erasing = false;
};

} // namespace verbmill
