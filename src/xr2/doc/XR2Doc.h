#pragma once
// CXR2Doc: the document of key samples. It holds one key-sample file (".ovxr2") open through
// the paged insert file, knows where its sample stream starts, keeps the side chunks of the
// file (calibration, keyboard settings, key layout, time index, settings history), a time
// index over the stream and the history of keyboard settings changes, appends the sample
// data of a live recording, and tells its listeners when the data changes.
//
// Every operation takes the document's recursive lock. Readers and the streamer take it
// (Lock()) while they use the file, the index or the history, and put the file position back
// before they let it go. Failures are reported by false or nullptr; exceptions of the paged
// store pass through, and leave the document consistent with what the store holds.
//
// The streamer: the document owns one for its whole life. Its class lives above this
// library, so the document takes a factory: the factory runs last in the constructor (the
// streamer may register itself as a listener) and the streamer is destroyed first in the
// destructor, before the remaining listeners hear OnDocumentClosing.

#include "insertfile/FileSystem.h"
#include "insertfile/InsertFile.h"
#include "steno/StenoTypes.h"
#include "xr2/codec/KeyCodex.h"
#include "xr2/common/XR2Types.h"
#include "xr2/doc/DocRecords.h"
#include "xr2/doc/SettingsSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace XR2 {

class CVirtualQuobinStreamer;

class CXR2Doc : public IConstSource {
public:
    using File = TInsertFile32<unsigned int>;

    // One chunk of the file's chunk list.
    struct SChunk {
        std::uint32_t tag = 0;
        std::uint32_t length = 0;        // bytes a reader gets (a short settings chunk reads as 332)
        std::uint32_t storedLength = 0;  // bytes the chunk takes in the file
        std::uint32_t offset = 0;        // file offset of its 8-byte head; 0 while not in the file
        bool cached = false;
        std::vector<std::uint8_t> bytes;  // the cached content (tags 1, 2, 3, 258)
    };

    using StreamerDeleter = void (*)(CVirtualQuobinStreamer*);
    using StreamerPtr = std::unique_ptr<CVirtualQuobinStreamer, StreamerDeleter>;
    using StreamerFactory = std::function<StreamerPtr(CXR2Doc&)>;

