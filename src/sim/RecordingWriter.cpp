/*
 * Writes a synthetic recording to disk. RecordingHeader builds the header block from the model's
 * calibration, its settings and the default layout. EncodeRecordingStream rewinds the model and
 * pulls its rows a second at a time through the key encoder. WriteRecording sends the header and
 * then the stream through a buffered file sink, and after that writes the steno companion from the
 * model's intended strokes. The header and the encoder both take their format from
 * RecordingFormat, so they describe the same stream. On any exception, the sample file and, if it
 * was created, the companion are removed, and the exception passes on.
 */
#include "sim/RecordingWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "steno/StenoTypes.h"
#include "xr2/files/StenoFile.h"

namespace sim {
namespace {

// Chunk tags in the header block. RecordingHeader emits them in the order 1, 2, 3, and emits 1
// only when the model has calibration.
constexpr std::uint32_t kCalibrationTag = 1;
constexpr std::uint32_t kSettingsTag = 2;
constexpr std::uint32_t kLayoutTag = 3;
// 256 KiB (1 << 18). Write drains the buffer once it reaches this size, so the buffer holds at
// most this much plus one write's bytes before it is emptied.
constexpr std::size_t kWriteBuffer = 1 << 18;

// Deleter for the sink's unique_ptr. A sink destroyed without Close, for example while an
// exception unwinds, still closes its file, and that fclose result is ignored.
struct SFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Builds the message from strerror of the saved errno value, so callers must capture errno before
// another call changes it.
std::runtime_error WriteError(const std::string& path, int error) {
    return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// Buffered output that remembers the first failure instead of throwing from the encoder's sink.
class CFileSink {
public:
    // A failed open throws at once with fopen's errno. A successful "wb" open truncates any
    // existing file.
    explicit CFileSink(const std::string& path) : m_path(path), m_file(std::fopen(path.c_str(), "wb")) {
        if (!m_file) throw WriteError(path, errno);
        m_buffer.reserve(kWriteBuffer);
    }
    // Counts every byte offered, even after a write error, so Written reports the stream length
    // rather than what reached the disk. Errors surface only in Close.
    void Write(const std::uint8_t* bytes, std::size_t count) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + count);
        m_written += count;
        if (m_buffer.size() >= kWriteBuffer) Drain();
    }
    // Writes what is buffered and closes the file; throws on any failure met on the way.
    void Close() {
        // The buffer is drained before the handle is released from the unique_ptr. A close failure
        // is recorded only if no earlier write error was, so the first failure is the one thrown.
        Drain();
        std::FILE* f = m_file.release();
        if (std::fclose(f) != 0 && m_error == 0) m_error = errno;
        if (m_error != 0) throw WriteError(m_path, m_error);
    }
    std::uint64_t Written() const { return m_written; }

private:
    // Once an error is recorded, later data is discarded instead of written. The buffer is cleared
    // either way, so memory stays bounded. errno is reset first, so a short write that sets no
    // errno is reported as EIO.
    void Drain() {
        errno = 0;
        if (m_error == 0 && !m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file.get()) != m_buffer.size())
            m_error = errno ? errno : EIO;
        m_buffer.clear();
    }

    std::string m_path;
    std::unique_ptr<std::FILE, SFileCloser> m_file;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_written = 0;
    // The first errno met; it stays 0 while every write has succeeded.
    int m_error = 0;
};

// `created` tells whether the file was made (and so is ours to remove after a failure).
void WriteCompanion(const CKeySignalModel& model, const std::string& path, bool& created) {
    // The file is created before any record is added. `created` is set only after creation
    // succeeds, so a failed create leaves nothing for the caller to remove.
    XR2::CStenoFile file;
    if (!file.CreateStenoFile(path, &XR2::DefaultStenoLayout(), XR2::CStenoFile::kFormatValue))
        throw std::runtime_error("cannot create " + path + ": " + file.LastError());
    created = true;
    // Each intended stroke becomes one record holding its keys and stamp, in the model's order.
    for (const SynthStroke& s : model.IntendedStrokes()) file.Records().push_back({s.keys, s.stamp});
    const bool saved = file.SaveStenoFile();
    // The error text is taken before the file is closed. The file is closed even when saving
    // failed, and only then is the failure thrown.
    const std::string why = file.LastError();
    file.CloseStenoFile();
    if (!saved) throw std::runtime_error("cannot write " + path + ": " + why);
}

// Takes back a file this writer made; a device or other special file named as the output
// (a write to /dev/full fails) is left alone.
void RemoveRegularFile(const std::string& path) {
    // The error_code overloads keep this from throwing inside the caller's catch block. A missing
    // path or a failed removal is ignored.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
}

}  // namespace

XR2::SKeyStreamFormat RecordingFormat(int version, std::uint32_t startTime) {
    // The header and the encoder both take this format, so the stream they describe agrees.
    if (version != 1 && version != 2) throw std::invalid_argument("the stream version must be 1 or 2");
    XR2::SKeyStreamFormat format;
    format.version = version;
    format.channelCount = kSynthKeys;
    // Integer microseconds per row. The value is exact only when kRowsPerSecond divides one
    // million.
    format.samplePeriod = 1000000 / kRowsPerSecond;
    format.samplesPerFrame = kSynthRowsPerFrame;
    format.initialTime = startTime;
    format.quantShift = 4;
    return format;
}

