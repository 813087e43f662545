/*
 * Draws a scrollable panel of groups, each with a bold caption over a card of wrapped link items,
 * and reports clicks on the items as `ItemClicked(id)`. `LayOut` places every caption, card and
 * item in content coordinates, and painting and hit tests shift these by the vertical scroll
 * offset. Items are known by id: the focused, hovered and pressed items are kept as ids, with -1
 * for none. Keyboard moves go through the flat order of items across all groups (`IndexOf`,
 * `IdAt`). A click counts only when the press and the release fall on the same item.
 */
#include "app/TaskPanel.h"

#include "app/Commands.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>

namespace {

// A plain, light explorer-like look.
const QColor kPanelTop(0xE6, 0xEC, 0xF5);
const QColor kPanelBottom(0xD5, 0xDF, 0xEC);
const QColor kGroupBody(0xFF, 0xFF, 0xFF);
const QColor kGroupBorder(0xBD, 0xCB, 0xDE);
const QColor kCaptionTop(0xFF, 0xFF, 0xFF);
const QColor kCaptionBottom(0xE9, 0xEF, 0xF7);
const QColor kCaptionText(0x1E, 0x3A, 0x60);
const QColor kCaptionRule(0xD6, 0xE0, 0xEC);
const QColor kLink(0x15, 0x58, 0xB0);
const QColor kLinkHover(0x0C, 0x3C, 0x85);
const QColor kFocusFill(0xDD, 0xE9, 0xFA);
const QColor kFocusBorder(0x8A, 0xB0, 0xE6);

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The area around an item's text that reacts to the mouse, and that the focus mark and
// `EnsureVisible` also use: 4 px wider on each side and 2 px taller. For example, (10, 20, 100×15)
// becomes (6, 18, 108×19).
QRect HitRect(const QRect& link)
{
    return link.adjusted(-4, -2, 4, 2);
}

}  // namespace

