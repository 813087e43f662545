// The document: the open sequences, the header and chunk list, chunk writes, settings,
// the layout record, listeners and the streamer it owns.

#include "DocTestSupport.h"

#include "xr2/detect/DetectorTables.h"

#include <future>
#include <string>

// The streamer lives above the document's library; this stand-in lets the test see the
// document create it first and destroy it first.
namespace XR2 {
class CVirtualQuobinStreamer : public IXR2UpdateListener {
public:
    CVirtualQuobinStreamer(CXR2Doc& doc, std::vector<std::string>& log) : m_doc(doc), m_log(log) {
        m_doc.AddListener(this);
        m_log.push_back("streamer made");
    }
    ~CVirtualQuobinStreamer() override {
        m_doc.RemoveListener(this);
        m_log.push_back("streamer gone");
    }
    void OnDataAppended() override {}
    void OnDocumentReloaded() override { m_log.push_back("streamer reloaded"); }
    void OnDocumentClosing() override { m_log.push_back("streamer told of closing"); }

private:
    CXR2Doc& m_doc;
    std::vector<std::string>& m_log;
};
}  // namespace XR2

namespace XR2::test {
namespace {

Bytes SmallHeader(int channels, std::vector<SChunk> chunks, int samplesPerFrame = 28) {
    SKeyStreamFormat format;
    format.channelCount = channels;
    format.samplesPerFrame = samplesPerFrame;
    return BuildHeaderBlock(format, chunks);
}

TEST(XR2Doc, OpenSequencesOnEmptyAndMissingFiles) {
    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    // A missing file is created empty and opens without a header.
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(doc.IsHeaderPresent());
    EXPECT_TRUE(doc.GetIndex().empty());
    doc.Close();
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(files.fs.Content(SMemoryFiles::kPath), Bytes{});

    // A recording created over an existing file starts empty; the file keeps its content
    // while nothing was stored.
    const Bytes existing = MakeRecording({.seconds = 5}).File();
    files.Put(existing);
    ASSERT_TRUE(doc.CreateRecording(SMemoryFiles::kPath));
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_FALSE(doc.IsHeaderPresent());
    EXPECT_EQ(doc.GetFileLength(), 0u);
    doc.Close();
    EXPECT_EQ(files.Get(), existing);

    std::string error;
    EXPECT_FALSE(doc.OpenExisting("/nowhere/rec.ovxr2", &error));
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_NE(error.find("/nowhere/rec.ovxr2"), std::string::npos) << error;
}

TEST(XR2Doc, RefusedHeadersLeaveTheFileAsItWas) {
    const Bytes samples(64, 0);
    Bytes badMagic = SmallHeader(2, {});
    badMagic[7] = 'X';
    Bytes version3 = SmallHeader(2, {});
    PutLE32(version3, 8, 3);
    Bytes cutTable = SmallHeader(2, {});
    cutTable.resize(36);
    Bytes longChunk = SmallHeader(2, {{7, Bytes(10, 1)}});
    PutLE32(longChunk, 32 + 8 + 4, 5000);
    Bytes noTerminator = SmallHeader(2, {{7, Bytes(10, 1)}});
    noTerminator.resize(noTerminator.size() - 8);
    const struct {
        const char* name;
        Bytes file;
        const char* reason;  // a part of the message
    } cases[] = {
        {"bad magic", Cat(badMagic, samples), "magic"},
        {"version 3", Cat(version3, samples), "version 3"},
        {"no channels", Cat(SmallHeader(0, {}), samples), "0 key channels"},
        {"25 channels", Cat(SmallHeader(25, {}), samples), "1 to 24 are supported"},
        {"28 channels", Cat(SmallHeader(28, {}), samples), "28 key channels"},
        {"table cut short", cutTable, "channel table"},
        {"chunk longer than the file", Cat(longChunk, samples), "claims 5000 bytes"},
        {"no terminator", noTerminator, "no end"},
        {"600 rows a frame", Cat(SmallHeader(2, {}, 600), samples), "600 samples per frame"},
    };
    for (const auto& c : cases) {
        SMemoryFiles files;
        files.Put(c.file);
        CXR2Doc doc(files.fs);
        std::string error;
        EXPECT_FALSE(doc.OpenExisting(SMemoryFiles::kPath, &error)) << c.name;
        EXPECT_FALSE(doc.IsOpen()) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(files.Get(), c.file) << c.name;
    }
}

TEST(XR2Doc, ShortSettingsChunkReadsPaddedAndIsReplacedWhereItStands) {
    const Bytes shortSettings(100, 0x5A);
    const Bytes after(10, 0x77);
    const SRecording rec = MakeRecording({.seconds = 4, .withChunks = false});
    SKeyStreamFormat format = rec.format;
    const Bytes header = BuildHeaderBlock(format, std::vector<SChunk>{{2, shortSettings}, {77, after}});
    SMemoryFiles files;
    files.Put(Cat(header, rec.stream));
    {
        CXR2Doc doc(files.fs);
        ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
        const std::uint8_t* current = doc.GetCurrentSettings();
        ASSERT_NE(current, nullptr);
        Bytes expected = shortSettings;
        expected.resize(kKeyboardSettingsSize, 0);
        EXPECT_EQ(Bytes(current, current + kKeyboardSettingsSize), expected);
        EXPECT_EQ(doc.FindChunk(2)->storedLength, 100u);
        ASSERT_TRUE(doc.SetCurrentSettings(SettingsBlock(3).data()));
        doc.Close();
    }
    const Bytes file = files.Get();
    EXPECT_EQ(ChunkOf(file, 2), SettingsBlock(3));
    EXPECT_EQ(ChunkOf(file, 77), after);  // the chunk behind it is whole
    EXPECT_EQ(StreamOf(file), rec.stream);
}

TEST(XR2Doc, WriteChunkMovesTheStreamAndLaterChunks) {
    const SRecording rec = MakeRecording({.seconds = 4});
    SMemoryFiles files;
    files.Put(rec.File());
    CXR2Doc doc(files.fs);
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath, nullptr, false));
    const std::uint32_t start = doc.GetSampleStreamStart();
    const std::uint32_t layoutAt = doc.FindChunk(3)->offset;

