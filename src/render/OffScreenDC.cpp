/*
 * Builds the back buffer: a memory surface of the rectangle's size, with its origin at the
 * rectangle's corner, or none when printing.
 */
#include "render/OffScreenDC.h"

namespace XR2 {

COffScreenDC::COffScreenDC(IDrawingSurface& target, const SRect& rect)
    : m_target(&target), m_rect(rect), m_memory(!target.IsPrinting())
{
    if (!m_memory)
        return;
    m_bitmap = target.CreateCompatibleSurface(rect.Width(), rect.Height());
    m_bitmap->SetWindowOrg(rect.left, rect.top);
}

}  // namespace XR2
