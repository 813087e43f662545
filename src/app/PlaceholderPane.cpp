/*
 * Gives the placeholder its background colour and keyboard focus, and records the last Sync call
 * it received.
 */
#include "app/PlaceholderPane.h"

#include <QPalette>

CPlaceholderPane::CPlaceholderPane(const QColor& background, QWidget* parent) : QWidget(parent)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

void CPlaceholderPane::Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys)
{
    // Each call overwrites the previous record, so only the latest arguments can be read back.
    m_lastSync = SSyncCall{firstTime, lastTime, firstKeys};
}
