/*
 * Manages a key-sample document held in a file store. Opening reads a fixed header, a channel
 * table and a list of tagged chunks up to a zero terminator, after which the sample stream starts.
 * Chunks are kept in a directory by tag: calibration, keyboard settings, layout and settings
 * history are cached in memory, and other tags are read from the file on request. Writing a chunk
 * inserts bytes into the file and shifts the offsets of later chunks and the stream start, so the
 * directory stays in step with the file. A dirty time index and settings history are written back
 * as chunks on Close or Flush, and listeners are told when the document is reloaded or closing.
 * Methods take the document lock, and nested calls (Open calling Close) take it again.
 */
#include "xr2/doc/XR2Doc.h"

#include "xr2/doc/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace XR2 {

namespace {

// Creates the file when absent, without truncating and with read-write access, so an existing file
// keeps its content.
constexpr std::uint32_t kOpenExistingFlags =
    FileMode::modeCreate | FileMode::modeNoTruncate | FileMode::modeReadWrite;
// Reading only, and letting others read and write: the store never writes into its target
// (a save puts a new file in its place), so what was opened stays as it was.
constexpr std::uint32_t kReadOnlyFlags = FileMode::modeRead | FileMode::shareDenyNone;
// Room for the fixed header, 4 bytes per codec ring and 8 more bytes; ReadHeader sizes its header
// length the same way from the declared channel count.
constexpr std::size_t kHeaderImageCapacity = kStreamHeaderSize + 4 * kCodecRingCount + 8;
// A chunk head is a little-endian 32-bit tag followed by a 32-bit length.
constexpr std::uint32_t kChunkHeadSize = 8;
constexpr std::uint32_t kLayoutRecordSize = sizeof(SStenoLayout);

// Sizes add up as 23·2·4 = 184, plus 16·4 = 64, plus 12·4 = 48, giving 296 bytes; the final 36
// bytes (nine words) stay zero from the value-initialised array.
std::array<std::uint8_t, kKeyboardSettingsSize> MakeDefaultSettings() {
    // 23 keys of (-222, 921), 16 zeros, the global fields, then 9 zeros.
    std::array<std::uint8_t, kKeyboardSettingsSize> bytes{};
    std::uint8_t* out = bytes.data();
    // Each value is stored little-endian, with negatives as their two's-complement bit pattern,
    // and the cursor then advances by one word.
    const auto put = [&out](std::int32_t value) {
        StoreLE32(out, std::uint32_t(value));
        out += 4;
    };
    for (int key = 0; key < 23; ++key) {
        put(-222);
        put(921);
    }
    for (int i = 0; i < 16; ++i) put(0);
    for (std::int32_t value : {-10, 1, 379, 15, 16, 16, 300, 13, 3, 2048, 16, 4}) put(value);
    return bytes;
}

// Built once at static initialisation; DefaultSettings hands out pointers into it, and those stay
// valid for the program's lifetime.
const std::array<std::uint8_t, kKeyboardSettingsSize> kDefaultSettings = MakeDefaultSettings();

// These tags are read whole at open and kept in memory, so their bytes can be handed out as
// pointers without touching the file.
bool IsCachedTag(std::uint32_t tag) {
    return tag == ChunkTag::calibration || tag == ChunkTag::keyboardSettings || tag == ChunkTag::layout ||
           tag == ChunkTag::settingsHistory;
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Example: "cannot open <path>: " followed by the OS error text, or "unknown error" when the store
// gave no error number.
std::string DescribeOpenFailure(const CFileException& failure) {
    const std::string reason = failure.m_osError != 0 ? std::strerror(failure.m_osError) : "unknown error";
    return "cannot open " + failure.m_fileName + ": " + reason;
}

}  // namespace

// The header image starts zeroed at full capacity; the streamer is made last, so it receives a
// document whose members are already built.
CXR2Doc::CXR2Doc(IFileSystem& fileSystem, StreamerFactory makeStreamer)
    : m_file(fileSystem),
      m_headerImage(kHeaderImageCapacity, 0),
      m_scanCodec(std::make_unique<CKeyCodex>()),
      m_headerCodec(std::make_unique<CKeyCodex>()) {
    if (makeStreamer) m_streamer = makeStreamer(*this);
}

// The streamer goes first, then listeners hear of the closing while the document is still open;
// any exception from the store's save is swallowed.
CXR2Doc::~CXR2Doc() {
    m_streamer.reset();
    NotifyListeners(&IXR2UpdateListener::OnDocumentClosing);
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; the store tries its save once more when it goes.
    }
}

