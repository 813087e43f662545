#pragma once
// XR2Reader: the decoded key samples of a document as timed sample rows, from any time on.
// It owns its codec and its place in the sample stream, reads the document's file in pieces
// under the document's lock, and listens to the document (rewinds when it is reloaded,
// detaches when it goes away).
//
// Row times are unwrapped at midnight as the time index is, so a recording that passes
// midnight goes on counting up. A stream ends at its end frame; data that a recording added
// behind an end frame is read on from its first time mark (rows before it have no time and are
// not delivered). A damaged stream delivers its good rows and then reports
// EReadState::damaged, with the time of the last good row.
//
// Lock order: the reader's own lock, then the document's.

#include "xr2/codec/KeyCodex.h"
#include "xr2/common/XR2Types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace XR2 {

class CXR2Doc;

// How a damaged stream is told, by every command and window: "damaged after HH:MM:SS.CC" with
// the time of the last row that can be read, or "damaged before its first row" (kNoTime).
std::string DamageText(std::uint32_t lastGoodTime);

class XR2Reader : public IXR2UpdateListener {
public:
    enum class EReadState {
        more,      // the stored data ran out; a recording may add more
        end,       // an end frame closed the stream
        damaged,   // decoding failed after the rows delivered (see GetDamagedAfter)
        detached,  // the document went away
    };

    // How a reader follows its document. A listening reader rewinds when the document is
    // reloaded and detaches when it closes. A reader on another thread must not listen: the
    // document calls its listeners under its own lock, which such a reader takes while it
    // holds its own. It finds a closed document closed and gives no rows; its owner keeps the
    // document alive while it reads and drops what it read when the document changed.
    enum class EFollow { listening, notListening };

    // Detached at once when the document has no header to decode with: check IsAttached().
    explicit XR2Reader(CXR2Doc& document, EFollow follow = EFollow::listening);
    ~XR2Reader() override;
    XR2Reader(const XR2Reader&) = delete;
    XR2Reader& operator=(const XR2Reader&) = delete;

    bool IsAttached() const;
    bool IsPositioned() const;

    // Restarts decoding at the index entry at or before t; rows before t are then skipped.
    // False without index, or for a time more than 100 centiseconds after the last entry.
    bool SeekToTime(std::uint32_t time);

    // Fills up to capacity rows. Stops before the first row at or after `limit` (that row is
    // used up). True when rows were delivered, or the capacity or the limit was reached; false
    // when no row came (see GetState for why) or the stream turned out damaged.
    bool ReadRows(SSampleRow* rows, int capacity, int& count, std::uint32_t limit = kNoTime);

    // Why the last ReadRows stopped.
    EReadState GetState() const;
    // Time of the last good row before damage, kNoTime when none was delivered.
    std::uint32_t GetDamagedAfter() const;

    void OnDataAppended() override {}
    void OnDocumentReloaded() override;
    void OnDocumentClosing() override;

private:
    enum class ETake { empty, full, limitReached, endMark };
    enum class EDecode { progressed, stalled, failed };

    bool ParseDocumentHeader();
    std::uint32_t Refill();
    ETake TakeRows(SSampleRow* rows, int capacity, int& count, std::uint32_t limit);
    EDecode Decode();
    bool RestartAfterEnd();

    mutable std::recursive_mutex m_lock;
    CXR2Doc* m_doc = nullptr;
    bool m_listening = true;
    std::unique_ptr<CKeyCodex> m_codec;
    bool m_positioned = false;
    // Places in the sample stream, relative to its start, so that chunks written before the
    // stream while reading do not move them.
    std::uint32_t m_streamPos = 0;  // next byte to feed to the codec
    std::uint32_t m_segment = 0;    // where the codec was last reset
    std::uint32_t m_lastTime = kNoTime;
    std::uint32_t m_headerGeneration = 0;
    bool m_failed = false;
    int m_untimedRows = 0;  // rows to pass over before the time mark a restart begins at
    bool m_delivered = false;  // a row was delivered since the last seek
    std::uint32_t m_damagedAfter = kNoTime;
    EReadState m_state = EReadState::more;
};

}  // namespace XR2
