/*
 * Paints a one-colour frame of kFocusFrameWidth pixels inside the page rectangle, only while the
 * view has focus.
 */
#include "app/FocusFrame.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

void DrawFocusFrame(QWidget& view, const QRect& page)
{
    // Drawing is skipped for a page too small to hold both edges: with width 1, the page must be
    // at least 3 pixels each way.
    if (!view.hasFocus() || page.width() <= 2 * kFocusFrameWidth || page.height() <= 2 * kFocusFrameWidth)
        return;
    QPainter painter(&view);
    const QColor colour = view.palette().color(QPalette::Active, QPalette::Highlight);
    const int w = kFocusFrameWidth;
    painter.fillRect(QRect(page.left(), page.top(), page.width(), w), colour);
    // QRect::bottom() is top + height - 1, so the +1 puts the strip on the last w rows. The side
    // strips run from top + w over height - 2w, so no corner is painted twice.
    painter.fillRect(QRect(page.left(), page.bottom() - w + 1, page.width(), w), colour);
    painter.fillRect(QRect(page.left(), page.top() + w, w, page.height() - 2 * w), colour);
    painter.fillRect(QRect(page.right() - w + 1, page.top() + w, w, page.height() - 2 * w), colour);
}