// ---- state --------------------------------------------------------------------------------

bool CXR2Doc::IsOpen() const {
    auto lock = Lock();
    return m_open;
}

bool CXR2Doc::IsHeaderPresent() const {
    auto lock = Lock();
    return m_headerPresent;
}

std::string CXR2Doc::GetFilePath() const {
    auto lock = Lock();
    return m_file.GetFilePath();
}

std::uint32_t CXR2Doc::GetFileLength() const {
    auto lock = Lock();
    // Reports 0 while a replace is pending, that is after CreateRecording opened a file that
    // already held bytes.
    return m_file.IsOpen() && !m_replacePending ? m_file.GetLength() : 0;
}

std::size_t CXR2Doc::GetHeldByteCount() const {
    auto lock = Lock();
    return m_heldBytes.size();
}

std::uint32_t CXR2Doc::GetSampleStreamStart() const {
    auto lock = Lock();
    return m_streamStart;
}

std::uint32_t CXR2Doc::GetHeaderGeneration() const {
    auto lock = Lock();
    return m_headerGeneration;
}

int CXR2Doc::GetChannelCount() const {
    auto lock = Lock();
    // The codec's count is used only after a header was accepted; otherwise the document has no
    // channels.
    return m_headerPresent ? m_headerCodec->ChannelCount() : 0;
}

bool CXR2Doc::IsIndexDirty() const {
    auto lock = Lock();
    return m_indexDirty;
}

bool CXR2Doc::IsResumeCheckPending() const {
    auto lock = Lock();
    return m_resumeCheckPending;
}

CXR2Doc::EIndexSource CXR2Doc::GetIndexSource() const {
    auto lock = Lock();
    return m_indexSource;
}

std::uint64_t CXR2Doc::GetScannedBytes() const {
    auto lock = Lock();
    return m_scannedBytes;
}

bool CXR2Doc::IsReadOnly() const {
    auto lock = Lock();
    return m_readOnly;
}

int CXR2Doc::GetOpenError() const {
    auto lock = Lock();
    return m_openErrno;
}

bool CXR2Doc::IsDamaged() const {
    auto lock = Lock();
    return m_damaged;
}

std::uint32_t CXR2Doc::GetDamagedAfter() const {
    auto lock = Lock();
    return m_damagedAfter;
}

// ---- opening and closing ----------------------------------------------------------------

bool CXR2Doc::OpenFile(const std::string& path, std::uint32_t flags, std::string* error) {
    // Takes no lock, since callers already hold it; EIO stands in when the store gives no OS
    // error, so GetOpenError is nonzero after every failed open.
    CFileException failure;
    m_openErrno = 0;
    if (m_file.Open(path, flags, &failure)) return true;
    m_openErrno = failure.m_osError != 0 ? failure.m_osError : EIO;
    SetError(error, DescribeOpenFailure(failure));
    return false;
}

// Returns every field to the closed state; the header generation grows each time, so a reader
// comparing GetHeaderGeneration sees that earlier header data is stale.
void CXR2Doc::ResetState() {
    m_open = false;
    m_headerPresent = false;
    m_chunks.clear();
    m_index.clear();  // the settings history stays, as GetSettingsAt may still be asked
    m_uncheckedPairs.clear();
    m_indexDirty = false;
    m_resumeCheckPending = true;
    m_replacePending = false;
    m_heldBytes.clear();
    m_streamStart = 0;
    m_headerLength = 0;
    m_indexSource = EIndexSource::none;
    m_readOnly = false;
    m_markerPending = false;
    m_damaged = false;
    m_damagedAfter = kNoTime;
    ++m_headerGeneration;
}

