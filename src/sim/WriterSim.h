#pragma once
// A writer simulator: serves a folder as the writer's storage over the writer's packets on
// one TCP connection at a time (listings in the writer's form, file opens and reads, the
// identification), with switches for the ways a writer can misbehave.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class CRealtimeSource;

struct SWriterSimOptions {
    std::string root;  // the folder served as the writer's storage

    // What Identify answers.
    std::uint32_t model = 1;
    std::uint32_t revision = 0x0120;
    std::uint32_t variant = 0;
    std::uint32_t extension = 0;

    std::uint32_t listingKind = 2;     // 0: 8.3 names only; 1 and 2: long names follow
    std::uint32_t entriesPerReply = 64;

    int replyDelayMs = 0;  // a slow writer: each reply waits this long

    // Misbehaviour.
    bool fileOpen = false;        // every listing is refused with status 3
    int stallAfter = -1;          // requests answered before the writer falls silent (-1: never)
    int dropAfter = -1;           // requests answered before the connection is dropped
    enum class ELie { None, Extra, Huge } lieLength = ELie::None;  // file reads claim more bytes than they carry
    bool staleReplies = false;    // every reply is preceded by the previous one again
    bool duplicateReplies = false;  // every reply is sent twice
    bool hostileNames = false;    // every listing adds entries whose names are not safe paths
    bool endlessListing = false;  // listings say "more follows" forever, with made-up entries
    bool endlessFiles = false;    // reads never reach the end of a file
    bool loopFolder = false;      // the root holds a folder LOOP that lists as the root does
    std::map<std::string, int> refuseOpen;  // writer path -> status code of the open
    std::map<std::string, int> failRead;    // writer path -> status code of every read

    // The realtime session: "REALTIME.000" holds the strokes of this recording (a key-sample
    // file with its companion) and the sample reads deliver its header block and stream, as
    // the writer has them, from the moment the file is opened. Without one the writer has no
    // file open for realtime.
    std::string realtimeSource;
    double realtimeSpeed = 1.0;      // recording seconds a second; 0: everything at once
    int realtimeSkipSeconds = 0;     // the session starts this far into the recording
    int realtimeNoFile = 0;          // opens answered "no file is open" before one succeeds
    int realtimeSilentOpens = 0;     // opens left without a reply before one is answered
    int realtimeCloseAfterMs = -1;   // the writer closes its realtime file this long after the open
    bool realtimeCloseAtEnd = false; // ... or once everything has been read
    bool cutStrokeRecords = false;   // a stroke reply with new records first ends inside one
    int splitHeaderAt = 0;           // the header block comes in two pieces, the first this long
    int shortPiecesAtO = 0;          // this many one-byte pieces "O" cut out of the stream
    enum class EHeader { Full, Bare, None } realtimeHeader = EHeader::Full;  // chunks, none, no block
    int calibrationBytes = -1;       // a calibration reply of this length (-1: the block's 4676)
    int keyboardSettingsBytes = -1;  // a keyboard settings reply of this length (-1: 332)
};

// The names that hostileNames adds to every listing (each a 5-byte file "EVIL!").
const std::vector<std::string>& HostileNames();

class CWriterSim {
public:
    // Throws std::runtime_error when the realtime source cannot be loaded.
    explicit CWriterSim(SWriterSimOptions options);
    ~CWriterSim();
    CWriterSim(const CWriterSim&) = delete;
    CWriterSim& operator=(const CWriterSim&) = delete;

    // Listens on host:port (port 0 picks a free one); returns the port. Throws
    // std::runtime_error when it cannot.
    std::uint16_t Listen(const std::string& host, std::uint16_t port);
    // Serves connections, one at a time, until Stop (from any thread or a signal handler's
    // flag passed in `stop`).
    void Serve(const std::atomic<bool>* stop = nullptr);
    // Serves on a thread of its own until Stop or destruction.
    void Start();
    void Stop();

    // The reply packets to one request (none while the writer is silent). Keeps the state of
    // one connection: the open file, the requests counted.
    std::vector<std::vector<std::uint8_t>> Answer(const std::uint8_t* request, std::size_t size);
    // Forgets the connection's state (a new connection starts afresh).
    void NewConnection();

    std::uint64_t RequestsServed() const { return m_served.load(); }
    // The realtime recording served, or null.
    const CRealtimeSource* RealtimeSource() const { return m_realtime.get(); }
    // When the realtime file was last opened: the session's recording time runs from here.
    std::chrono::steady_clock::time_point RealtimeOpenedAt() const;

private:
    struct SEntry;
    std::vector<std::uint8_t> List(const std::string& folder, std::uint32_t index, std::uint32_t& more,
                                   bool& found) const;
    std::vector<SEntry> Entries(const std::string& folder, bool& found) const;
    bool HostPath(const std::string& writerPath, std::string& hostPath) const;
    void ServeConnection(int fd, const std::atomic<bool>* stop);
    // The realtime exchanges; an empty reply leaves the request unanswered.
    std::vector<std::uint8_t> OpenRealtime(std::uint32_t seq);
    std::vector<std::uint8_t> ReadRealtimeStrokes(std::uint32_t seq, std::uint32_t offset, std::uint32_t max);
    std::vector<std::uint8_t> ReadRealtimeSamples(std::uint32_t seq, std::uint32_t max);
    std::vector<std::uint8_t> WriterBlock(std::uint32_t seq, std::uint16_t command, std::uint32_t tag,
                                          std::size_t size, int length);
    std::uint64_t RealtimeNow() const;  // the recording's time the writer has reached
    bool RealtimeClosing();             // the writer closes its file now (or did before)

    SWriterSimOptions m_options;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_served{0};
    std::thread m_thread;

    // One connection's state.
    std::string m_openPath;      // host path of the open file
    std::string m_openWriterPath;
    bool m_hostileOpen = false;
    int m_requests = 0;
    std::vector<std::uint8_t> m_lastReply;

    // The realtime session of the connection.
    std::shared_ptr<const CRealtimeSource> m_realtime;
    std::vector<std::uint8_t> m_realtimeHeader;  // the header part the sample reads start with
    std::atomic<std::int64_t> m_realtimeOpenedNs{0};
    bool m_realtimeOpen = false;
    bool m_realtimeClosed = false;
    int m_noFileLeft = 0;
    int m_silentOpensLeft = 0;
    int m_shortPiecesLeft = 0;
    std::size_t m_sampleCursor = 0;
    std::size_t m_runningStrokesRead = 0;
    std::uint32_t m_strokeCutAt = 0xFFFFFFFFu;
};

}  // namespace sim
