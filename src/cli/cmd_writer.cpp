// writer identify/list/import/record/udev-rule: the writer link from the command line;
// writer-sim: the writer simulator.

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/CliCommon.h"
#include "sim/WriterSim.h"
#include "steno/StenoNotation.h"
#include "usb/KeloUsb.h"
#include "usb/UsbDiscovery.h"
#include "writer/RealtimeOpen.h"
#include "writer/RealtimeRun.h"
#include "writer/RealtimeRecording.h"
#include "writer/WriterConnect.h"
#include "writer/WriterImport.h"
#include "writer/WriterNames.h"
#include "xr2/session/OpenSequence.h"

namespace {

// The subcommand words follow this name on the command line; see WriterCommand.
constexpr const char* kWriter = "writer";
constexpr const char* kWriterSim = "writer-sim";

// Prints the message prefixed with the command name on stderr and returns 1, the code for a failed
// operation as opposed to a bad argument.
int Failed(const char* command, const std::string& message)
{
    std::fprintf(stderr, "vantor-cli %s: %s\n", command, message.c_str());
    return 1;
}

// Connects to the writer at `address`; null after printing why.
std::unique_ptr<OvUsb::CKeloUsb> Connect(const std::string& address, const cli::ParsedArgs& parsed, int& exitCode)
{
    std::string error;
    // An address no transport can be made from is reported as a usage error (exit 2), not as a
    // failed connection.
    auto transport = OvUsb::MakeTransport(address, {}, error);
    if (!transport) {
        exitCode = cli::UsageError(kWriter, error);
        return nullptr;
    }
    // The link takes ownership of the transport.
    auto link = std::make_unique<OvUsb::CKeloUsb>(std::move(transport));
    if (const std::string* timeout = parsed.Value("--timeout")) {
        std::uint64_t ms = 0;
        // ParseUnsigned accepts 0, so it is refused separately: "0" and anything above 600000 both
        // give the usage error; the timeout is set before ConnectWriter so the connecting exchange
        // already uses it.
        if (!cli::ParseUnsigned(*timeout, 600000, ms) || ms == 0) {
            exitCode = cli::UsageError(kWriter, "--timeout takes milliseconds from 1 to 600000");
            return nullptr;
        }
        link->SetReceiveTimeout(std::chrono::milliseconds(ms));
    }
    const writer::SConnectOutcome outcome = writer::ConnectWriter(*link);
    // A failed connection prints the outcome's message and gives exit 1; the caller only uses the
    // link when it is not null.
    if (!outcome.connected) {
        exitCode = Failed(kWriter, outcome.message);
        return nullptr;
    }
    return link;
}

// Warnings go to stderr without the vantor-cli prefix; this is the callback given to ListForImport
// and used by the import observer.
void PrintWarning(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

int Identify(OvUsb::CKeloUsb& link)
{
    const OvUsb::SWriterIdentity& id = link.Identity();
    // One JSON object on one line; model is printed signed, the other fields unsigned, and
    // chunk_size comes from the link rather than the identity.
    std::printf("{\"model\":%d,\"revision\":%u,\"variant\":%u,\"extension\":%u,\"chunk_size\":%u}\n", id.model,
                id.revision, id.variant, id.extension, link.ChunkSize());
    return 0;
}

// The list of the writer's files, or the exit code after the listing's message.
bool ListFiles(OvUsb::CKeloUsb& link, std::vector<OvUsb::WriterFileInfo>& list, int& exitCode)
{
    // An empty message means the listing succeeded; any other message is a failure, printed with
    // exit 1, while warnings met along the way have already gone through PrintWarning.
    const writer::SListingOutcome outcome = writer::ListForImport(link, list, PrintWarning);
    if (outcome.message.empty())
        return true;
    exitCode = Failed(kWriter, outcome.message);
    return false;
}

int List(OvUsb::CKeloUsb& link)
{
    std::vector<OvUsb::WriterFileInfo> list;
    int exitCode = 0;
    if (!ListFiles(link, list, exitCode))
        return exitCode;
    // Files are grouped and shown as the dialog rows: printable name, folder path, size and date,
    // separated by tabs, one row per line.
    const auto groups = writer::BuildGroups(list);
    for (const writer::SDialogRow& row : writer::DialogRows(groups))
        std::printf("%s\t%s\t%s\t%s\n", writer::PrintableName(row.name).c_str(), row.path.c_str(), row.size.c_str(),
                    row.date.c_str());
    return 0;
}

// Progress on standard error: a bar redrawn in place on a terminal, a line a file otherwise.
class CCliObserver : public writer::IImportObserver {
public:
    // File descriptor 2 is stderr: when it is a terminal the progress is a redrawn bar, otherwise
    // one line per file.
    CCliObserver() : m_terminal(::isatty(2) == 1) {}
    // Ends a bar still on screen so the shell prompt or later output starts on a new line.
    ~CCliObserver() override { EndBar(); }

    void Warning(const std::string& text) override
    {
        // The bar line has no newline, so it is ended first; otherwise the warning would be
        // appended to the bar.
        EndBar();
        PrintWarning(text);
    }
    void FileStarted(const OvUsb::WriterFileInfo& file, std::size_t index, std::size_t count) override
    {
        // The name is kept for the bar; in line mode the position is shown 1-based, so index 0 of
        // 3 prints "1 of 3".
        m_name = writer::PrintableName(file.folder + file.name);
        if (!m_terminal)
            std::fprintf(stderr, "copying %s (%zu of %zu, %u bytes)\n", m_name.c_str(), index + 1, count, file.size);
    }
    // Only the totals over all files drive the bar; the per-file counts are ignored.
    void Progress(std::uint64_t, std::uint64_t, std::uint64_t allBytes, std::uint64_t allSize) override
    {
        if (!m_terminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, except when allBytes has reached allSize, so the final
        // full bar is always drawn.
        if (allBytes < allSize && now - m_drawn < std::chrono::milliseconds(100))
            return;
        m_drawn = now;
        const int width = 30;
        // For 500 of 1000 bytes, 500 * 30 / 1000 = 15 marks and 50 percent; a total of 0 draws a
        // full bar at 100 percent instead of dividing by zero. The \r returns to the line start
        // and \033[K clears what a longer earlier name left.
        const int filled = allSize ? int(allBytes * width / allSize) : width;
        std::fprintf(stderr, "\r[%s%s] %3d%% %s\033[K", std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(width - filled), '.').c_str(),
                     allSize ? int(allBytes * 100 / allSize) : 100, m_name.c_str());
        m_bar = true;
    }
    // The command line offers no way to cancel a copy.
    bool CancelRequested() override { return false; }

private:
    void EndBar()
    {
        if (m_bar)
            std::fputc('\n', stderr);
        m_bar = false;
    }
    // Set once in the constructor; decides between the bar and the per-file lines.
    bool m_terminal;
    // True while a bar line is on screen without its newline.
    bool m_bar = false;
    std::string m_name;
    // Time of the last bar drawn, used for the 100 ms throttle.
    std::chrono::steady_clock::time_point m_drawn{};
};

int Import(OvUsb::CKeloUsb& link, const std::string& dest, bool all, const std::vector<std::string>& rows)
{
    std::vector<OvUsb::WriterFileInfo> list;
    int exitCode = 0;
    if (!ListFiles(link, list, exitCode))
        return exitCode;
    const auto groups = writer::BuildGroups(list);
    const auto shown = writer::DialogRows(groups);
    // Selection is per group: every shown row's group starts as selected when --all was given and
    // unselected otherwise.
    std::vector<bool> selected(groups.size(), false);
    for (const writer::SDialogRow& row : shown)
        selected[row.group] = all;
    for (const std::string& pick : rows) {
        // "\Jobs\JOB": row JOB of folder \Jobs\; "JOB": a row of the root.
        const auto cut = pick.rfind('\\');
        const std::string folder = cut == std::string::npos ? "\\" : pick.substr(0, cut + 1);
        const std::string name = cut == std::string::npos ? pick : pick.substr(cut + 1);
        bool found = false;
        // Every matching row marks its group, so a pick given twice selects the same group once;
        // one pick matching no row ends the command with exit 1 before anything is copied.
        for (const writer::SDialogRow& row : shown) {
            if (row.path == folder && row.name == name) {
                selected[row.group] = true;
                found = true;
            }
        }
        if (!found)
            return Failed(kWriter, "the writer shows no row " + pick);
    }
    // The list is narrowed to the files of the selected groups, so an empty list here means
    // nothing was chosen.
    writer::KeepSelected(list, groups, selected);
    if (list.empty())
        return Failed(kWriter, "no row is selected: nothing to copy");
    CCliObserver observer;
    const writer::SImportResult result = writer::CopyWriterFiles(link, list, dest, observer);
    // The result message always goes through Warning, which ends an open bar first; only a
    // complete import exits 0.
    observer.Warning(result.message);
    return result.end == writer::EImportEnd::Complete ? 0 : 1;
}

// ---- writer record ------------------------------------------------------------------------

std::atomic<bool> g_recordStop{false};
// The handler only sets the atomic flag; OpenRealtime and the recording's stop hook poll it.
extern "C" void OnRecordSignal(int) { g_recordStop = true; }

// Exit codes of writer record.
constexpr int kRecordLost = 3;
// Exit 3 means the recording ended with a realtime status other than a closed file; exit 4 means
// no file was open on the writer in time.
constexpr int kRecordNoFile = 4;
// Interval between attempts to open the realtime file while the writer has none open.
constexpr auto kNoFileRetry = std::chrono::seconds(1);

// Prints each stroke as `vantor-cli strokes` does: TIME_CS 0xKEYS STENO.
void PrintStrokes(const std::vector<XR2::SStenoTime>& strokes, const XR2::SStenoLayout& layout)
{
    // Notation built from the companion's layout, so the steno text matches the file being
    // written.
    const XR2::CStenoNotation notation(&layout);
    for (const XR2::SStenoTime& s : strokes) {
        std::printf("%u 0x%08X ", s.time, s.stroke);
        cli::PrintLine(notation.StrokeText(s.stroke));
    }
    // Flushed after each batch so the strokes appear at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

// Opens the writer's realtime file, asking again every second while it has none open, for up
// to `wait`. The exit code after a failure's message, or 0.
int OpenRealtime(OvUsb::CKeloUsb& link, std::chrono::seconds wait)
{
    // The deadline is fixed once, so the whole wait is bounded, not each attempt.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool told = false;
    for (;;) {
        const writer::SRealtimeOpenResult result = writer::OpenRealtimeFile(link);
        if (result.outcome == writer::ERealtimeOpen::started)
            return 0;
        // Any outcome other than started or no file open fails at once with exit 1, without
        // waiting.
        if (result.outcome != writer::ERealtimeOpen::noFileOpen)
            return Failed(kWriter, result.message);
        // Gives up when one more retry would pass the deadline or a signal arrived: with --wait 0
        // only one attempt is made; with 30 the attempts go on about once a second until one more
        // second would pass the 30.
        if (std::chrono::steady_clock::now() + kNoFileRetry > deadline || g_recordStop) {
            std::fprintf(stderr, "%s\n", result.message.c_str());
            return kRecordNoFile;
        }
        // The waiting notice is printed once, before the first sleep.
        if (!told)
            std::fprintf(stderr, "No file is open on the writer: waiting up to %lld s for one\n",
                         static_cast<long long>(wait.count()));
        told = true;
        std::this_thread::sleep_for(kNoFileRetry);
    }
}

int Record(OvUsb::CKeloUsb& link, const std::string& out, std::chrono::seconds seconds, std::chrono::seconds wait)
{
    // The calibration and keyboard settings are read before the realtime file is opened, and
    // handed to RunRecording; a failed read gives exit 1.
    writer::CalibrationBlock calibration{};
    writer::KeyboardSettingsBlock keyboardSettings{};
    if (const auto read = writer::ReadWriterBlocks(link, calibration, keyboardSettings);
        read.outcome != writer::ERealtimeOpen::started)
        return Failed(kWriter, read.message);
    if (const int failed = OpenRealtime(link, wait))
        return failed;

    XR2::CXR2Doc doc;
    XR2::CStenoFile strokeFile;
    writer::CRealtimeRecording recording(doc, strokeFile);
    std::string why;
    // On a failed create the document is closed before returning, with the reason Create gave.
    if (recording.Create(out, &why) != writer::CRealtimeRecording::ECreate::created) {
        doc.Close();
        return Failed(kWriter, writer::FormatMessage(writer::kMsgUnableToCreate, out) + " (" + why + ")");
    }

    const auto started = std::chrono::steady_clock::now();
    writer::SRecordHooks hooks;
    // Stops on SIGINT or SIGTERM, or once --seconds have elapsed; seconds 0 means no time limit.
    hooks.stop = [&] {
        return g_recordStop.load() || (seconds.count() > 0 && std::chrono::steady_clock::now() - started >= seconds);
    };
    // Each batch of strokes the recording yields is printed as it arrives.
    hooks.strokes = [&](const std::vector<XR2::SStenoTime>& strokes) { PrintStrokes(strokes, strokeFile.Layout()); };
    // A failed flush is reported but does not end the recording.
    hooks.flushFailed = [](const std::string& failure) {
        std::fprintf(stderr, "vantor-cli %s: %s\n", kWriter, failure.c_str());
    };
    const long status = writer::RunRecording(link, recording, calibration, keyboardSettings, hooks);
    // StopSession runs whatever the status; if it reports a failure, exit 1 is returned before
    // refusals or the status are reported.
    if (!XR2::StopSession(doc, strokeFile, &why))
        return Failed(kWriter, "Unable to save file " + strokeFile.Path() + ". (" + why + ")");
    // Refused sample blocks are only reported, with the last refusal; they do not change the exit
    // code.
    if (recording.RefusedBlocks() > 0)
        std::fprintf(stderr, "vantor-cli %s: %zu blocks of samples were refused (%s)\n", kWriter,
                     recording.RefusedBlocks(), recording.LastRefusal().c_str());
    if (status != 0) {
        std::fprintf(stderr, "%s\n", writer::RealtimeStatusMessage(status).c_str());
        // A writer that closed its realtime file ends the recording normally (0); any other
        // non-zero status gives exit 3.
        return status == OvUsb::kRealtimeClosed ? 0 : kRecordLost;
    }
    return 0;
}

int RecordCommand(const std::string& address, const std::string& out, const cli::ParsedArgs& parsed)
{
    std::uint64_t seconds = 0, wait = 30;
    // Both limits are 1u << 30 seconds; --wait defaults to 30.
    if (const std::string* text = parsed.Value("--seconds"); text && !cli::ParseUnsigned(*text, 1u << 30, seconds))
        return cli::UsageError(kWriter, "--seconds takes a whole number of seconds");
    if (const std::string* text = parsed.Value("--wait"); text && !cli::ParseUnsigned(*text, 1u << 30, wait))
        return cli::UsageError(kWriter, "--wait takes a whole number of seconds");
    // The flag is cleared before the handlers are installed, and the previous handlers are
    // restored once the Guarded call returns.
    g_recordStop = false;
    const auto previousInt = std::signal(SIGINT, OnRecordSignal);
    const auto previousTerm = std::signal(SIGTERM, OnRecordSignal);
    const int result = cli::Guarded(kWriter, [&] {
        int exitCode = 0;
        auto link = Connect(address, parsed, exitCode);
        if (!link)
            return exitCode;
        return Record(*link, out, std::chrono::seconds(seconds), std::chrono::seconds(wait));
    });
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    return result;
}

int WriterCommand(const cli::Args& args)
{
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--all", false}, {"--timeout", true}, {"--seconds", true}, {"--wait", true}},
                           parsed, error))
        return cli::UsageError(kWriter, error);
    const auto& pos = parsed.positionals;
    if (pos.empty())
        return cli::UsageError(kWriter, "give identify, list, import, record or udev-rule");
    const std::string& what = pos[0];
    // record is dispatched first because --seconds and --wait are accepted only with it.
    if (what == "record") {
        if (pos.size() != 3)
            return cli::UsageError(kWriter, "record takes ADDRESS OUT.ovxr2");
        return RecordCommand(pos[1], pos[2], parsed);
    }
    if (parsed.Has("--seconds") || parsed.Has("--wait"))
        return cli::UsageError(kWriter, "--seconds and --wait belong to record");
    if (what == "udev-rule") {
        std::vector<OvUsb::SUsbId> ids;
        // Each positional after udev-rule may hold several ids; they are gathered, and no writer
        // is contacted.
        for (std::size_t i = 1; i < pos.size(); ++i) {
            std::vector<OvUsb::SUsbId> one;
            if (!OvUsb::ParseUsbIdList(pos[i], one, error))
                return cli::UsageError(kWriter, error);
            ids.insert(ids.end(), one.begin(), one.end());
        }
        if (ids.empty())
            return cli::UsageError(kWriter, "udev-rule takes the writers' USB ids VVVV:PPPP");
        std::fputs(OvUsb::UdevRuleLines(ids).c_str(), stdout);
        return 0;
    }
    const bool import = what == "import";
    if ((what == "identify" || what == "list") && pos.size() != 2)
        return cli::UsageError(kWriter, what + " takes one ADDRESS");
    // --all and ROW... exclude each other and one is required: without --all and without rows both
    // sides are false, with --all and rows both are true, and either way it is a usage error.
    if (import && (pos.size() < 3 || (parsed.Has("--all") == (pos.size() > 3))))
        return cli::UsageError(kWriter, "import takes ADDRESS DEST and either --all or ROW...");
    // Unknown words are refused only after the count checks, and before any connection is made.
    if (what != "identify" && what != "list" && !import)
        return cli::UsageError(kWriter, "unknown writer command \"" + what + "\"");
    int exitCode = 0;
    // pos[1] is the address for identify, list and import alike; the checks above guarantee it
    // exists.
    auto link = Connect(pos[1], parsed, exitCode);
    if (!link)
        return exitCode;
    if (what == "identify")
        return Identify(*link);
    if (what == "list")
        return List(*link);
    // Rows are every positional after ADDRESS and DEST.
    return Import(*link, pos[2], parsed.Has("--all"), std::vector<std::string>(pos.begin() + 3, pos.end()));
}

// ---- writer-sim -------------------------------------------------------------------------------

std::atomic<bool> g_stop{false};
// Set by SIGINT, SIGTERM or the --exit-after timer; Serve is given it as its stop flag.
extern "C" void OnStopSignal(int) { g_stop = true; }

// Parses "PATH=CODE,PATH=CODE"; an absent option leaves the map as it is and succeeds, and an
// empty item (as between two commas) is refused.
bool CodeMap(const std::string* text, std::map<std::string, int>& map, std::string& error)
{
    if (!text)
        return true;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find(',', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string item = text->substr(start, end - start);
        // The last '=' splits the item, so "a=b=5" gives path "a=b" and code 5; a later item with
        // the same path replaces the earlier code.
        const auto eq = item.rfind('=');
        std::uint64_t code = 0;
        if (eq == std::string::npos || !cli::ParseUnsigned(item.substr(eq + 1), 0xFFFFFFFFu, code)) {
            error = "\"" + item + "\" is not PATH=CODE";
            return false;
        }
        map[item.substr(0, eq)] = int(code);
        // After the last item start passes the end, so a trailing comma ends the loop without an
        // empty item.
        start = end + 1;
    }
    return true;
}

int WriterSimCommand(const cli::Args& args)
{
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args,
                           {{"--listen", true}, {"--root", true}, {"--model", true}, {"--revision", true},
                            {"--variant", true}, {"--extension", true}, {"--listing-kind", true},
                            {"--entries-per-reply", true}, {"--file-open", false}, {"--stall-after", true},
                            {"--drop-after", true}, {"--lie-length", true}, {"--stale", false}, {"--duplicate", false},
                            {"--hostile-names", false}, {"--endless-listing", false}, {"--endless-files", false},
                            {"--loop-folder", false}, {"--refuse-open", true}, {"--fail-read", true},
                            {"--reply-delay", true}, {"--exit-after", true}, {"--realtime", true}, {"--speed", true},
                            {"--skip", true}, {"--no-file", true}, {"--silent-opens", true}, {"--close-after", true},
                            {"--close-at-end", false}, {"--cut-strokes", false}, {"--split-header", true},
                            {"--short-pieces", true}, {"--header", true}, {"--calibration-bytes", true},
                            {"--keyboard-bytes", true}},
                           parsed, error))
        return cli::UsageError(kWriterSim, error);
    const std::string* listen = parsed.Value("--listen");
    const std::string* root = parsed.Value("--root");
    if (!listen || !root || !parsed.positionals.empty())
        return cli::UsageError(kWriterSim, "give --listen tcp://HOST:PORT and --root DIR");
    // The port may be 0 here (a free one is picked), which a writer address may not be.
    const std::string prefix = "tcp://";
    const auto colon = listen->rfind(':');
    std::uint64_t port = 0;
    if (listen->rfind(prefix, 0) != 0 || colon == std::string::npos || colon <= prefix.size() ||
        !cli::ParseUnsigned(listen->substr(colon + 1), 65535, port))
        return cli::UsageError(kWriterSim, "--listen takes tcp://HOST:PORT");
    const std::string host = listen->substr(prefix.size(), colon - prefix.size());

    sim::SWriterSimOptions options;
    options.root = *root;
    std::uint64_t value = 0;
    // Parses an option into any integer field, casting to that field's type through the shared
    // value; an absent option leaves the field at its default.
    const auto number = [&](const char* name, std::uint64_t max, auto& into) {
        const std::string* text = parsed.Value(name);
        if (!text)
            return true;
        if (!cli::ParseUnsigned(*text, max, value)) {
            error = std::string(name) + " takes a whole number up to " + std::to_string(max);
            return false;
        }
        into = static_cast<std::remove_reference_t<decltype(into)>>(value);
        return true;
    };
    std::uint64_t exitAfter = 0;
    std::uint64_t closeAfter = 0;
    // The chain stops at the first bad option, whose message is then in error.
    if (!number("--model", 0xFFFFFFFFu, options.model) || !number("--revision", 0xFFFFFFFFu, options.revision) ||
        !number("--variant", 0xFFFFFFFFu, options.variant) || !number("--extension", 0xFFFFFFFFu, options.extension) ||
        !number("--listing-kind", 0xFFFFFFFFu, options.listingKind) ||
        !number("--entries-per-reply", 4096, options.entriesPerReply) ||
        !number("--stall-after", 1u << 30, options.stallAfter) || !number("--drop-after", 1u << 30, options.dropAfter) ||
        !number("--exit-after", 86400, exitAfter) || !number("--reply-delay", 60000, options.replyDelayMs) ||
        !number("--skip", 86400, options.realtimeSkipSeconds) || !number("--no-file", 1u << 20, options.realtimeNoFile) ||
        !number("--silent-opens", 1u << 20, options.realtimeSilentOpens) || !number("--close-after", 86400, closeAfter) ||
        !number("--split-header", 1u << 20, options.splitHeaderAt) ||
        !number("--short-pieces", 1u << 20, options.shortPiecesAtO) ||
        !number("--calibration-bytes", 65536, options.calibrationBytes) ||
        !number("--keyboard-bytes", 65536, options.keyboardSettingsBytes) ||
        !CodeMap(parsed.Value("--refuse-open"), options.refuseOpen, error) ||
        !CodeMap(parsed.Value("--fail-read"), options.failRead, error))
        return cli::UsageError(kWriterSim, error);
    // Seconds become milliseconds only when the option is given, so the default stays otherwise; 5
    // becomes 5000, and the 86400 limit keeps the product within int.
    if (parsed.Has("--close-after"))
        options.realtimeCloseAfterMs = int(closeAfter * 1000);
    if (const std::string* speed = parsed.Value("--speed")) {
        char* end = nullptr;
        const double factor = std::strtod(speed->c_str(), &end);
        // strtod alone would take forms such as " 1", "+1", ".5" or "inf"; requiring a leading
        // digit refuses them, *end refuses trailing text, and the negated range test also refuses
        // NaN.
        if (speed->empty() || !std::isdigit(static_cast<unsigned char>((*speed)[0])) || *end != '\0' ||
            !(factor >= 0 && factor <= 100000))
            return cli::UsageError(kWriterSim, "--speed takes a factor from 0 (all at once) to 100000");
        options.realtimeSpeed = factor;
    }
    if (const std::string* header = parsed.Value("--header")) {
        using EHeader = sim::SWriterSimOptions::EHeader;
        if (*header != "full" && *header != "bare" && *header != "none")
            return cli::UsageError(kWriterSim, "--header takes full, bare or none");
        options.realtimeHeader = *header == "full" ? EHeader::Full : *header == "bare" ? EHeader::Bare : EHeader::None;
    }
    if (const std::string* source = parsed.Value("--realtime"))
        options.realtimeSource = *source;
    options.realtimeCloseAtEnd = parsed.Has("--close-at-end");
    options.cutStrokeRecords = parsed.Has("--cut-strokes");
    if (const std::string* lie = parsed.Value("--lie-length")) {
        if (*lie != "extra" && *lie != "huge")
            return cli::UsageError(kWriterSim, "--lie-length takes extra or huge");
        options.lieLength = *lie == "extra" ? sim::SWriterSimOptions::ELie::Extra : sim::SWriterSimOptions::ELie::Huge;
    }
    options.fileOpen = parsed.Has("--file-open");
    options.staleReplies = parsed.Has("--stale");
    options.duplicateReplies = parsed.Has("--duplicate");
    options.hostileNames = parsed.Has("--hostile-names");
    options.endlessListing = parsed.Has("--endless-listing");
    options.endlessFiles = parsed.Has("--endless-files");
    options.loopFolder = parsed.Has("--loop-folder");

    std::unique_ptr<sim::CWriterSim> made;
    std::uint16_t bound = 0;
    try {
        // Listen returns the port actually bound, which is the one to report when the requested
        // port was 0.
        made = std::make_unique<sim::CWriterSim>(options);
        bound = made->Listen(host, std::uint16_t(port));
    } catch (const std::exception& e) {
        return Failed(kWriterSim, e.what());
    }
    sim::CWriterSim& simulator = *made;
    // The handlers are installed only once listening succeeded.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    // The bound port is printed and flushed at once, so a script reading stdout can learn it
    // before Serve begins.
    std::printf("listening on tcp://%s:%u\n", host.c_str(), unsigned(bound));
    std::fflush(stdout);
    std::thread timer;
    if (exitAfter > 0) {
        // The timer polls every 50 ms, so it also ends soon after a signal; when the time is up it
        // sets the flag that stops Serve.
        timer = std::thread([exitAfter] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(exitAfter);
            while (!g_stop && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            g_stop = true;
        });
    }
    simulator.Serve(&g_stop);
    // Setting the flag again after Serve returns makes the timer thread leave its loop, so the
    // join below does not wait out the rest of --exit-after.
    g_stop = true;
    if (timer.joinable())
        timer.join();
    return 0;
}

}  // namespace