// After a failure inside an open sequence: whatever the store holds is consistent, so it is
// saved if it changed; a failing save is given up, the target keeping its old content.
void CXR2Doc::CloseAfterFailure() {
    // Clearing the dirty flag first keeps any later Close from writing index chunks; an exception
    // from Abort is ignored so that the reset always runs.
    m_indexDirty = false;
    try {
        m_file.Abort();
    } catch (...) {
    }
    ResetState();
}

bool CXR2Doc::OpenExisting(const std::string& path, std::string* error, bool loadIndex) {
    return Open(path, kOpenExistingFlags, error, loadIndex);
}

bool CXR2Doc::OpenReadOnly(const std::string& path, std::string* error, bool loadIndex) {
    return Open(path, kReadOnlyFlags, error, loadIndex);
}

// Close first saves and releases any document already open; an empty file is opened with no
// header, ready for a new recording.
bool CXR2Doc::Open(const std::string& path, std::uint32_t flags, std::string* error, bool loadIndex) {
    auto lock = Lock();
    Close();
    if (!OpenFile(path, flags, error)) {
        ResetState();
        return false;
    }
    // Read-only comes from the store itself and later blocks WriteChunk and WriteIndexChunks.
    m_readOnly = m_file.IsReadOnly();
    m_headerPresent = false;
    try {
        if (m_file.GetLength() > 0) {
            if (!ReadHeader(error)) {
                CloseAfterFailure();
                return false;
            }
            m_open = true;
            // The index is loaded only after m_open is set.
            if (loadIndex) LoadIndex();
        } else {
            m_open = true;
        }
    } catch (...) {
        // On any exception the state is reset before rethrowing, so the document is never left
        // half open; listeners hear of a reload only on success.
        CloseAfterFailure();
        throw;
    }
    NotifyReloaded();
    return true;
}

bool CXR2Doc::CreateRecording(const std::string& path, std::string* error) {
    auto lock = Lock();
    Close();
    if (!OpenFile(path, kOpenExistingFlags, error)) {
        ResetState();
        return false;
    }
    // No header is read, so m_streamStart stays 0 and WriteChunk refuses every chunk until a
    // header exists.
    ResetState();
    m_open = true;
    m_replacePending = m_file.GetLength() > 0;
    NotifyReloaded();
    return true;
}

void CXR2Doc::Close() {
    auto lock = Lock();
    if (!m_open) {
        // A store left open without an open document (for example after a failed open) is aborted
        // rather than saved.
        if (m_file.IsOpen()) CloseAfterFailure();
        return;
    }
    // A dirty index and history are written as chunks before the store closes.
    if (m_indexDirty && m_file.IsOpen()) WriteIndexChunks();
    m_indexDirty = false;
    m_file.Close();  // a failed save raises here and leaves everything as it is
    ResetState();
}

bool CXR2Doc::Flush() {
    auto lock = Lock();
    if (!StoreUsable()) return false;
    if (m_indexDirty) WriteIndexChunks();
    m_indexDirty = false;
    // Both the index write and the store's flush can move the file position, so it is put back
    // afterwards, clamped by SeekBack.
    const std::uint32_t position = m_file.GetPosition();
    try {
        m_file.Flush();
    } catch (...) {
        // The store closes itself when it cannot open the file again after saving.
        if (!m_file.IsOpen()) ResetState();
        throw;
    }
    SeekBack(position);
    return true;
}

bool CXR2Doc::FlushRecording() {
    auto lock = Lock();
    if (!StoreUsable()) return false;
    const std::uint32_t position = m_file.GetPosition();
    try {
        // Only the appended samples are saved when the store can do that; a false result falls
        // back to a full flush. The index is not written here.
        if (!m_file.SaveAppended()) m_file.Flush();
    } catch (...) {
        if (!m_file.IsOpen()) ResetState();
        throw;
    }
    SeekBack(position);
    return true;
}

