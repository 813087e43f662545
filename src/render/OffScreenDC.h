#pragma once
// A back buffer the size of a window's client area: a view composes a whole page on it and
// copies it to the screen in one block, so a repaint does not flicker. On a printer there
// is nothing to buffer and the surface draws straight into the printer's context.

#include "render/DrawingSurface.h"

#include <memory>

namespace XR2 {

class COffScreenDC {
public:
    // rect: the area covered, in the target's device pixels.
    COffScreenDC(IDrawingSurface& target, const SRect& rect);
    COffScreenDC(const COffScreenDC&) = delete;
    COffScreenDC& operator=(const COffScreenDC&) = delete;

    // Where to draw: the memory surface, or the target itself when printing. A memory
    // surface starts with the text mapping and its window origin at the rectangle's
    // top-left corner, so that logical (left, top) is its first pixel.
    IDrawingSurface& Dc() { return m_bitmap ? *m_bitmap : *m_target; }
    IDrawingSurface& Target() const { return *m_target; }
    const SRect& Rect() const { return m_rect; }
    bool IsMemory() const { return m_memory; }

private:
    std::unique_ptr<IDrawingSurface> m_bitmap;  // the memory surface; none when printing
    IDrawingSurface* m_target;
    SRect m_rect;
    bool m_memory;
};

}  // namespace XR2