    // A new chunk goes where the terminator was.
    ASSERT_TRUE(doc.WriteChunk(600, Bytes(20, 6).data(), 20));
    EXPECT_EQ(doc.FindChunk(600)->offset, start - 8);
    EXPECT_EQ(doc.GetSampleStreamStart(), start + 28);
    EXPECT_EQ(doc.FindChunk(3)->offset, layoutAt);

    // The calibration chunk (first in the file) shrinks: everything behind it moves back.
    const Bytes calibration(100, 0xC1);
    ASSERT_TRUE(doc.WriteChunk(1, calibration.data(), 100));
    const std::int64_t delta = 100 - std::int64_t(kCalibrationTableSize);
    EXPECT_EQ(doc.FindChunk(3)->offset, layoutAt + delta);
    EXPECT_EQ(doc.GetSampleStreamStart(), start + 28 + delta);
    Bytes read(100);
    ASSERT_TRUE(doc.ReadChunk(1, read.data(), 100));
    EXPECT_EQ(read, calibration);
    EXPECT_FALSE(doc.ReadChunk(1, read.data(), 101));  // past its length
    EXPECT_FALSE(doc.ReadChunk(999, read.data(), 1));
    EXPECT_FALSE(doc.WriteChunk(0, nullptr, 0));       // would read as the terminator

    // An uncached chunk is read from the file where it now stands.
    ASSERT_TRUE(doc.ReadChunk(600, read.data(), 20));
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 20), Bytes(20, 6));

    std::vector<SFileChunk> known;
    for (const CXR2Doc::SChunk& c : doc.ChunksInFileOrder()) known.push_back({c.tag, c.storedLength, c.offset});
    const std::uint32_t stream = doc.GetSampleStreamStart();
    doc.Close();
    const Bytes file = files.Get();
    const SFileLayout layout = ParseFileLayout(file);
    EXPECT_EQ(layout.chunks, known);
    EXPECT_EQ(layout.streamStart, stream);
    EXPECT_EQ(StreamOf(file), rec.stream);
}