// Not into a file opened for reading, nor into one found damaged: its index then lives in memory
// only, and the file stays as it was found.
void CXR2Doc::WriteIndexChunks() {
    if (m_readOnly || m_damaged) return;
    // The marker chunk holds the single little-endian value 1 and is written at most once per
    // pending flag.
    if (m_markerPending) {
        std::uint8_t marker[4];
        StoreLE32(marker, 1);
        WriteChunk(ChunkTag::indexMarker, marker, sizeof marker);
        m_markerPending = false;
    }
    if (!m_index.empty()) {
        // Each entry takes 8 bytes, offset then time, both little-endian; for example three
        // entries make a 24-byte chunk.
        std::vector<std::uint8_t> bytes(m_index.size() * sizeof(SIndexEntry));
        for (std::size_t i = 0; i < m_index.size(); ++i) {
            StoreLE32(&bytes[8 * i], m_index[i].offset);
            StoreLE32(&bytes[8 * i + 4], m_index[i].time);
        }
        WriteChunk(ChunkTag::timeIndex, bytes.data(), std::uint32_t(bytes.size()));
    }
    if (!m_history.empty()) {
        // Each history entry takes 336 bytes: a 4-byte time followed by the raw settings record.
        std::vector<std::uint8_t> bytes(m_history.size() * sizeof(SSettingsAtTime));
        for (std::size_t i = 0; i < m_history.size(); ++i) {
            std::uint8_t* entry = &bytes[sizeof(SSettingsAtTime) * i];
            StoreLE32(entry, m_history[i].time);
            std::memcpy(entry + 4, m_history[i].settings, kKeyboardSettingsSize);
        }
        WriteChunk(ChunkTag::settingsHistory, bytes.data(), std::uint32_t(bytes.size()));
    }
}

// ---- header and chunks ------------------------------------------------------------------

// A header that is refused leaves the document as it was: the chunk directory and the header
// image are replaced only when the whole header and chunk list were read.
bool CXR2Doc::ReadHeader(std::string* error) {
    auto lock = Lock();
    if (!m_file.IsOpen()) {
        SetError(error, "no file is open");
        return false;
    }
    // Everything is parsed into a local image; the header image and directory change only at the
    // end.
    m_headerPresent = false;
    std::vector<std::uint8_t> image(kHeaderImageCapacity, 0);
    if (m_file.Read(image.data(), kStreamHeaderSize) < kStreamHeaderSize) {
        SetError(error, "the file is shorter than a key-sample header");
        return false;
    }
    // The channel count sits at byte 12 and is read as signed, so a very large stored value comes
    // out negative and is refused by the range check.
    const std::int32_t count = std::int32_t(LoadLE32(image.data() + 12));
    // A sample row holds 24 channels: more could be neither shown nor detected.
    if (count < 1 || count > kMaxRowChannels) {
        SetError(error, "the file declares " + std::to_string(count) + " key channels; 1 to 24 are supported");
        return false;
    }
    // Four bytes per channel: for example 24 channels give a 96-byte table.
    const std::uint32_t tableBytes = 4 * std::uint32_t(count);
    if (m_file.Read(image.data() + kStreamHeaderSize, tableBytes) < tableBytes) {
        SetError(error, "the channel table is cut short");
        return false;
    }
    // Example: 24 channels give kStreamHeaderSize + 96 + 8.
    const std::uint32_t headerLength = std::uint32_t(kStreamHeaderSize) + tableBytes + 8;
    std::string why;
    // Both codecs must accept the header; the error text is the header codec's reason.
    if (!m_headerCodec->ParseHeader(image.data(), headerLength, nullptr, nullptr, &why) ||
        !m_scanCodec->ParseHeader(image.data(), headerLength)) {
        SetError(error, why);
        return false;
    }
    std::map<std::uint32_t, SChunk> chunks;
    if (!ReadChunkList(chunks, error)) return false;
    m_chunks = std::move(chunks);
    m_headerImage = std::move(image);
    m_headerLength = headerLength;
    // After the terminator the position is the sample stream start; the file position is then left
    // at the end of the file.
    m_streamStart = m_file.GetPosition();
    m_file.Seek(0, File::end);
    m_headerPresent = true;
    ++m_headerGeneration;
    return true;
}

