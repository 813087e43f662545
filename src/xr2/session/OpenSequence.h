#pragma once
// Opening a recording without a window: the key-sample file becomes the document, and its
// steno companion (same name, ".ovstn") is opened, or created and filled with the strokes
// computed from the samples when it is missing or damaged; a stroke time table stored in the
// key-sample file (chunk 4096) then gives the strokes their times. The viewer runs this
// between stopping a realtime session and attaching its views; vantor-cli runs it as it is.
//
// Failures come back as results, never as exceptions of our own; exceptions of the paged
// store pass through, as everywhere in the document.

#include "xr2/doc/XR2Doc.h"
#include "xr2/files/StenoFile.h"
#include "xr2/session/SampleStrokes.h"

#include <functional>
#include <string>

namespace XR2 {

// StenoCompanionName (xr2/files/StenoFile.h) names the companion of a key-sample file.

// Creates the companion at path with the document's key layout (the default when it has
// none) and, when the document is open with a time index and strokes are given, fills it with
// them and saves it. False with why when the file cannot be created or its strokes cannot be
// written; the stroke file is then closed.
bool CreateStenoCompanion(CXR2Doc& doc, CStenoFile& stenoFile, const std::string& path,
                          const std::vector<SStenoTime>* strokes, std::string* reason = nullptr);

// Replaces the strokes' times by those of the document's stroke time table (12-byte entries:
// stroke bits, unused, time), entry by entry while the keys agree. Sets the stroke file's
// keep-file-times flag, so its file keeps its own times. False when the table's length is
// not a whole number of entries (nothing changed), it cannot be read, or an entry's keys
// differ from its stroke's (the times before it stay replaced).
bool TakeStrokeTimes(CXR2Doc& doc, CStenoFile& stenoFile);

// The document's part of ending a session: saves and closes an open stroke file, then closes
// the document. A stroke file that cannot be saved is not closed, and neither is the
// document, so that no stroke is lost: false with why.
bool StopSession(CXR2Doc& doc, CStenoFile& stenoFile, std::string* reason = nullptr);

enum class EOpenOutcome {
    opened,
    notSaved,           // the previous stroke file could not be saved; nothing was changed
    unableToOpen,       // the key-sample file cannot be opened or its header is refused
    unableToCreate,     // the document is open, but its companion cannot be created
    companionUnusable,  // the document is open; its companion exists but cannot be opened (too
                        // many strokes, in use, no permission): it is left as it is
    cancelled,          // the user cancelled finding the strokes of a new companion: nothing
                        // is open, and no companion was made or changed
};

struct SOpenResult {
    EOpenOutcome outcome = EOpenOutcome::opened;
    std::string failedPath;     // the file a failure is about
    std::string reason;         // why, in words
    std::string companionPath;
    bool companionCreated = false;  // missing or damaged, and made afresh (in memory only
                                    // beside a read-only recording)
    bool readOnly = false;          // the key-sample file could only be opened for reading
    bool damaged = false;           // its sample stream is damaged (see CXR2Doc::IsDamaged)
    std::uint32_t damagedAfter = kNoTime;
    bool companionReplaced = false;  // ... it was damaged: replacedBecause says how
    std::string replacedBecause;
    bool strokeTimesFound = false;  // the document holds a stroke time table
    bool strokeTimesTaken = false;  // ... and it matched every stroke it had an entry for
    bool Opened() const { return outcome == EOpenOutcome::opened; }
};

// The message a user sees for a failed open: "Unable to open file %s." (the key-sample file,
// or a companion that cannot be used), "Unable to create file %s." or "Unable to save file
// %s." with the path, and the reason in brackets after it; empty for an open that succeeded
// or was cancelled.
std::string OpenFailureMessage(const SOpenResult& result);

// Ends the current session (StopSession), then opens the key-sample file at path (created
// empty when missing; opened read-only when it cannot be opened for writing) with its time
// index, tells the document's listeners, calls
// documentOpened (the viewer attaches its sample view there), and opens, creates or
// reconciles the companion. A companion is made afresh only when it is missing or damaged;
// one that exists but cannot be opened is never replaced. The strokes of a new companion are
// computed before its file is made, so that a cancelled computation leaves none behind.
SOpenResult OpenFile(CXR2Doc& doc, CStenoFile& stenoFile, const std::string& path,
                     const StrokeComputation& computeStrokes, const std::function<void()>& documentOpened = {});

}  // namespace XR2
