#pragma once
// The command panel on the left of the main window: captioned groups of link items. A
// click on an item (or Return on the focused one) reports the item's command id; Tab and
// the arrow keys move between the items.

#include <QAbstractScrollArea>
#include <QString>

#include <vector>

class CTaskPanel : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit CTaskPanel(QWidget* parent = nullptr);

    // Adds a group; its caption is the string-table text of the id.
    void AddGroup(int id);
    // Adds a link item to the last group; its caption is the string-table text of the id.
    // Image -1 means no image (the only kind this panel draws).
    void AddLinkItem(int id, int image = -1);

    // The item with the keyboard focus; the focus mark shows once the keyboard moves it.
    void SetFocusedItem(int id, bool showFocusMark);
    int FocusedItem() const;
    bool IsFocusMarkShown() const { return m_showFocusMark; }
    // When on, Tab and Shift+Tab move between the items before leaving the panel.
    void SetTabItems(bool on) { m_tabItems = on; }

    QStringList GroupCaptions() const;
    // Ids of the items of a group, in order.
    std::vector<int> GroupItems(int groupIndex) const;
    QString ItemCaption(int id) const;
    // Where an item's link is, in viewport coordinates; empty when there is no such item.
    QRect ItemRect(int id) const;

    QSize sizeHint() const override;
    // The smallest size at which every caption shows whole: as wide as the longest word needs
    // (item captions wrap between words), as tall as the groups then are, with no scroll bar.
    QSize minimumSizeHint() const override;

signals:
    void ItemClicked(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct SItem {
        int id;
        QString caption;
        QRect rect;  // laid out in content coordinates
    };
    struct SGroup {
        int id;
        QString caption;
        std::vector<SItem> items;
        QRect rect;         // whole group
        QRect captionRect;  // its header band
    };

    // The margins and indents of the layout, from the panel's font.
    struct SMetrics {
        int fh, margin, gap, indent;
    };
    SMetrics Metrics() const;
    // Lays the groups out in a viewport of the given width; returns the content's height.
    int LayOut(std::vector<SGroup>& groups, int viewportWidth) const;
    void Relayout();
    int ContentHeight() const;
    // Index into the flat order of items, or -1.
    int IndexOf(int id) const;
    int IdAt(int index) const;
    int ItemCount() const;
    const SItem* Find(int id) const;
    int ItemAt(QPoint viewportPos) const;
    void MoveFocusTo(int index);
    void EnsureVisible(int id);
    QPoint Offset() const;

    std::vector<SGroup> m_groups;
    int m_focused = -1;
    int m_hover = -1;
    int m_pressed = -1;
    bool m_showFocusMark = false;
    bool m_tabItems = false;
    int m_contentHeight = 0;
};