// Reads chunk heads up to the terminator; the file position is then the sample stream start.
bool CXR2Doc::ReadChunkList(std::map<std::uint32_t, SChunk>& chunks, std::string* error) {
    for (;;) {
        std::uint8_t head[kChunkHeadSize];
        if (m_file.Read(head, kChunkHeadSize) < kChunkHeadSize) {
            SetError(error, "the chunk list has no end");
            return false;
        }
        const std::uint32_t tag = LoadLE32(head);
        const std::uint32_t length = LoadLE32(head + 4);
        const std::uint32_t position = m_file.GetPosition();
        if (tag == 0 && length == 0) return true;
        // Lengths come from the file: a chunk may not claim more than the file holds.
        if (length > m_file.GetLength() - position) {
            SetError(error, "chunk " + std::to_string(tag) + " claims " + std::to_string(length) +
                                " bytes but the file ends before");
            return false;
        }
        // A repeated tag overwrites the earlier entry, so the later copy in the file wins.
        SChunk& chunk = chunks[tag];
        chunk = SChunk{};
        chunk.tag = tag;
        chunk.offset = position - kChunkHeadSize;
        chunk.length = chunk.storedLength = length;
        if (IsCachedTag(tag)) {
            chunk.cached = true;
            // A short settings chunk is padded with zeros to a full record: stored 300 bytes give
            // 332 cached, with length 332 and storedLength 300.
            chunk.bytes.assign(tag == ChunkTag::keyboardSettings ? std::max(length, kKeyboardSettingsSize) : length, 0);
            if (m_file.Read(chunk.bytes.data(), length) < length) {
                SetError(error, "chunk " + std::to_string(tag) + " is cut short");
                return false;
            }
            chunk.length = std::uint32_t(chunk.bytes.size());
        } else {
            // Uncached chunks are skipped; only their place and size are kept.
            m_file.Seek(length, File::current);
        }
    }
}

bool CXR2Doc::ReadChunk(std::uint32_t tag, void* destination, std::uint32_t n) {
    auto lock = Lock();
    if (!StoreUsable()) return false;
    const auto it = m_chunks.find(tag);
    // n may not exceed length, which for a padded settings chunk counts the padding; only the
    // first n bytes are copied.
    if (it == m_chunks.end() || n > it->second.length) return false;
    const SChunk& chunk = it->second;
    if (chunk.cached) {
        if (n > 0) std::memcpy(destination, chunk.bytes.data(), n);
        return true;
    }
    const std::uint32_t position = m_file.GetPosition();
    // An uncached chunk is read from the file just past its head, and the caller's position is
    // restored afterwards.
    m_file.Seek(chunk.offset + kChunkHeadSize, File::begin);
    const std::uint32_t got = m_file.Read(destination, n);
    SeekBack(position);
    return got == n;
}

const CXR2Doc::SChunk* CXR2Doc::FindChunk(std::uint32_t tag) const {
    auto lock = Lock();
    const auto it = m_chunks.find(tag);
    // The pointer refers to the directory entry itself, which WriteChunk updates in place.
    return it == m_chunks.end() ? nullptr : &it->second;
}

std::vector<CXR2Doc::SChunk> CXR2Doc::ChunksInFileOrder() const {
    auto lock = Lock();
    std::vector<SChunk> chunks;
    for (const auto& [tag, chunk] : m_chunks)
        if (chunk.offset != 0) chunks.push_back(chunk);
    std::sort(chunks.begin(), chunks.end(), [](const SChunk& a, const SChunk& b) { return a.offset < b.offset; });
    return chunks;
}

void CXR2Doc::SeekBack(std::uint32_t position) {
    // Clamped because the file may have shrunk since the position was taken.
    if (m_file.IsOpen()) m_file.Seek(std::min(position, m_file.GetLength()), File::begin);
}