TEST(XR2Doc, SettingsAndLayoutRecord) {
    // The built-in block is the detector's default.
    EXPECT_EQ(std::memcmp(CXR2Doc::DefaultSettings(), SKeyboardSettings::DefaultBytes(), kKeyboardSettingsSize), 0);

    SMemoryFiles files;
    CXR2Doc doc(files.fs);
    EXPECT_EQ(doc.GetCurrentSettings(), nullptr);
    EXPECT_EQ(doc.GetSettingsAt(100), nullptr);
    EXPECT_EQ(doc.GetLayoutRecord(), nullptr);

    const SRecording plain = MakeRecording({.seconds = 3, .withChunks = false});
    files.Put(plain.File());
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_EQ(doc.GetCurrentSettings(), CXR2Doc::DefaultSettings());
    EXPECT_EQ(doc.GetSettingsAt(123456), CXR2Doc::DefaultSettings());
    EXPECT_EQ(doc.GetLayoutRecord(), nullptr);
    doc.Close();

    const SRecording full = MakeRecording({.seconds = 3});
    files.Put(full.File());
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_EQ(Bytes(doc.GetCurrentSettings(), doc.GetCurrentSettings() + kKeyboardSettingsSize), full.settingsChunk);
    ASSERT_NE(doc.GetLayoutRecord(), nullptr);
    EXPECT_EQ(std::memcmp(doc.GetLayoutRecord(), &DefaultStenoLayout(), sizeof(SStenoLayout)), 0);
    doc.Close();

    // A layout chunk of another length is not a layout record.
    const Bytes header = BuildHeaderBlock(plain.format, std::vector<SChunk>{{3, Bytes(67, 'A')}});
    files.Put(Cat(header, plain.stream));
    ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_EQ(doc.GetLayoutRecord(), nullptr);
}

// Logs its calls and whether the document's lock was held meanwhile (another thread then
// cannot take it).
class CLogListener : public IXR2UpdateListener {
public:
    CLogListener(CXR2Doc& doc, std::vector<std::string>& log) : m_doc(doc), m_log(log) {}
    void OnDataAppended() override { Log("appended"); }
    void OnDocumentReloaded() override {
        Log("reloaded");
        if (m_removeOnReload) m_doc.RemoveListener(m_removeOnReload);
    }
    void OnDocumentClosing() override { Log("closing"); }

    std::string m_name;
    IXR2UpdateListener* m_removeOnReload = nullptr;

private:
    void Log(const char* what) {
        std::recursive_mutex* mutex = m_doc.Lock().mutex();
        const bool held = !std::async(std::launch::async, [mutex] {
                               return std::unique_lock(*mutex, std::try_to_lock).owns_lock();
                           }).get();
        m_log.push_back(m_name + " " + what + (held ? " locked" : ""));
    }

    CXR2Doc& m_doc;
    std::vector<std::string>& m_log;
};

TEST(XR2Doc, ListenersHearChangesInAddressOrder) {
    const SRecording rec = MakeRecording({.seconds = 6, .defaultFormat = true, .withChunks = false});
    SMemoryFiles files;
    std::vector<std::string> log;
    auto doc = std::make_unique<CXR2Doc>(files.fs);
    std::vector<CLogListener> listeners(3, CLogListener(*doc, log));
    for (CLogListener& l : listeners) {
        l.m_name = std::to_string(&l - listeners.data());
        EXPECT_TRUE(doc->AddListener(&l));
    }
    EXPECT_FALSE(doc->AddListener(&listeners[0]));

    // Reloaded: with the lock held, in address order; a listener that an earlier one removed
    // is not called.
    listeners[0].m_removeOnReload = &listeners[2];
    ASSERT_TRUE(doc->CreateRecording(SMemoryFiles::kPath));
    EXPECT_EQ(log, (std::vector<std::string>{"0 reloaded locked", "1 reloaded locked"}));
    log.clear();

    // The first block brings the header and nobody is told; later blocks are told without
    // the lock.
    const Bytes first = Cat(rec.header, Bytes(rec.stream.begin(), rec.stream.begin() + 500));
    ASSERT_TRUE(doc->AppendRealtimeData(first.data(), std::uint32_t(first.size())));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(doc->AppendRealtimeData(rec.stream.data() + 500, 1000));
    EXPECT_EQ(log, (std::vector<std::string>{"0 appended", "1 appended"}));
    log.clear();

    EXPECT_TRUE(doc->RemoveListener(&listeners[1]));
    EXPECT_FALSE(doc->RemoveListener(&listeners[1]));
    doc->Close();  // closing tells nobody
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(doc->AddListener(&listeners[2]));
    doc.reset();  // those still listening hear "closing", without the lock
    EXPECT_EQ(log, (std::vector<std::string>{"0 closing", "2 closing"}));
}