    // The file system is that of the paged store (tests pass a memory or faulty one).
    explicit CXR2Doc(IFileSystem& fileSystem = SystemFileSystem(), StreamerFactory makeStreamer = {});
    ~CXR2Doc() override;
    CXR2Doc(const CXR2Doc&) = delete;
    CXR2Doc& operator=(const CXR2Doc&) = delete;

    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_lock); }
    CVirtualQuobinStreamer* GetStreamer() const { return m_streamer.get(); }

    // ---- opening and closing -------------------------------------------------------------
    // Opens an existing file as the viewer does (created empty when missing): reads its
    // header and chunk list and loads or builds its time index; then every listener hears
    // OnDocumentReloaded. False with a reason when the file cannot be opened or its header
    // is refused; the caller shows "Unable to open file %s.". Without loadIndex only the
    // header and the chunk list are read (to inspect a file as it is stored).
    bool OpenExisting(const std::string& path, std::string* error = nullptr, bool loadIndex = true);
    // Opens an existing file for reading only, as it is, without a working copy of it: the
    // time index and the settings history are built in memory and never stored, chunks cannot
    // be written and recorded data cannot be appended. Others may go on reading and saving the
    // file meanwhile: what this document reads stays what was opened.
    bool OpenReadOnly(const std::string& path, std::string* error = nullptr, bool loadIndex = true);
    // The system's error of the last open that failed on the file itself (not for a refused
    // header), 0 otherwise.
    int GetOpenError() const;
    // Starts a new recording in a file (created when missing); listeners hear
    // OnDocumentReloaded. The document is empty from here on, but an existing file keeps its
    // content until the first block is stored: a recording whose every block is refused
    // leaves it as it was.
    bool CreateRecording(const std::string& path, std::string* error = nullptr);
    // Writes the time index and the settings history back when they changed, saves and
    // closes the file. A save that fails raises and leaves the document open, so that
    // closing can be tried again.
    void Close();
    // Puts everything appended so far into the file on disk now (index and history chunks
    // included) and keeps the document open: a recording can call it from time to time so
    // that a crash loses at most what came after. False when nothing is open.
    bool Flush();
    // The regular flush of a recording: puts what was appended on disk at a cost that follows
    // what was added since the last flush (only a change in front of the stream, such as a
    // chunk written, makes it save the whole file). The time index and the settings history
    // are left for Close: a file cut short without them is indexed when it is opened. False
    // when nothing is open; exceptions of the paged store pass through.
    bool FlushRecording();

    bool IsOpen() const;
    bool IsHeaderPresent() const;
    bool IsReadOnly() const;
    // Whether opening found the sample stream damaged: it cannot be decoded past some point, or
    // it stops inside a frame (a file cut short). Then nothing is written into the file (its
    // index stays in memory), and GetDamagedAfter gives the time of the last row that can be
    // read (kNoTime when none can).
    bool IsDamaged() const;
    std::uint32_t GetDamagedAfter() const;
    std::string GetFilePath() const;
    std::uint32_t GetFileLength() const;
    std::uint32_t GetSampleStreamStart() const;
    // The file, for readers that hold the lock.
    File& GetFile() { return m_file; }

    // The header block image (header, channel table, terminator), for readers' codecs.
    const std::uint8_t* GetHeaderImage() const { return m_headerImage.data(); }
    std::uint32_t GetHeaderImageLength() const { return m_headerLength; }
    // Changes whenever a header is read or the document closes, so readers know to parse it
    // again.
    std::uint32_t GetHeaderGeneration() const;
    // The parsed header (channel count, sample period, ...).
    const CKeyCodex& GetHeaderCodec() const { return *m_headerCodec; }
    int GetChannelCount() const;

    // ---- chunks ----------------------------------------------------------------------------
    // Reads the header and chunk list from the current position (0 after opening). error
    // receives why a header is refused.
    bool ReadHeader(std::string* error = nullptr);
    // Copies up to n bytes of a chunk (at most its length). False when not open, unknown, or
    // n is above the chunk's length.
    bool ReadChunk(std::uint32_t tag, void* destination, std::uint32_t n);
    // Replaces a chunk's content or adds it before the terminator; the sample stream start
    // and later chunks move accordingly. False when not open or without header.
    bool WriteChunk(std::uint32_t tag, const void* source, std::uint32_t n);
    const SChunk* FindChunk(std::uint32_t tag) const;
    // The known chunks in file order.
    std::vector<SChunk> ChunksInFileOrder() const;

    // ---- settings -------------------------------------------------------------------------
    // The settings in force at a time: the last history change before it, else the stored
    // keyboard settings, else the built-in block; nullptr when nothing is open. The pointer
    // stays valid until the next open or close, or until those settings are replaced.
    const std::uint8_t* GetSettingsAt(std::uint32_t time) override;
    // A copy of what GetSettingsAt answers from, for a detector on another thread.
    CSettingsSnapshot SettingsSnapshot();
    const std::uint8_t* GetCurrentSettings();
    // Stores a 332-byte settings block as the settings at the start of the stream.
    bool SetCurrentSettings(const std::uint8_t* settings);
    static const std::uint8_t* DefaultSettings();
    // The key layout record of the file (a 68-byte chunk 3), else nullptr.
    const SStenoLayout* GetLayoutRecord();

    // ---- listeners -------------------------------------------------------------------------
    bool AddListener(IXR2UpdateListener* listener);
    bool RemoveListener(IXR2UpdateListener* listener);
    // Tells every listener that the document was reloaded (the open sequences do this).
    void NotifyReloaded();

    // ---- time index and recording append -----------------------------------------------
    // Builds the index and the settings history of a file whose header was just read: the
    // stored ones when they are sound, extended over what lies after them, else a scan of
    // the whole stream.
    void LoadIndex();
    void RebuildIndex();
    // Scans the frames after the last index entry and adds entries and settings changes.
    void ExtendIndex();
    // Checks the entries first..last of a stored index against the stream before a reader or
    // the streamer relies on them: from each, skimming must end a frame exactly at the next,
    // at its time. Each pair of entries is checked once; entries a scan found need no check.
    // When one fails, the index is rebuilt from the stream (its generation changes) and the
    // result is false: look the entries up again.
    bool CheckIndexEntries(std::size_t first, std::size_t last);
    // Changes whenever the index is loaded or rebuilt (not when it grows at its end).
    std::uint32_t GetIndexGeneration() const;
    // Writes the 132-byte default header into an empty file and reads it back.
    bool CreateDefaultHeader();
    std::uint32_t GetResumeTime() const;
    // Appends one block of sample data received during a recording (see the source for the
    // rules on header blocks and on data the file already holds). False, with why, for a
    // block that is refused: the file and the document are then as they were.
    bool AppendRealtimeData(const std::uint8_t* data, std::uint32_t length, std::string* why = nullptr);
    // Where decoding goes on behind an end frame that a codec reset at `segment` (relative to
    // the sample stream start) has just read: at the first frame with a time mark, on a byte
    // boundary, that the frames behind the end frame lead to (an end frame takes 72 bits with
    // its padding, or 80 with an empty channel field). Rows before that mark have no time.
    // None when no such frame follows within reach: the stream ends there. Under the lock.
    struct SStreamRestart {
        std::uint32_t offset = 0;  // relative to the sample stream start
        std::uint32_t time = 0;    // the time mark of the frame
        int markRow = 0;           // rows of that frame before the marked one, which have no time
    };
    std::optional<SStreamRestart> FindRestartAfterEnd(std::uint32_t segment, const CKeyCodex& codec);

    // How many leading bytes of a block the file already holds.
    bool FindResumePoint(const std::uint8_t* data, std::uint32_t length, bool fullCheck, std::uint32_t& skip,
                         std::string* why = nullptr);
    // Bytes of the last blocks held back until the next block tells what they are.
    std::size_t GetHeldByteCount() const;

    // A writer's header block may not take more than this (its chunks included).
    static constexpr std::uint32_t kMaxHeaderBlockBytes = 22528;

    // Under the lock.
    const std::vector<SIndexEntry>& GetIndex() const { return m_index; }
    const std::deque<SSettingsAtTime>& GetSettingsHistory() const { return m_history; }
    bool IsIndexDirty() const;
    bool IsResumeCheckPending() const;
    // What the last LoadIndex did (for diagnostics and tests).
    enum class EIndexSource { none, stored, rebuilt };
    EIndexSource GetIndexSource() const;
    // Stream bytes the last LoadIndex or ExtendIndex skimmed.
    std::uint64_t GetScannedBytes() const;

