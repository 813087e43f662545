// Key-sample documents: header and chunks (info), the time index and settings history that
// opening builds (index), decoded rows (rows), and the appending of recorded blocks (append).
//
// info, index and rows never change FILE: they read it as it is, without copying it; the
// time index they need is built in memory. append changes FILE as a recording does, and
// prints true or false for each block; why a block was refused goes to stderr. With --new an
// existing FILE is replaced only once a block is stored.
//
// Exit codes: 0 done, 1 the file could not be used, 2 bad arguments, 3 (rows) the seek
// failed, 4 (rows) the stream is damaged after the rows printed.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliDocument.h"
#include "xr2/doc/XR2Doc.h"
#include "xr2/doc/XR2Reader.h"

namespace {

constexpr const char* kInfo = "info";
constexpr const char* kIndex = "index";
constexpr const char* kRows = "rows";
constexpr const char* kAppend = "append";
// Each block file is read whole into memory before the document is opened, so one block is capped
// at 2^30 bytes (1 GiB); the cap also keeps its size within the u32 that AppendRealtimeData takes.
constexpr std::size_t kMaxBlockBytes = std::size_t(1) << 30;

using cli::Fail;
using cli::Guarded;
using cli::OpenToInspect;
using cli::ParseOneFile;

// Prints the header fields, channel table, chunk list and sample stream start as one JSON line on
// stdout; opening skips the time index (loadIndex false).
int InfoCommand(const cli::Args& args) {
    std::string path;
    if (const int bad = ParseOneFile(kInfo, args, path)) return bad;
    // Guarded turns a std::exception thrown in the body into its message on stderr and exit 1.
    return Guarded(kInfo, [&] {
        XR2::CXR2Doc doc;
        if (const int failed = OpenToInspect(kInfo, path, doc, false)) return failed;
        const XR2::CKeyCodex& header = doc.GetHeaderCodec();
        std::string json = "{\"version\":" + std::to_string(header.Version()) +
                           ",\"channels\":" + std::to_string(header.ChannelCount()) +
                           ",\"period_us\":" + std::to_string(header.SamplePeriod()) +
                           ",\"samples_per_frame\":" + std::to_string(header.SamplesPerFrame()) +
                           ",\"initial_time\":" + std::to_string(header.InitialTime()) +
                           ",\"shift\":" + std::to_string(header.QuantShift()) + ",\"channel_table\":[";
        // One entry per channel, with a comma before every entry but the first: three channels
        // give [a,b,c].
        for (int c = 0; c < header.ChannelCount(); ++c)
            json += (c ? "," : "") + std::to_string(header.ChannelTable()[std::size_t(c)]);
        json += "],\"chunks\":[";
        bool first = true;
        // Chunks appear in their file order, each as tag, stored length and byte offset.
        for (const XR2::CXR2Doc::SChunk& chunk : doc.ChunksInFileOrder()) {
            json += std::string(first ? "" : ",") + "{\"tag\":" + std::to_string(chunk.tag) +
                    ",\"length\":" + std::to_string(chunk.storedLength) +
                    ",\"offset\":" + std::to_string(chunk.offset) + "}";
            first = false;
        }
        json += "],\"stream_start\":" + std::to_string(doc.GetSampleStreamStart()) + "}";
        std::printf("%s\n", json.c_str());
        doc.Close();
        return 0;
    });
}

// Opens with the time index built, then prints one "offset time" line per index entry, a "settings
// N" count, and for each settings entry its time and the settings bytes as lowercase hex.
int IndexCommand(const cli::Args& args) {
    std::string path;
    if (const int bad = ParseOneFile(kIndex, args, path)) return bad;
    return Guarded(kIndex, [&] {
        XR2::CXR2Doc doc;
        if (const int failed = OpenToInspect(kIndex, path, doc, true)) return failed;
        for (const XR2::SIndexEntry& entry : doc.GetIndex()) std::printf("%u %u\n", entry.offset, entry.time);
        const auto& history = doc.GetSettingsHistory();
        std::printf("settings %zu\n", history.size());
        static const char kHex[] = "0123456789abcdef";
        // Sized once for two digits per settings byte and overwritten in place for each entry;
        // byte 0xA7 becomes a7.
        std::string hex(2 * XR2::kKeyboardSettingsSize, '0');
        for (const XR2::SSettingsAtTime& entry : history) {
            for (std::size_t i = 0; i < XR2::kKeyboardSettingsSize; ++i) {
                hex[2 * i] = kHex[entry.settings[i] >> 4];
                hex[2 * i + 1] = kHex[entry.settings[i] & 15];
            }
            std::printf("%u %s\n", entry.time, hex.c_str());
        }
        doc.Close();
        return 0;
    });
}

// Seeks to --from (default 0) and prints "time,sample,..." lines until ReadRows returns none or
// --max lines are printed; exit 3 means the reader did not attach or seek, exit 4 means damage
// before --max was reached.
int RowsCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--from", true}, {"--to", true}, {"--max", true}}, parsed, error))
        return cli::UsageError(kRows, error);
    if (parsed.positionals.size() != 1) return cli::UsageError(kRows, "give one key-sample file");
    // to starts as kNoTime and is passed to every ReadRows call as its stop time; max starts at
    // UINT64_MAX, so without --max only an empty batch ends the loop.
    std::uint32_t from = 0, to = XR2::kNoTime;
    std::uint64_t max = UINT64_MAX;
    if (const std::string* text = parsed.Value("--from"); text && !cli::ParseTimeArg(*text, from, error))
        return cli::UsageError(kRows, "--from: " + error);
    if (const std::string* text = parsed.Value("--to"); text && !cli::ParseTimeArg(*text, to, error))
        return cli::UsageError(kRows, "--to: " + error);
    if (const std::string* text = parsed.Value("--max"); text && !cli::ParseUnsigned(*text, UINT64_MAX, max))
        return cli::UsageError(kRows, "--max takes a count of rows");
    const std::string& path = parsed.positionals[0];