std::vector<std::uint8_t> RecordingHeader(const CKeySignalModel& model, int version) {
    std::vector<XR2::SChunk> chunks;
    if (model.HasCalibration()) {
        const auto calibration = model.CalibrationChunk();
        chunks.push_back({kCalibrationTag, {calibration.begin(), calibration.end()}});
    }
    const auto settings = model.SettingsChunk();
    chunks.push_back({kSettingsTag, {settings.begin(), settings.end()}});
    // The layout chunk is the raw in-memory bytes of the default SStenoLayout object, padding
    // included.
    const auto* layout = reinterpret_cast<const std::uint8_t*>(&XR2::DefaultStenoLayout());
    chunks.push_back({kLayoutTag, {layout, layout + sizeof(XR2::SStenoLayout)}});
    return XR2::BuildHeaderBlock(RecordingFormat(version, model.Options().startTime), chunks);
}

std::uint64_t RecordingRows(const CKeySignalModel& model) {
    const std::uint64_t rows = model.RowCount();
    // `whole` is the row count rounded down to full frames of 28. Taking 500 rows a second, 1005
    // rows give whole = 980 (35 frames) and lastMark = 1000. Since 1000 >= 980, the mark falls in
    // the partial tail, so 980 rows are kept. With 1010 rows, whole = 1008 and lastMark = 1000 <
    // 1008, so all 1010 are kept.
    const std::uint64_t whole = rows - rows % kSynthRowsPerFrame;
    // The index of the last row that carries a time mark: the first row of the second that holds
    // the final row.
    const std::uint64_t lastMark = (rows - 1) / kRowsPerSecond * kRowsPerSecond;
    return lastMark >= whole ? whole : rows;
}

std::uint64_t EncodeRecordingStream(CKeySignalModel& model, int version, const XR2::CKeyEncoder::Sink& sink) {
    const std::uint32_t start = model.Options().startTime;
    // The encoder gets the same format as RecordingHeader, and every byte it produces goes
    // straight to `sink`.
    XR2::CKeyEncoder encoder(RecordingFormat(version, start), sink);
    const std::uint64_t total = RecordingRows(model);
    // Rewinding makes the stream start at the model's first row whatever was read before, so
    // repeated calls encode the same rows.
    model.Rewind();
    // One second's worth of rows, reused for every batch.
    std::vector<SynthRow> rows(kRowsPerSecond);
    std::uint64_t done = 0;
    while (done < total) {
        // One second at a time: its first row carries the second's time mark.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kRowsPerSecond, total - done));
        const std::size_t got = model.ReadRows(rows.data(), want);
        if (got != want) throw std::logic_error("the signal model ended early");
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint64_t r = done + i;
            // Row numbers count from the stream start, so a mark lands on rows 0, kRowsPerSecond,
            // 2·kRowsPerSecond and so on. Every other row gets kNoTime.
            const std::uint32_t mark = r % kRowsPerSecond == 0 ? TimeOfDay(rows[i].time) : XR2::kNoTime;
            if (!encoder.AddRow(rows[i].values, mark)) throw std::logic_error("the encoder refused a row");
        }
        done += got;
    }
    // Finish writes the end frame. The value returned counts rows, not bytes.
    if (!encoder.Finish()) throw std::logic_error("the encoder could not finish the stream");
    return done;
}

SRecordingInfo WriteRecording(CKeySignalModel& model, const std::string& path, int version) {
    // The header is built first, so a bad version throws std::invalid_argument before any file is
    // opened.
    const std::vector<std::uint8_t> header = RecordingHeader(model, version);
    SRecordingInfo info;
    info.samplePath = path;
    info.companionPath = XR2::StenoCompanionName(path);
    info.strokes = model.IntendedStrokes().size();
    // A file that could not even be opened was never ours: only what was made is removed.
    std::unique_ptr<CFileSink> out;
    bool companionCreated = false;
    try {
        // `out` stays null if the constructor throws, and the catch then leaves the path alone.
        out = std::make_unique<CFileSink>(path);
        out->Write(header.data(), header.size());
        info.rows = EncodeRecordingStream(model, version,
                                          [&out](const std::uint8_t* bytes, std::size_t count) { out->Write(bytes, count); });
        // Close comes before Written is read and before the companion is made, so a failed sample
        // write throws before any companion exists.
        out->Close();
        info.sampleFileBytes = out->Written();
        // WriteCompanion sets `created` before saving, so a companion that was made but not saved
        // is still removed.
        WriteCompanion(model, info.companionPath, companionCreated);
    } catch (...) {
        if (out) RemoveRegularFile(path);
        if (companionCreated) RemoveRegularFile(info.companionPath);
        // Rethrows the same exception object after the cleanup.
        throw;
    }
    return info;
}

}  // namespace sim
