#pragma once
// How the views are shown: the zoom steps of the sample view and the face of both views
// kept in the profile.

#include <QString>

namespace Zoom {
// Zoom In from the mechanical notes enters the default presentation at kOnEntering; each
// further step multiplies by kStep (Zoom Out divides), kept within [kMin, kMax].
constexpr double kStep = 1.25;
constexpr double kMin = 0.015625;
constexpr double kMax = 1.0;
constexpr double kOnEntering = 0.125;
}  // namespace Zoom

// The face the font dialog and start-up give both views: profile section "Vantor", entry
// "Font", "Courier New" when absent. A face longer than a font description holds (31
// characters) is cut to 31, as the profile may have been edited by hand.
QString ProfileFontFace();
void StoreProfileFontFace(const QString& face);
QString CutFaceName(const QString& face);
