/*
 * Reads and writes the views' font face in the profile "Vantor" section, passing every face
 * through XR2::TruncateFaceName both when it is loaded and when it is stored.
 */
#include "app/ViewSettings.h"

#include "app/Messages.h"
#include "render/DrawingSurface.h"

namespace {
const QString kSection = QStringLiteral("Vantor");
const QString kFontEntry = QStringLiteral("Font");
}  // namespace

QString CutFaceName(const QString& face)
{
    return QString::fromStdString(XR2::TruncateFaceName(face.toStdString()));
}

QString ProfileFontFace()
{
    // When the entry is absent, "Courier New" is the face used.
    return CutFaceName(GetProfileString(kSection, kFontEntry, QStringLiteral("Courier New")));
}

void StoreProfileFontFace(const QString& face)
{
    WriteProfileString(kSection, kFontEntry, CutFaceName(face));
}