private:
    // What the front of a block holds: no header, the start of one (the magic cut short, or
    // fields and chunks still to come), a whole header block, or one that is refused.
    struct SHeaderPart {
        enum EKind { none, partial, whole, refused } kind = none;
        std::uint32_t length = 0;  // whole: the header block with its terminator
        std::string why;           // refused
    };
    static SHeaderPart ExamineHeaderPart(const std::uint8_t* data, std::uint32_t length);
    void TakeOverFile();

    bool Open(const std::string& path, std::uint32_t flags, std::string* error, bool loadIndex);
    bool OpenFile(const std::string& path, std::uint32_t flags, std::string* error);
    void FindDamage();
    void ResetState();
    void CloseAfterFailure();
    bool StoreUsable() const { return m_open && m_file.IsOpen(); }
    void ShiftChunks(std::uint32_t from, std::int64_t delta, const SChunk* except);
    void InsertBytes(std::uint32_t at, const std::vector<std::uint8_t>& bytes);
    void SeekBack(std::uint32_t position);
    void CacheChunk(SChunk& chunk, const std::uint8_t* data, std::uint32_t n);
    bool ReadChunkList(std::map<std::uint32_t, SChunk>& chunks, std::string* error);
    bool ReadStoredIndex();
    bool CheckPair(std::size_t pair);
    bool ReadStoredHistory();
    void AddSettingsChange(std::uint32_t time, const std::uint8_t* settings);
    void WriteIndexChunks();
    bool WriteHeaderBlock(const std::uint8_t* data, std::uint32_t length);
    void NotifyListeners(void (IXR2UpdateListener::*call)());

    mutable std::recursive_mutex m_lock;
    File m_file;
    std::vector<std::uint8_t> m_headerImage;  // 32 + 4 x 28 + 8 bytes
    std::uint32_t m_headerLength = 0;
    std::uint32_t m_headerGeneration = 0;
    bool m_indexDirty = false;
    std::uint32_t m_streamStart = 0;
    std::unique_ptr<CKeyCodex> m_scanCodec;
    std::unique_ptr<CKeyCodex> m_headerCodec;
    std::unique_ptr<CKeyCodex> m_restartCodec;  // looks for where decoding goes on behind an end frame
    bool m_open = false;
    bool m_headerPresent = false;
    bool m_resumeCheckPending = true;
    bool m_replacePending = false;  // a new recording over an existing file, nothing stored yet
    std::vector<std::uint8_t> m_heldBytes;
    std::set<IXR2UpdateListener*> m_listeners;
    std::map<std::uint32_t, SChunk> m_chunks;
    std::vector<SIndexEntry> m_index;
    std::vector<bool> m_uncheckedPairs;  // stored entries i, i + 1 not yet checked against the stream
    std::uint32_t m_indexGeneration = 0;
    std::deque<SSettingsAtTime> m_history;  // a deque: pointers to entries stay valid as it grows
    EIndexSource m_indexSource = EIndexSource::none;
    bool m_readOnly = false;
    int m_openErrno = 0;
    bool m_markerPending = false;  // an index started from empty: the marker goes with it
    // How the last ExtendIndex scan ended: the stream went on to where the file ends (or its end
    // frame), stopped inside a frame, or could not be decoded on.
    enum class EScanEnd { whole, insideFrame, failed };
    EScanEnd m_scanEnd = EScanEnd::whole;
    bool m_damaged = false;
    std::uint32_t m_damagedAfter = kNoTime;
    std::uint64_t m_scannedBytes = 0;
    std::vector<std::uint8_t> m_scratch;
    StreamerPtr m_streamer{nullptr, nullptr};
};

}  // namespace XR2
