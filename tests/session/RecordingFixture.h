#pragma once
// Small synthetic recordings in a private folder, for the tests of opening recordings (the
// window-free sequence and the viewer).

#include "files/StenoFileFixture.h"
#include "sim/KeySignalModel.h"
#include "sim/RecordingWriter.h"
#include "steno/StenoTypes.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/files/FileOps.h"
#include "xr2/files/StenoFile.h"

#include <cerrno>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace XR2::testing_session {

using testing_files::Bytes;
using testing_files::ReadBytes;
using testing_files::WriteBytes;

// About half a minute: the quiet lead-in the detector learns its rest positions in, then
// `words` strokes at 180 (or the given) words a minute.
inline std::vector<sim::SynthStroke> WriteSmallRecording(const std::string& path, std::size_t words = 30,
                                                         std::uint64_t seed = 5, double wordsPerMinute = 180)
{
    sim::SynthOptions options;
    options.strokes = sim::RandomWords(words, seed);
    options.wordsPerMinute = wordsPerMinute;
    options.seed = seed;
    options.startTime = 10 * 360000;
    sim::CKeySignalModel model(options);
    sim::WriteRecording(model, path);
    return model.IntendedStrokes();
}

inline std::vector<sim::SynthStroke> AsSynth(const std::vector<SStenoTime>& strokes)
{
    std::vector<sim::SynthStroke> out;
    for (const SStenoTime& s : strokes)
        out.push_back({s.stroke, s.time});
    return out;
}

// The strokes of a steno file on disk; fails the test when it does not open.
inline std::vector<SStenoTime> StrokesOnDisk(const std::string& path)
{
    CStenoFile file;
    EXPECT_TRUE(file.OpenStenoFileReadOnly(path)) << path << ": " << file.LastError();
    return file.Records();
}

// Every write of a save fails as on a full disk.
class CFullDisk final : public IFileOps {
public:
    ssize_t Write(int, const void*, std::size_t) override
    {
        errno = ENOSPC;
        return -1;
    }
    int Sync(int fd) override { return PosixFileOps().Sync(fd); }
    int Rename(const char* from, const char* to) override { return PosixFileOps().Rename(from, to); }
    int SyncFolder(const char* folder) override { return PosixFileOps().SyncFolder(folder); }
};

// Adds a chunk to a key-sample file through the document (before its sample stream).
inline void AddChunk(const std::string& path, std::uint32_t tag, const Bytes& bytes)
{
    CXR2Doc doc;
    ASSERT_TRUE(doc.OpenExisting(path, nullptr, false));
    ASSERT_TRUE(doc.WriteChunk(tag, bytes.data(), std::uint32_t(bytes.size())));
    doc.Close();
}

// A stroke time table: one 12-byte entry per stroke (bits, 0, time).
inline Bytes StrokeTimeTable(const std::vector<SStenoTime>& strokes)
{
    Bytes table(strokes.size() * 12, 0);
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        testing_files::PutLE32(table, 12 * i, strokes[i].stroke);
        testing_files::PutLE32(table, 12 * i + 8, strokes[i].time);
    }
    return table;
}

}  // namespace XR2::testing_session
