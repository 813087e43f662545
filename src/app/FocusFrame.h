#pragma once
// The keyboard focus cue of the views: a thin frame in the palette's highlight colour along the
// edge of the page, drawn over the shown page while the view has the focus. The page keeps its
// own colours everywhere else, and the scroll bar beside it is left alone.

#include <QRect>

class QWidget;

// Call at the end of the view's paint event, after the page was shown.
void DrawFocusFrame(QWidget& view, const QRect& page);

// The frame's width in pixels: one, like the focus frames of Qt's own widgets, so that it
// stays clear of text that starts a pixel inside the page.
constexpr int kFocusFrameWidth = 1;