// Every chunk at or after `from` (but `except`) and the sample stream move by delta.
void CXR2Doc::ShiftChunks(std::uint32_t from, std::int64_t delta, const SChunk* except) {
    for (auto& [tag, chunk] : m_chunks)
        if (&chunk != except && chunk.offset != 0 && chunk.offset >= from)
            chunk.offset = std::uint32_t(chunk.offset + delta);
    // The stream start always moves, because the sample stream lies behind every chunk.
    m_streamStart = std::uint32_t(m_streamStart + delta);
}

void CXR2Doc::CacheChunk(SChunk& chunk, const std::uint8_t* data, std::uint32_t n) {
    chunk.storedLength = n;
    chunk.length = n;
    chunk.cached = IsCachedTag(chunk.tag);
    // Uncached tags keep no bytes, so a later read of them goes to the file.
    if (!chunk.cached) {
        chunk.bytes.clear();
        return;
    }
    // Assigned in place, so that a settings pointer handed out earlier stays valid.
    chunk.bytes.assign(data, data + n);
    // Same padding rule as when reading: the cached record is always at least a full settings
    // record long.
    if (chunk.tag == ChunkTag::keyboardSettings && n < kKeyboardSettingsSize) {
        chunk.bytes.resize(kKeyboardSettingsSize, 0);
        chunk.length = kKeyboardSettingsSize;
    }
}

// Inserts bytes at a position; the store's insert changes nothing when it fails.
void CXR2Doc::InsertBytes(std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
    m_file.Seek(at, File::begin);
    m_file.Insert(bytes.data(), std::uint32_t(bytes.size()));
}

bool CXR2Doc::WriteChunk(std::uint32_t tag, const void* source, std::uint32_t n) {
    auto lock = Lock();
    // Needs a parsed header (m_streamStart is 0 without one) and a writable store.
    if (!StoreUsable() || m_readOnly || m_streamStart == 0) return false;
    if (tag == 0 && n == 0) return false;  // it would read as the terminator
    if (n > 0 && source == nullptr) return false;
    const auto* data = static_cast<const std::uint8_t*>(source);
    std::vector<std::uint8_t> piece(kChunkHeadSize + std::size_t(n));
    StoreLE32(piece.data(), tag);
    StoreLE32(piece.data() + 4, n);
    if (n > 0) std::memcpy(piece.data() + kChunkHeadSize, data, n);

    const std::uint32_t position = m_file.GetPosition();
    auto it = m_chunks.find(tag);
    std::uint32_t chunkAt;
    std::int64_t delta;
    try {
        // Worked case: an old chunk at 100 with 20 data bytes (oldSize 28) and a new 40 (piece
        // 48). The piece goes in at 128 and later offsets gain 48; the old 28 bytes at 100 are
        // removed, the new chunk moves back to 100, and the net delta is 20.
        if (it != m_chunks.end() && it->second.offset != 0) {
            // The new copy goes in right behind the old one, then the old one goes. Each step
            // either happens whole or not at all, and after either the chunk list is sound: a
            // later chunk of a tag overrides an earlier one when the list is read.
            SChunk& chunk = it->second;
            chunkAt = chunk.offset;
            const std::uint32_t oldSize = kChunkHeadSize + chunk.storedLength;
            InsertBytes(chunkAt + oldSize, piece);
            ShiftChunks(chunkAt + oldSize, std::int64_t(piece.size()), &chunk);
            chunk.offset = chunkAt + oldSize;
            CacheChunk(chunk, data, n);
            m_file.Seek(chunkAt, File::begin);
            m_file.Remove(oldSize);
            ShiftChunks(chunkAt + oldSize, -std::int64_t(oldSize), nullptr);
            delta = std::int64_t(piece.size()) - oldSize;
        } else {
            // A new chunk goes just before the terminator. Example: stream start 300 gives chunkAt
            // 292; a 16-byte piece moves the terminator to 308 and the stream to 316.
            chunkAt = m_streamStart - kChunkHeadSize;  // where the terminator is
            InsertBytes(chunkAt, piece);
            ShiftChunks(chunkAt, std::int64_t(piece.size()), nullptr);
            SChunk& chunk = m_chunks[tag];
            chunk.tag = tag;
            chunk.offset = chunkAt;
            CacheChunk(chunk, data, n);
            delta = std::int64_t(piece.size());
        }
    } catch (...) {
        SeekBack(position);
        throw;
    }
    // A position before the change stays; one at or after chunkAt moves by delta, never below 0.
    SeekBack(position < chunkAt ? position : std::uint32_t(std::max<std::int64_t>(0, position + delta)));
    return true;
}