CTaskPanel::CTaskPanel(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

void CTaskPanel::AddGroup(int id)
{
    // The rects stay empty until `Relayout` places them.
    m_groups.push_back(SGroup{id, ResourceString(id), {}, {}, {}});
    Relayout();
}

void CTaskPanel::AddLinkItem(int id, int /*image*/)
{
    // An item added before any group is dropped.
    if (m_groups.empty())
        return;
    m_groups.back().items.push_back(SItem{id, ResourceString(id), {}});
    // The first item added becomes the focused one.
    if (m_focused < 0)
        m_focused = id;
    Relayout();
}

void CTaskPanel::SetFocusedItem(int id, bool showFocusMark)
{
    // Unknown ids change nothing.
    if (!Find(id))
        return;
    m_focused = id;
    m_showFocusMark = showFocusMark;
    EnsureVisible(id);
    viewport()->update();
}

int CTaskPanel::FocusedItem() const
{
    return m_focused;
}

QStringList CTaskPanel::GroupCaptions() const
{
    QStringList captions;
    for (const SGroup& g : m_groups)
        captions << g.caption;
    return captions;
}

std::vector<int> CTaskPanel::GroupItems(int groupIndex) const
{
    std::vector<int> ids;
    if (groupIndex >= 0 && groupIndex < int(m_groups.size()))
        for (const SItem& item : m_groups[std::size_t(groupIndex)].items)
            ids.push_back(item.id);
    return ids;
}

QString CTaskPanel::ItemCaption(int id) const
{
    const SItem* item = Find(id);
    return item ? item->caption : QString();
}

QRect CTaskPanel::ItemRect(int id) const
{
    const SItem* item = Find(id);
    // Stored rects are in content coordinates, and shifting them by the scroll offset gives
    // viewport coordinates.
    return item ? item->rect.translated(Offset()) : QRect();
}

QSize CTaskPanel::sizeHint() const
{
    // 28 average characters wide, and as tall as the content of the last layout.
    return {fontMetrics().averageCharWidth() * 28, ContentHeight()};
}

QSize CTaskPanel::minimumSizeHint() const
{
    const SMetrics m = Metrics();
    const QFontMetrics fm(font());
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldFm(bold);
    int itemText = 1, caption = 1;
    for (const SGroup& group : m_groups) {
        // A caption needs its bold width plus the left inset of fh × 3/4 and the right inset of 4
        // that `paintEvent` uses.
        caption = std::max(caption, boldFm.horizontalAdvance(group.caption) + m.fh * 3 / 4 + 4);
        for (const SItem& item : group.items)
            for (const QString& word : item.caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                itemText = std::max(itemText, fm.horizontalAdvance(word) + 1);
    }
    const int width = 2 * m.margin + std::max(caption, itemText + m.indent + m.fh / 2);
    // The layout runs on a copy so that the panel's own rects stay as they are, and gives the
    // height at this narrowest width.
    std::vector<SGroup> groups = m_groups;
    return {width, LayOut(groups, width)};
}

QPoint CTaskPanel::Offset() const
{
    // A scroll value of 30 gives (0, -30), moving the content up.
    return {0, -verticalScrollBar()->value()};
}

int CTaskPanel::ContentHeight() const
{
    return m_contentHeight;
}

CTaskPanel::SMetrics CTaskPanel::Metrics() const
{
    const int fh = fontMetrics().height();
    // The order is fh, margin (at least 8), gap, indent; fh = 16 gives 16, 8, 12, 14.
    return {fh, std::max(8, fh / 2), fh * 3 / 4, fh * 3 / 4 + 2};
}

int CTaskPanel::LayOut(std::vector<SGroup>& groups, int viewportWidth) const
{
    const QFontMetrics fm(font());
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldFm(bold);
    const auto [fh, margin, gap, indent] = Metrics();
    // Kept at least 1 so that a tiny viewport still gives valid rects.
    const int width = std::max(viewportWidth - 2 * margin, 1);
    const int textWidth = std::max(width - indent - fh / 2, 1);

    int y = margin;
    for (SGroup& group : groups) {
        const int top = y;
        const int captionHeight = boldFm.height() + fh / 2 + 4;
        group.captionRect = QRect(margin, y, width, captionHeight);
        y += captionHeight + fh / 2;
        for (SItem& item : group.items) {
            // The huge height lets the text wrap freely, so only the width limits it.
            const QRect text = fm.boundingRect(QRect(0, 0, textWidth, 1 << 20), kTextFlags, item.caption);
            // A single word longer than the line can make the bounding rect wider than
            // `textWidth`, so the width is clamped.
            item.rect = QRect(margin + indent, y, std::min(text.width(), textWidth), text.height());
            y += text.height() + fh / 3;
        }
        y += fh / 2;
        group.rect = QRect(margin, top, width, y - top);
        y += gap;
    }
    // The last group's trailing gap is taken back and a bottom margin added; with no groups the
    // result is 2 × margin.
    return y - (groups.empty() ? 0 : gap) + margin;
}

void CTaskPanel::Relayout()
{
    m_contentHeight = LayOut(m_groups, viewport()->width());
    const int fh = Metrics().fh;
    QScrollBar* bar = verticalScrollBar();
    // The range is 0 when the content fits in the viewport.
    bar->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(fh);
    viewport()->update();
}

void CTaskPanel::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

void CTaskPanel::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        Relayout();
}

// The offset is read from the bar at paint time, so repainting is enough and the deltas are not
// needed.
void CTaskPanel::scrollContentsBy(int, int)
{
    viewport()->update();
}

void CTaskPanel::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    // The gradient spans the viewport, not the content, so the background does not scroll.
    QLinearGradient background(0, 0, 0, viewport()->height());
    background.setColorAt(0, kPanelTop);
    background.setColorAt(1, kPanelBottom);
    p.fillRect(viewport()->rect(), background);

    p.translate(Offset());
    QFont bold = font();
    bold.setBold(true);
    const int fh = fontMetrics().height();
    for (const SGroup& group : m_groups) {
        // The group: a white card with a soft header band.
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath card;
        // The half-pixel inset makes the 1 px antialiased border fall on whole pixels.
        const QRectF box = QRectF(group.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        card.addRoundedRect(box, 4, 4);
        p.fillPath(card, kGroupBody);
        p.save();
        // Clipped to the card so that the header band keeps the rounded top corners.
        p.setClipPath(card);
        QLinearGradient header(0, group.captionRect.top(), 0, group.captionRect.bottom());
        header.setColorAt(0, kCaptionTop);
        header.setColorAt(1, kCaptionBottom);
        p.fillRect(group.captionRect, header);
        p.restore();
        p.setPen(kGroupBorder);
        p.drawPath(card);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(kCaptionRule);
        p.drawLine(group.captionRect.left() + 1, group.captionRect.bottom(), group.captionRect.right() - 1,
                   group.captionRect.bottom());

        p.setFont(bold);
        p.setPen(kCaptionText);
        p.drawText(group.captionRect.adjusted(fh * 3 / 4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   group.caption);

        for (const SItem& item : group.items) {
            const bool hover = item.id == m_hover;
            // The mark shows only when it was set from the keyboard and the panel has focus.
            if (item.id == m_focused && m_showFocusMark && hasFocus()) {
                p.setRenderHint(QPainter::Antialiasing, true);
                QPainterPath mark;
                mark.addRoundedRect(QRectF(HitRect(item.rect)).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
                p.fillPath(mark, kFocusFill);
                p.setPen(kFocusBorder);
                p.drawPath(mark);
                p.setRenderHint(QPainter::Antialiasing, false);
            }
            QFont link = font();
            link.setUnderline(hover);
            p.setFont(link);
            // A pressed item keeps the hover colour even after the mouse leaves it.
            p.setPen(hover || item.id == m_pressed ? kLinkHover : kLink);
            p.drawText(item.rect.adjusted(0, 0, 1, 0), kTextFlags, item.caption);
        }
    }
}

const CTaskPanel::SItem* CTaskPanel::Find(int id) const
{
    for (const SGroup& group : m_groups)
        for (const SItem& item : group.items)
            if (item.id == id)
                return &item;
    return nullptr;
}

int CTaskPanel::ItemCount() const
{
    int n = 0;
    for (const SGroup& group : m_groups)
        n += int(group.items.size());
    return n;
}

int CTaskPanel::IndexOf(int id) const
{
    int index = 0;
    for (const SGroup& group : m_groups)
        for (const SItem& item : group.items) {
            if (item.id == id)
                return index;
            ++index;
        }
    return -1;
}

int CTaskPanel::IdAt(int index) const
{
    // Walks the groups, taking each group's size off the index; index 3 over groups of 2 and 4
    // items gives the second item of the second group.
    for (const SGroup& group : m_groups) {
        if (index < int(group.items.size()))
            return group.items[std::size_t(index)].id;
        index -= int(group.items.size());
    }
    return -1;
}

int CTaskPanel::ItemAt(QPoint viewportPos) const
{
    const QPoint pos = viewportPos - Offset();
    for (const SGroup& group : m_groups)
        for (const SItem& item : group.items)
            if (HitRect(item.rect).contains(pos))
                return item.id;
    return -1;
}

void CTaskPanel::MoveFocusTo(int index)
{
    // Clamped, so moving past either end stays on the first or the last item.
    const int id = IdAt(std::clamp(index, 0, ItemCount() - 1));
    if (id >= 0)
        SetFocusedItem(id, true);
}

void CTaskPanel::EnsureVisible(int id)
{
    const SItem* item = Find(id);
    if (!item)
        return;
    QScrollBar* bar = verticalScrollBar();
    const QRect r = HitRect(item->rect);
    // `value()` is the content y at the viewport top, so the comparison is made in content
    // coordinates, with 4 px of room kept beyond the hit rect.
    if (r.top() < bar->value())
        bar->setValue(r.top() - 4);
    else if (r.bottom() > bar->value() + viewport()->height())
        bar->setValue(r.bottom() - viewport()->height() + 4);
}

void CTaskPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A press on empty space sets -1 and leaves the focus where it was.
    m_pressed = ItemAt(event->position().toPoint());
    if (m_pressed >= 0) {
        m_focused = m_pressed;
        m_showFocusMark = false;  // the mouse hides the keyboard's mark
    }
    viewport()->update();
}

void CTaskPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const int pressed = m_pressed;
    m_pressed = -1;
    viewport()->update();
    // A release away from the pressed item emits nothing, so dragging off an item cancels the
    // click.
    if (pressed >= 0 && ItemAt(event->position().toPoint()) == pressed)
        emit ItemClicked(pressed);
}

void CTaskPanel::mouseMoveEvent(QMouseEvent* event)
{
    const int hover = ItemAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        viewport()->setCursor(hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
}

void CTaskPanel::leaveEvent(QEvent* event)
{
    QAbstractScrollArea::leaveEvent(event);
    m_hover = -1;
    viewport()->unsetCursor();
    viewport()->update();
}

void CTaskPanel::keyPressEvent(QKeyEvent* event)
{
    // With nothing focused, the index is -1: Down goes to item 0, and Up asks for -2, which is
    // clamped to 0.
    const int index = IndexOf(m_focused);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        MoveFocusTo(index - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        MoveFocusTo(index + 1);
        break;
    case Qt::Key_Home:
        MoveFocusTo(0);
        break;
    case Qt::Key_End:
        MoveFocusTo(ItemCount() - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_focused >= 0)
            emit ItemClicked(m_focused);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CTaskPanel::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Entering by Tab focuses the first item, and by Backtab the last one.
    if (event->reason() == Qt::TabFocusReason)
        MoveFocusTo(0);
    else if (event->reason() == Qt::BacktabFocusReason)
        MoveFocusTo(ItemCount() - 1);
    viewport()->update();
}

void CTaskPanel::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

bool CTaskPanel::focusNextPrevChild(bool next)
{
    // With `m_tabItems` set, Tab steps through the items and leaves the panel only past either
    // end.
    if (m_tabItems && hasFocus()) {
        const int target = IndexOf(m_focused) + (next ? 1 : -1);
        if (target >= 0 && target < ItemCount()) {
            MoveFocusTo(target);
            return true;
        }
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}
