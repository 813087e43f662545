#pragma once
// The steno view: lists the strokes of the open stroke file one per line, each with its time
// and, in fixed columns, the characters of its pressed keys. The user moves a current stroke
// and selects a range with the keys and the mouse; the view tells the sample view which
// span of time is selected, and follows what the sample view selects (ISync).
//
// Everything is drawn through the drawing surface: the page is composed on a back buffer
// (COffScreenDC) made over the view's own surface at every resize, and copied to the
// window in one block. The view's own surface is the widget's (Qt) or, for tests, any
// surface handed to the constructor.

#include "app/ScrollBarCtrl.h"
#include "render/DrawingSurface.h"
#include "render/OffScreenDC.h"
#include "render/Sync.h"
#include "steno/StenoTypes.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace XR2 {

class CStenoFile;

class CStenoDisplayCtrl : public QWidget, public ISync {
    Q_OBJECT

public:
    // Colours of the page.
    static constexpr COLORREF kPageColour = 0xE0E0E0;
    static constexpr COLORREF kSelectionColour = 0x000000;
    static constexpr COLORREF kDetachedColour = 0x000000;
    static constexpr COLORREF kTimeColour = 0x208020;
    static constexpr COLORREF kKeyColour = 0x000000;
    static constexpr COLORREF kSelectedKeyColour = 0x00FF00;
    // Characters of a formatted time; its columns come first, then one empty column.
    static constexpr int kTimeChars = 11;
    static constexpr int kDetachedFontHeight = -200;

    explicit CStenoDisplayCtrl(QWidget* parent = nullptr);
    // classDc: the surface the view paints on and converts mouse positions with (its
    // mapping stays from one paint to the next); the widget's own when null.
    CStenoDisplayCtrl(std::unique_ptr<IDrawingSurface> classDc, QWidget* parent);
    ~CStenoDisplayCtrl() override;

    void SetPartner(ISync* partner) { m_partner = partner; }
    ISync* Partner() const { return m_partner; }

    // Shows a stroke file (not owned; null detaches). Reads its layout, remakes the font
    // and, with a file, starts again at the top. Always true.
    bool Attach(const CStenoFile* source);
    const CStenoFile* Source() const { return m_source; }

    void SetFontFace(const QString& face);
    const QString& FontFace() const { return m_fontFace; }

    // Selects one stroke, centres the page on it and tells the partner.
    void GoToStroke(int index);
    // Centres the page on the last stroke; the selection stays.
    void ShowLastStroke();
    // Range 0 to the stroke count, position the centre, page the lines per page (a smaller
    // page when the page shows nearly everything).
    void UpdateScrollBar();
    void ScrollBy(int k);

    // The partner's selection: selects the strokes between the two times; never calls back.
    void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) override;

    // The moving end of the selection, the current stroke that Find continues after.
    int CurrentIndex() const { return m_currentIndex; }
    int AnchorIndex() const { return m_anchorIndex; }
    int CentreIndex() const { return m_centreIndex; }
    int FirstVisibleIndex() const { return m_firstVisibleIndex; }
    int LinesPerPage() const { return m_linesPerPage; }
    int LineHeight() const { return m_lineHeight; }
    int FontHeight() const { return m_fontHeight; }
    const std::vector<SStenoTime>& VisibleStrokes() const { return m_visibleStrokes; }
    int NumberBarIndex() const { return m_numberBarIndex; }
    int KeyCount() const { return m_keyCount; }
    int TimeChars() const { return m_timeChars; }
    const CScrollBarCtrl& ScrollBar() const { return *m_scrollBar; }
    CScrollBarCtrl& ScrollBar() { return *m_scrollBar; }
    // The back buffer; null before the first resize.
    COffScreenDC* OffScreen() const { return m_offScreen.get(); }
    // The area the page covers, in device pixels: the widget less a showing scroll bar.
    QRect ClientRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Paint(IDrawingSurface& dc);
    void OnSize();
    void OnVScroll(EScrollCode code, int position);
    void RecreateFont();
    void Repaint();
    void NotifyPartner();
    // Centres the page on the stroke, updates the bar and repaints.
    void CentreOn(int centre);
    int Count() const;
    // The stroke under a point of the window, or -1 when no stroke is drawn there.
    int StrokeAt(const QPoint& devicePoint);
    // Places the scroll bar and remakes the back buffer for the new client area.
    void LayOut();

    std::unique_ptr<IDrawingSurface> m_classDc;  // lives longer than the back buffer over it

    ISync* m_partner = nullptr;
    const CStenoFile* m_source = nullptr;
    QString m_fontFace = QStringLiteral("Courier New");
    FontId m_font = kStockFont;  // made on the back buffer; the stock font while none
    int m_fontHeight = 0;
    int m_centreIndex = 0;
    int m_anchorIndex = 0;
    int m_currentIndex = 0;
    int m_firstVisibleIndex = 0;
    int m_linesPerPage = 0;
    int m_lineHeight = 0;
    std::vector<SStenoTime> m_visibleStrokes;
    std::unique_ptr<COffScreenDC> m_offScreen;
    std::array<char16_t, 32> m_letterLabels{};
    std::array<char16_t, 32> m_numberLabels{};
    int m_numberBarIndex = 0;
    int m_keyCount = 0;
    int m_timeChars = 0;

    CScrollBarCtrl* m_scrollBar;  // a child window, owned by the widget
    bool m_painting = false;
};

}  // namespace XR2