// ---- settings --------------------------------------------------------------------------

const std::uint8_t* CXR2Doc::DefaultSettings() { return kDefaultSettings.data(); }

const std::uint8_t* CXR2Doc::GetSettingsAt(std::uint32_t time) {
    auto lock = Lock();
    // Before the first change (or when the history holds only entry 0), the current settings chunk
    // answers; that is null when nothing is open.
    return SettingsInForce(m_history, time, GetCurrentSettings());
}

CSettingsSnapshot CXR2Doc::SettingsSnapshot() {
    auto lock = Lock();
    // The history and current settings are copied under one lock, so the snapshot pairs them
    // consistently.
    return CSettingsSnapshot(m_history, GetCurrentSettings());
}

const std::uint8_t* CXR2Doc::GetCurrentSettings() {
    auto lock = Lock();
    if (!m_open) return nullptr;
    const auto it = m_chunks.find(ChunkTag::keyboardSettings);
    if (it != m_chunks.end() && it->second.cached && it->second.bytes.size() >= kKeyboardSettingsSize)
        return it->second.bytes.data();
    // Falls back to the built-in defaults when the file has no usable settings chunk.
    return DefaultSettings();
}

bool CXR2Doc::SetCurrentSettings(const std::uint8_t* settings) {
    auto lock = Lock();
    if (settings == nullptr) return false;
    // Entry 0 holds the settings at the start of the stream, so it is created at time 0 or
    // overwritten.
    if (m_history.empty()) {
        m_history.push_back(SSettingsAtTime{0, {}});
        std::memcpy(m_history.back().settings, settings, kKeyboardSettingsSize);
    } else {
        std::memcpy(m_history.front().settings, settings, kKeyboardSettingsSize);
    }
    // The result is the chunk write's: the history is updated even when the write is refused (no
    // header or a read-only file).
    if (m_open) m_indexDirty = true;
    return WriteChunk(ChunkTag::keyboardSettings, settings, kKeyboardSettingsSize);
}

const SStenoLayout* CXR2Doc::GetLayoutRecord() {
    auto lock = Lock();
    if (!m_open) return nullptr;
    const auto it = m_chunks.find(ChunkTag::layout);
    // A layout chunk of any other size is treated as absent.
    if (it == m_chunks.end() || !it->second.cached || it->second.bytes.size() != kLayoutRecordSize) return nullptr;
    return reinterpret_cast<const SStenoLayout*>(it->second.bytes.data());
}

// ---- listeners ---------------------------------------------------------------------------

bool CXR2Doc::AddListener(IXR2UpdateListener* listener) {
    auto lock = Lock();
    // Null and duplicate listeners are refused, and both report false.
    return listener != nullptr && m_listeners.insert(listener).second;
}

bool CXR2Doc::RemoveListener(IXR2UpdateListener* listener) {
    auto lock = Lock();
    return m_listeners.erase(listener) > 0;
}

void CXR2Doc::NotifyReloaded() {
    auto lock = Lock();
    NotifyListeners(&IXR2UpdateListener::OnDocumentReloaded);
}

// In address order. A listener that an earlier one removed is not called.
void CXR2Doc::NotifyListeners(void (IXR2UpdateListener::*call)()) {
    // The copy lets listeners add or remove listeners during the calls without disturbing the
    // loop.
    std::vector<IXR2UpdateListener*> listeners;
    {
        auto lock = Lock();
        listeners.assign(m_listeners.begin(), m_listeners.end());
    }
    for (IXR2UpdateListener* listener : listeners) {
        bool present;
        {
            auto lock = Lock();
            present = m_listeners.count(listener) != 0;
        }
        if (present) (listener->*call)();
    }
}

}  // namespace XR2
