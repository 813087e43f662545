#pragma once
// Sizes given in dialog units (a quarter of the dialog font's average character width, an
// eighth of its height), so that the small dialogs keep their proportions in any font.

#include <QFontMetrics>
#include <QWidget>

inline int DialogUnitsX(const QWidget& dialog, int units)
{
    return units * dialog.fontMetrics().averageCharWidth() / 4;
}

inline int DialogUnitsY(const QWidget& dialog, int units)
{
    return units * dialog.fontMetrics().height() / 8;
}

// A dialog's frame: a caption with a close button, neither minimised nor maximised.
constexpr Qt::WindowFlags kDialogFrame =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