    return Guarded(kRows, [&] {
        XR2::CXR2Doc doc;
        if (const int failed = OpenToInspect(kRows, path, doc, true)) return failed;
        XR2::XR2Reader reader(doc);
        // Both failures return 3 with no message.
        if (!reader.IsAttached() || !reader.SeekToTime(from)) return 3;
        const int channels = doc.GetChannelCount();
        // Rows come in batches of up to 512 through one reused buffer.
        std::vector<XR2::SSampleRow> rows(512);
        std::uint64_t printed = 0;
        std::string line;
        while (printed < max) {
            int count = 0;
            reader.ReadRows(rows.data(), int(rows.size()), count, to);
            if (count == 0) break;
            // The inner test can stop mid-batch: --max 700 prints all 512 rows of the first batch
            // and 188 of the second, then the outer test ends the loop.
            for (int r = 0; r < count && printed < max; ++r, ++printed) {
                line = std::to_string(rows[std::size_t(r)].time);
                for (int c = 0; c < channels; ++c) {
                    line += ',';
                    line += std::to_string(rows[std::size_t(r)].samples[c]);
                }
                line += '\n';
                std::fputs(line.c_str(), stdout);
            }
        }
        // State and damage are read before Close; the two damage reports apply only when the loop
        // stopped on an empty batch, not on --max.
        const XR2::XR2Reader::EReadState state = reader.GetState();
        const bool cutShort = doc.IsDamaged();
        const std::uint32_t readableUntil = doc.GetDamagedAfter();
        doc.Close();
        if (printed < max && state == XR2::XR2Reader::EReadState::damaged) return cli::DamagedStream(kRows, reader);
        // The rows ran out where opening found the file damaged (a file cut short).
        if (printed < max && state == XR2::XR2Reader::EReadState::more && cutShort)
            return cli::DamagedStream(kRows, readableUntil);
        return 0;
    });
}

// Opens FILE (created with --new) and appends each block in argument order, printing true or false
// per block; a refused block does not stop later ones, and the exit code stays 0.
int AppendCommand(const cli::Args& args) {
    cli::ParsedArgs parsed;
    std::string error;
    if (!cli::ParseOptions(args, {{"--new", false}}, parsed, error)) return cli::UsageError(kAppend, error);
    if (parsed.positionals.size() < 2) return cli::UsageError(kAppend, "give a key-sample file and at least one block");
    const std::string& path = parsed.positionals[0];
    // Every block is read before the file is touched.
    std::vector<std::vector<std::uint8_t>> blocks(parsed.positionals.size() - 1);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (!cli::ReadWholeFile(parsed.positionals[i + 1], kMaxBlockBytes, blocks[i], error)) return Fail(kAppend, error);

    return Guarded(kAppend, [&] {
        XR2::CXR2Doc doc;
        // With --new the document is created as a recording; otherwise the existing file is opened
        // for appending.
        const bool opened = parsed.Has("--new") ? doc.CreateRecording(path, &error) : doc.OpenExisting(path, &error);
        if (!opened) return Fail(kAppend, "Unable to open file " + path + ". (" + error + ")");
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            std::string why;
            // The u32 cast cannot truncate, as each block is at most kMaxBlockBytes.
            const bool stored = doc.AppendRealtimeData(blocks[i].data(), std::uint32_t(blocks[i].size()), &why);
            std::printf("%s\n", stored ? "true" : "false");
            // Flushing after each result keeps the true/false lines on stdout in step with the
            // reasons on stderr when both go to one terminal or log.
            std::fflush(stdout);
            if (!stored)
                std::fprintf(stderr, "vantor-cli %s: block %zu (%s) refused: %s\n", kAppend, i + 1,
                             parsed.positionals[i + 1].c_str(), why.c_str());
        }
        doc.Close();
        return 0;
    });
}

}  // namespace

// Each line registers its command during static initialisation, before main() dispatches on the
// first argument.
VANTOR_CLI_COMMAND(kInfo, "FILE.ovxr2", InfoCommand);
VANTOR_CLI_COMMAND(kIndex, "FILE.ovxr2", IndexCommand);
VANTOR_CLI_COMMAND(kRows, "FILE.ovxr2 [--from T] [--to T] [--max N]", RowsCommand);
VANTOR_CLI_COMMAND(kAppend, "[--new] FILE.ovxr2 BLOCK...", AppendCommand);
