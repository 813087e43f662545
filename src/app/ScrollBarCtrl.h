#pragma once
// A view's own vertical scroll bar, as a classic window has one: the owner sets a range,
// a page and a position, and the bar reports what the user did as scroll codes; the bar's
// thumb moves only when its owner sets new information. It shows while the page is not
// larger than the range and hides otherwise, which gives the view back its width.

#include <QScrollBar>

namespace XR2 {

// What the owner sets and reads. The thumb's position runs from min to max - page + 1.
struct SScrollInfo {
    int min = 0;
    int max = 100;  // a new window's bar: range 0 to 100, no page
    int page = 0;
    int pos = 0;
    friend bool operator==(const SScrollInfo&, const SScrollInfo&) = default;
};

// The window's rule for information it is given: the page is cut to the range, the
// position to where the thumb can go.
SScrollInfo NormalizedScrollInfo(const SScrollInfo& info);

// The scroll codes of a vertical bar.
enum class EScrollCode {
    LineUp = 0,
    LineDown = 1,
    PageUp = 2,
    PageDown = 3,
    ThumbPosition = 4,
    ThumbTrack = 5,
    Top = 6,
    Bottom = 7,
    EndScroll = 8,
};

class CScrollBarCtrl : public QScrollBar {
    Q_OBJECT

public:
    explicit CScrollBarCtrl(QWidget* parent);

    const SScrollInfo& Info() const { return m_info; }
    // Stores the information as the window would (NormalizedScrollInfo) and redraws the bar.
    // Returns true when the bar was shown or hidden by it, which changes the owner's client
    // area.
    bool SetInfo(const SScrollInfo& info);
    bool IsShowing() const { return m_showing; }

signals:
    // A user action on the bar; position is the thumb's for the thumb codes, else 0. When
    // the owner's handler returns, the thumb is put back where the information says.
    void Scrolled(XR2::EScrollCode code, int position);

protected:
    // The wheel over the bar belongs to the owner, as on a window whose bar is its own.
    void wheelEvent(QWheelEvent* event) override;

private:
    void OnAction(int action);
    void ShowInfo();

    SScrollInfo m_info;
    bool m_showing = true;
};

}  // namespace XR2
