#include "app/ScrollBarCtrl.h"

#include <QWheelEvent>

#include <algorithm>

namespace XR2 {

namespace {

// The last position of the thumb: the range less one page (a page of 0 counts as 1).
int LastThumbPosition(const SScrollInfo& info)
{
    return info.max - std::max(info.page - 1, 0);
}

}  // namespace

SScrollInfo NormalizedScrollInfo(const SScrollInfo& info)
{
    SScrollInfo out = info;
    if (out.max < out.min)
        out.max = out.min;
    out.page = std::clamp(out.page, 0, out.max - out.min + 1);
    out.pos = std::clamp(out.pos, out.min, std::max(out.min, LastThumbPosition(out)));
    return out;
}

CScrollBarCtrl::CScrollBarCtrl(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractSlider::actionTriggered, this, &CScrollBarCtrl::OnAction);
    ShowInfo();
}

bool CScrollBarCtrl::SetInfo(const SScrollInfo& info)
{
    m_info = NormalizedScrollInfo(info);
    const bool wasShowing = m_showing;
    // Nothing to scroll (the thumb would have no room): the bar goes away.
    m_showing = LastThumbPosition(m_info) > m_info.min;
    ShowInfo();
    if (m_showing != wasShowing)
        setVisible(m_showing);
    return m_showing != wasShowing;
}

void CScrollBarCtrl::ShowInfo()
{
    setRange(m_info.min, std::max(m_info.min, LastThumbPosition(m_info)));
    setPageStep(m_info.page);
    setSingleStep(1);
    setValue(m_info.pos);
}

void CScrollBarCtrl::OnAction(int action)
{
    const int tracked = sliderPosition();
    switch (action) {
    case SliderSingleStepSub: emit Scrolled(EScrollCode::LineUp, 0); break;
    case SliderSingleStepAdd: emit Scrolled(EScrollCode::LineDown, 0); break;
    case SliderPageStepSub: emit Scrolled(EScrollCode::PageUp, 0); break;
    case SliderPageStepAdd: emit Scrolled(EScrollCode::PageDown, 0); break;
    case SliderToMinimum: emit Scrolled(EScrollCode::Top, 0); break;
    case SliderToMaximum: emit Scrolled(EScrollCode::Bottom, 0); break;
    case SliderMove:
        emit Scrolled(isSliderDown() ? EScrollCode::ThumbTrack : EScrollCode::ThumbPosition, tracked);
        break;
    default: return;
    }
    // The slider applies its own step when this returns; the owner's information wins.
    setSliderPosition(m_info.pos);
}

void CScrollBarCtrl::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

}  // namespace XR2