TEST(XR2Doc, OwnsItsStreamerFromFirstToLast) {
    SMemoryFiles files;
    std::vector<std::string> log;
    auto doc = std::make_unique<CXR2Doc>(files.fs, [&log](CXR2Doc& d) {
        return CXR2Doc::StreamerPtr(new CVirtualQuobinStreamer(d, log), [](CVirtualQuobinStreamer* s) { delete s; });
    });
    ASSERT_NE(doc->GetStreamer(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"streamer made"}));
    CLogListener view(*doc, log);
    view.m_name = "view";
    doc->AddListener(&view);
    ASSERT_TRUE(doc->OpenExisting(SMemoryFiles::kPath));
    EXPECT_EQ(log.size(), 3u);  // both heard "reloaded"
    log.clear();
    doc.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"streamer gone", "view closing"}));
}

}  // namespace
}  // namespace XR2::test

namespace XR2::test {
namespace {

// A recording the process may read but not write: the file's mode, or its folder (a shared
// folder, a read-only medium). It opens to be read: everything shows, the index lives in
// memory, and nothing is made or written anywhere.
TEST(XR2Doc, AFileThatCannotBeWrittenIsReadAsItIs) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const struct {
        const char* what;
        std::uint32_t mode;
        bool folderWritable;
    } cases[] = {{"file mode 0444", 0444, true}, {"read-only folder", 0644, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMemoryFiles files;
        files.fs.PutFile(SMemoryFiles::kPath, rec.File(), c.mode);
        files.fs.SetFolderWritable("/data", c.folderWritable);
        CXR2Doc doc(files.fs);
        std::string error;
        EXPECT_FALSE(doc.OpenExisting(SMemoryFiles::kPath, &error));
        EXPECT_EQ(doc.GetOpenError(), EACCES) << error;

        ASSERT_TRUE(doc.OpenReadOnly(SMemoryFiles::kPath, &error)) << error;
        EXPECT_TRUE(doc.IsReadOnly());
        EXPECT_EQ(doc.GetOpenError(), 0);
        EXPECT_TRUE(files.fs.List("/tmp").empty()) << "no working copy";
        EXPECT_FALSE(doc.GetIndex().empty());
        XR2Reader reader(doc);
        ASSERT_TRUE(reader.SeekToTime(0));
        EXPECT_TRUE(SameRows(ReadAll(reader, 23), rec.rows));
        EXPECT_FALSE(doc.WriteChunk(77, "abc", 3));
        EXPECT_FALSE(doc.AppendRealtimeData(rec.stream.data(), 100));
        EXPECT_FALSE(doc.SetCurrentSettings(SettingsBlock(1).data()));
        doc.Close();
        EXPECT_EQ(files.Get(), rec.File());
        EXPECT_EQ(files.fs.List("/data"), std::vector<std::string>{"rec.ovxr2"});
    }
}

// A header that cannot be read is no reason to try reading only: the file itself opened.
TEST(XR2Doc, ARefusedHeaderIsNoOpenError) {
    SMemoryFiles files;
    files.Put(Bytes(100, 0x33));
    CXR2Doc doc(files.fs);
    EXPECT_FALSE(doc.OpenExisting(SMemoryFiles::kPath));
    EXPECT_EQ(doc.GetOpenError(), 0);
}

}  // namespace
}  // namespace XR2::test
