#include "xr2/session/OpenSequence.h"

#include "xr2/doc/ByteOrder.h"

#include <algorithm>
#include <cstdio>

namespace XR2 {

namespace {

constexpr std::uint32_t kStrokeTimeEntrySize = 12;

void SetReason(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
}

bool HasIndex(CXR2Doc& doc)
{
    auto lock = doc.Lock();
    return doc.IsOpen() && !doc.GetIndex().empty();
}

// The length of the stroke time table; 0 when there is none.
std::uint32_t StrokeTimesLength(CXR2Doc& doc)
{
    auto lock = doc.Lock();
    const CXR2Doc::SChunk* chunk = doc.FindChunk(ChunkTag::strokeTimes);
    return chunk ? chunk->length : 0;
}

std::string Format(const char* format, const std::string& path)
{
    const int size = std::snprintf(nullptr, 0, format, path.c_str());
    std::string text(std::size_t(std::max(size, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, path.c_str());
    text.pop_back();
    return text;
}

}  // namespace

bool CreateStenoCompanion(CXR2Doc& doc, CStenoFile& stenoFile, const std::string& path,
                          const std::vector<SStenoTime>* strokes, std::string* reason)
{
    if (stenoFile.IsOpen())
        stenoFile.CloseStenoFile();
    // Beside a recording that is only read, the companion is kept in memory: nothing is
    // written where the recording lies, nor anywhere else.
    const bool inMemory = doc.IsReadOnly();
    if (inMemory ? !stenoFile.CreateInMemory(path, doc.GetLayoutRecord(), CStenoFile::kFormatValue)
                 : !stenoFile.CreateStenoFile(path, doc.GetLayoutRecord(), CStenoFile::kFormatValue)) {
        SetReason(reason, stenoFile.LastError());
        return false;
    }
    if (!HasIndex(doc) || !strokes)
        return true;
    std::vector<SStenoTime>& records = stenoFile.Records();
    records.insert(records.end(), strokes->begin(), strokes->end());
    if (!inMemory && !stenoFile.SaveStenoFile()) {
        // The strokes can be computed again at the next open; a companion left empty on
        // disk is then made afresh.
        SetReason(reason, stenoFile.LastError());
        stenoFile.CloseStenoFile();
        return false;
    }
    return true;
}

bool TakeStrokeTimes(CXR2Doc& doc, CStenoFile& stenoFile)
{
    auto lock = doc.Lock();
    const std::uint32_t length = StrokeTimesLength(doc);
    if (length % kStrokeTimeEntrySize != 0)
        return false;
    stenoFile.SetKeepFileTimes(true);

    // Only the entries that have a stroke to compare with are read: the table's length is
    // the file's word, the strokes are already in memory.
    std::vector<SStenoTime>& strokes = stenoFile.Records();
    const std::size_t entries = std::min<std::size_t>(length / kStrokeTimeEntrySize, strokes.size());
    std::vector<std::uint8_t> table(entries * kStrokeTimeEntrySize);
    if (entries > 0 && !doc.ReadChunk(ChunkTag::strokeTimes, table.data(), std::uint32_t(table.size())))
        return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = &table[i * kStrokeTimeEntrySize];
        if (strokes[i].stroke != LoadLE32(entry))
            return false;
        strokes[i].time = LoadLE32(entry + 8);
    }
    return true;
}

bool StopSession(CXR2Doc& doc, CStenoFile& stenoFile, std::string* reason)
{
    if (!stenoFile.IsOpen())
        return true;
    // A stroke file opened read-only (or kept in memory) has nothing to write.
    if (!stenoFile.IsReadOnly() && !stenoFile.SaveStenoFile()) {
        SetReason(reason, stenoFile.LastError());
        return false;
    }
    stenoFile.CloseStenoFile();
    doc.Close();
    return true;
}

std::string OpenFailureMessage(const SOpenResult& result)
{
    const char* format = nullptr;
    switch (result.outcome) {
    case EOpenOutcome::opened:
    case EOpenOutcome::cancelled: return {};
    case EOpenOutcome::notSaved: format = "Unable to save file %s."; break;
    case EOpenOutcome::unableToOpen:
    case EOpenOutcome::companionUnusable: format = "Unable to open file %s."; break;
    case EOpenOutcome::unableToCreate: format = "Unable to create file %s."; break;
    }
    const std::string sentence = Format(format, result.failedPath);
    return result.reason.empty() ? sentence : sentence + " (" + result.reason + ")";
}

SOpenResult OpenFile(CXR2Doc& doc, CStenoFile& stenoFile, const std::string& path,
                     const StrokeComputation& computeStrokes, const std::function<void()>& documentOpened)
{
    SOpenResult result;
    const auto fail = [&result](EOpenOutcome outcome, const std::string& file) {
        result.outcome = outcome;
        result.failedPath = file;
        return result;
    };
    if (!StopSession(doc, stenoFile, &result.reason))
        return fail(EOpenOutcome::notSaved, stenoFile.Path());
    result.companionPath = StenoCompanionName(path);

    // Under the document's lock from closing the old file to telling the listeners. A file that
    // cannot be opened for writing (no permission, a read-only folder or medium, in use by
    // another program, no room for the working copy) is opened to be read: what can be read
    // is shown. Why that fails too is the reason given.
    if (!doc.OpenExisting(path, &result.reason)) {
        if (doc.GetOpenError() == 0 || !doc.OpenReadOnly(path, &result.reason))
            return fail(EOpenOutcome::unableToOpen, path);
        result.reason.clear();
    }
    result.readOnly = doc.IsReadOnly();
    result.damaged = doc.IsDamaged();
    result.damagedAfter = doc.GetDamagedAfter();
    if (documentOpened)
        documentOpened();

    if (stenoFile.IsOpen())
        stenoFile.CloseStenoFile();
    // Beside a read-only recording the companion is only read. Otherwise it is opened for
    // writing, and one that can only be read (no permission, in use) is used as it is.
    const std::string& companion = result.companionPath;
    const bool companionOpened = result.readOnly ? stenoFile.OpenStenoFileReadOnly(companion)
                                                 : stenoFile.OpenStenoFile(companion) ||
                                                       stenoFile.OpenStenoFileReadOnly(companion);
    if (!companionOpened) {
        // Made afresh only when missing or damaged: one that cannot be used as it is (too many
        // strokes, not a file) would be destroyed.
        const CStenoFile::EOpenFailure failure = stenoFile.LastOpenFailure();
        if (failure == CStenoFile::EOpenFailure::unusable) {
            result.reason = stenoFile.LastError() + "; it was left as it is";
            return fail(EOpenOutcome::companionUnusable, companion);
        }
        const std::string damage = failure == CStenoFile::EOpenFailure::damaged ? stenoFile.LastError() : std::string();
        // The strokes first: a cancelled computation leaves the companion as it was.
        std::optional<std::vector<SStenoTime>> strokes;
        if (HasIndex(doc) && computeStrokes) {
            strokes = computeStrokes(doc);
            if (!strokes) {
                doc.Close();
                result.outcome = EOpenOutcome::cancelled;
                return result;
            }
        }
        if (failure == CStenoFile::EOpenFailure::damaged) {
            result.companionReplaced = true;
            result.replacedBecause = damage;
        }
        if (!CreateStenoCompanion(doc, stenoFile, companion, strokes ? &*strokes : nullptr, &result.reason))
            return fail(EOpenOutcome::unableToCreate, companion);
        result.companionCreated = true;
    } else if (HasIndex(doc) && StrokeTimesLength(doc) != 0) {
        result.strokeTimesFound = true;
        result.strokeTimesTaken = TakeStrokeTimes(doc, stenoFile);
    }
    return result;
}

}  // namespace XR2
