#pragma once
// Finding the strokes of a whole recording for a new steno companion, with the window alive:
// the detector runs on a worker thread while the window thread shows a progress dialog with
// Cancel and goes on handling its events (painting, the counts of the sample view).

#include "steno/StenoTypes.h"

#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace XR2 {
class CXR2Doc;
}

// The strokes of the document's recording; no value when the user pressed Cancel. The
// dialog, modal to `parent`, shows once the work has taken longer than a moment.
std::optional<std::vector<XR2::SStenoTime>> FindStrokesWithProgress(QWidget* parent, XR2::CXR2Doc& doc);

// The dialog's text and its shortest delay before it shows.
extern const char* const kFindingStrokesText;
constexpr int kFindingStrokesDelayMs = 300;