// Registers both commands with their usage texts; ADDRESS is checked by MakeTransport only when a
// writer is contacted.
VANTOR_CLI_COMMAND(kWriter,
                   "identify ADDRESS | list ADDRESS | import ADDRESS DEST (--all | ROW...) | "
                   "record ADDRESS OUT.ovxr2 [--seconds S] [--wait S] | udev-rule VVVV:PPPP... "
                   "[--timeout MS]  (ADDRESS: usb, usb:VVVV:PPPP or tcp://HOST:PORT)",
                   WriterCommand);
VANTOR_CLI_COMMAND(kWriterSim,
                   "--listen tcp://HOST:PORT --root DIR [--model N] [--revision N] [--variant N] [--extension N] "
                   "[--listing-kind N] [--entries-per-reply N] [--file-open] [--stall-after N] [--drop-after N] "
                   "[--lie-length extra|huge] [--stale] [--duplicate] [--hostile-names] [--endless-listing] "
                   "[--endless-files] [--loop-folder] [--refuse-open PATH=CODE,...] [--fail-read PATH=CODE,...] "
                   "[--reply-delay MS] [--exit-after SECONDS] [--realtime FILE.ovxr2 [--speed FACTOR] [--skip SECONDS] "
                   "[--no-file N] [--silent-opens N] [--close-after SECONDS] [--close-at-end] [--cut-strokes] "
                   "[--split-header BYTES] [--short-pieces N] [--header full|bare|none] [--calibration-bytes N] "
                   "[--keyboard-bytes N]]",
                   WriterSimCommand);
