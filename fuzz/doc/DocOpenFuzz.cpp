// Opening a key-sample file of any bytes (header, chunk directory, stored index and settings
// history, settings and layout chunks), then its rows, stroke spans and the strokes a
// companion would get. Opening a second time must give the same index and rows, and, nothing
// having changed, must leave the saved file as it is.

#include "DocFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace XR2;
    using namespace XR2::fuzz;
    CMemoryFileSystem fs;
    fs.MakeFolder("/data");
    fs.PutFile(kPath, std::vector<std::uint8_t>(data, data + size));

    std::vector<SIndexEntry> firstIndex;
    SRowDigest firstRows;
    {
        CXR2Doc doc(fs, &MakeStreamer);
        if (!doc.OpenExisting(kPath)) return 0;
        CheckIndex(doc);
        firstIndex = doc.GetIndex();
        firstRows = ReadEveryRow(doc);
        WalkStrokes(doc);
        doc.GetLayoutRecord();
        doc.GetSettingsAt(kNoTime - 1);
        doc.Close();
    }
    const std::vector<std::uint8_t> saved = fs.Content(kPath).value_or(std::vector<std::uint8_t>{});
    {
        CXR2Doc doc(fs, &MakeStreamer);
        Require(doc.OpenExisting(kPath));
        Require(doc.GetIndex() == firstIndex);
        Require(ReadEveryRow(doc) == firstRows);
        doc.Close();
    }
    Require(fs.Content(kPath) == saved);
    return 0;
}
