// vantor-cli info, index, rows and append: their exact output, that the first three leave
// FILE as it was and read it where it lies (nothing in the temporary folder), and that rows
// tells where a damaged or cut stream ends.

#include "DocTestSupport.h"

#include "steno/CliRunner.h"

#include <optional>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace XR2::test {
namespace {

using testing_cli::RunCli;
namespace fs = std::filesystem;

// Each test gets its own folder made by mkdtemp, removed with everything in it by TearDown; the
// files a test writes go there.
class CliDoc : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "vantor-doc-cli-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place inside the string's buffer, so folder holds the
        // created name once the call succeeds.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        m_folder = folder;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (fs::path(m_folder) / name).string();
        // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // A path that cannot be opened reads as no bytes.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_folder)) names.push_back(e.path().filename().string());
        // The names are sorted so the comparison does not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_folder;
};

// Builds the text that rows prints: each row is its time followed by its samples, separated by
// commas, one line per row; time 3240000 with samples 100 and 2000 gives 3240000,100,2000.
std::string RowLines(const std::vector<SRow>& rows) {
    std::string text;
    for (const SRow& r : rows) {
        text += std::to_string(r.time);
        for (std::uint16_t s : r.samples) text += "," + std::to_string(s);
        text += "\n";
    }
    return text;
}

TEST_F(CliDoc, InfoPrintsTheHeaderAndChunksAsStored) {
    SKeyStreamFormat format;
    format.channelCount = 3;
    format.channelTable = {7, 9, 11};
    format.initialTime = 360000;
    Bytes stream;
    CKeyEncoder encoder(format, stream);
    for (int r = 0; r < 100; ++r) {
        const std::uint16_t values[3] = {std::uint16_t(100 + r), 2000, 3000};
        // Only the first row carries a time; the others pass kNoTime.
        encoder.AddRow(values, r == 0 ? 360000 : kNoTime);
    }
    encoder.Finish();
    // The header carries a 3-byte chunk tagged 5 and a 332-byte chunk tagged 2 ahead of the
    // stream.
    const Bytes file = Cat(BuildHeaderBlock(format, std::vector<SChunk>{{5, {'a', 'b', 'c'}}, {2, Bytes(332, 1)}}), stream);
    const std::string path = Write("rec.ovxr2", file);

    const auto result = RunCli({"info", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Offsets are file positions: the second chunk at 55 lies past the first's end at 44 + 3 = 47,
    // and the stream starts at 403, past the second's end at 55 + 332 = 387.
    EXPECT_EQ(result.out,
              "{\"version\":2,\"channels\":3,\"period_us\":2000,\"samples_per_frame\":28,\"initial_time\":360000,"
              "\"shift\":4,\"channel_table\":[7,9,11],\"chunks\":[{\"tag\":5,\"length\":3,\"offset\":44},"
              "{\"tag\":2,\"length\":332,\"offset\":55}],\"stream_start\":403}\n");
    // info leaves the file unchanged and creates nothing else in the folder.
    EXPECT_EQ(Read(path), file);
    EXPECT_EQ(Files(), std::vector<std::string>{"rec.ovxr2"});

    // A missing argument gives exit code 2; a missing file or one that is not a recording gives 1,
    // and the missing file prints nothing on standard output.
    EXPECT_EQ(RunCli({"info"}).exitCode, 2);
    const auto missing = RunCli({"info", path + ".none"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.empty());
    const auto refused = RunCli({"info", Write("bad.ovxr2", Bytes(100, 'x'))});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Unable to open file"), std::string::npos) << refused.err;
}

TEST_F(CliDoc, IndexPrintsWhatOpeningBuilds) {
    const std::vector<SSettingsChange> changes = {{2500, 9 * 360000 + 500, SettingsBlock(0x21)}};
    const SRecording rec = MakeRecording({.seconds = 12, .settingsChanges = changes});
    const std::string path = Write("rec.ovxr2", rec.File());

    std::string expected;
    {
        // The expected text comes from an in-memory document: one offset-and-time line per index
        // entry, a count of settings entries, then each entry's time and its settings in hex.
        SMemoryFiles files;
        files.Put(rec.File());
        CXR2Doc doc(files.fs);
        ASSERT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
        for (const SIndexEntry& e : doc.GetIndex()) expected += std::to_string(e.offset) + " " + std::to_string(e.time) + "\n";
        expected += "settings " + std::to_string(doc.GetSettingsHistory().size()) + "\n";
        for (const SSettingsAtTime& h : doc.GetSettingsHistory()) {
            expected += std::to_string(h.time) + " ";
            for (std::uint8_t b : h.settings) {
                char hex[3];
                // %02x gives two lowercase hex digits per byte, and the three-byte buffer leaves
                // room for the terminating nul.
                std::snprintf(hex, sizeof hex, "%02x", b);
                expected += hex;
            }
            expected += "\n";
        }
        // The history holds the initial entry and the one change.
        ASSERT_EQ(doc.GetSettingsHistory().size(), 2u);
    }
    const auto result = RunCli({"index", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    // The first index entry is offset 0 at time 3240000, which is 9 * 360000, the start of the
    // recording.
    EXPECT_EQ(result.out.substr(0, 10), "0 3240000\n");
    EXPECT_EQ(Read(path), rec.File());  // the index was built in memory only
    EXPECT_EQ(Files(), std::vector<std::string>{"rec.ovxr2"});
}

TEST_F(CliDoc, RowsFromToAndAtMost) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::string path = Write("rec.ovxr2", rec.File());
    const std::uint32_t start = 9 * 360000;
    // 09:00:10 selects rows from start + 1000 and 9:00:12.36 pairs with start + 1236, so clock
    // text and raw numbers name the same times; --max keeps only the first rows.
    const struct {
        std::vector<std::string> args;
        std::vector<SRow> rows;
    } cases[] = {
        {{"--from", "09:00:10", "--max", "3"}, [&] {
             auto r = RowsFrom(rec.rows, start + 1000);
             r.resize(3);
             return r;
         }()},
        {{"--from", std::to_string(start + 1234), "--to", "9:00:12.36"}, RowsFrom(rec.rows, start + 1234, start + 1236)},
        {{"--to", std::to_string(start + 40)}, RowsFrom(rec.rows, 0, start + 40)},
        {{"--from", std::to_string(rec.rows.back().time - 3)}, RowsFrom(rec.rows, rec.rows.back().time - 3)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"rows", path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunCli(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // c.args[1] is the value of the first option, which names the failing case.
        EXPECT_EQ(result.out, RowLines(c.rows)) << c.args[1];
    }
    const auto beyond = RunCli({"rows", path, "--from", std::to_string(rec.rows.back().time + 500)});
    // A start past the last row gives exit code 3 and no output.
    EXPECT_EQ(beyond.exitCode, 3);
    EXPECT_TRUE(beyond.out.empty());
    // Malformed times and negative counts are argument errors, with exit code 2.
    EXPECT_EQ(RunCli({"rows", path, "--from", "12:-5"}).exitCode, 2);
    EXPECT_EQ(RunCli({"rows", path, "--max", "-1"}).exitCode, 2);
    EXPECT_EQ(Read(path), rec.File());

    // A damaged stream: the good rows, then a message and exit code 4.
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    Bytes damaged = rec.stream;
    const Bytes bad = {0x80, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The bad bytes overwrite the start of the frame that begins at ends[40], so the first 41
    // frames stay good.
    std::copy(bad.begin(), bad.end(), damaged.begin() + ends[40]);
    const auto broken = RunCli({"rows", Write("damaged.ovxr2", Cat(rec.header, damaged))});
    EXPECT_EQ(broken.exitCode, 4);
    // 41 good frames of 28 rows each give the first 1148 rows.
    EXPECT_EQ(broken.out, RowLines(std::vector<SRow>(rec.rows.begin(), rec.rows.begin() + 41 * 28)));
    // The message gives the time of the last good row.
    EXPECT_NE(broken.err.find("damaged after 09:00:02.29"), std::string::npos) << broken.err;
}

TEST_F(CliDoc, AppendBuildsARecordingAndTakesAResend) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    // b1 is the header with the first 1000 stream bytes; b2 runs on to 5 bytes past ends[200],
    // inside a frame.
    const std::string b1 = Write("b1", Cat(rec.header, Slice(rec.stream, 0, 1000)));
    const std::string b2 = Write("b2", Slice(rec.stream, 1000, ends[200] + 5));
    const std::string path = (fs::path(m_folder) / "new.ovxr2").string();
    auto result = RunCli({"append", "--new", path, b1, b2});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // append prints true or false for each block, in order.
    EXPECT_EQ(result.out, "true\ntrue\n");
    EXPECT_EQ(StreamOf(Read(path)), Slice(rec.stream, 0, ends[200] + 5));

    // Opened as the viewer opens it: the writer sends again from a few frames back.
    const std::string resend = Write("b3", Slice(rec.stream, ends[190], rec.stream.size()));
    const std::string junk = Write("b4", Bytes(10, 0));
    result = RunCli({"append", path, resend, junk});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "true\ntrue\n");
    // The 10 zero bytes are stored after the stream as they are.
    Bytes expected = Cat(rec.stream, Bytes(10, 0));
    EXPECT_EQ(StreamOf(Read(path)), expected);

    // No block gives exit code 2; a missing block file gives 1, and the recording stays as it was.
    EXPECT_EQ(RunCli({"append", path}).exitCode, 2);
    EXPECT_EQ(RunCli({"append", path, b1 + ".none"}).exitCode, 1);
    EXPECT_EQ(StreamOf(Read(path)), expected);
}


// TMPDIR names another folder for the commands run while it lives.
class CTemporaryFolderVariable {
public:
    // Keeps any current TMPDIR value before overriding it.
    explicit CTemporaryFolderVariable(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR")) m_old = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // Restores the kept value, or removes TMPDIR if it was unset before.
    ~CTemporaryFolderVariable() {
        if (m_old) ::setenv("TMPDIR", m_old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    // Copying is deleted so the old value is restored only once.
    CTemporaryFolderVariable(const CTemporaryFolderVariable&) = delete;
    CTemporaryFolderVariable& operator=(const CTemporaryFolderVariable&) = delete;

private:
    // Empty when TMPDIR was unset at construction.
    std::optional<std::string> m_old;
};

TEST_F(CliDoc, InspectingReadsTheFileWhereItLiesWithoutATemporaryCopy) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::string path = Write("rec.ovxr2", rec.File());
    const std::string empty = m_folder + "/tmp";
    fs::create_directory(empty);
    {
        // A missing temporary folder (or a full one) is no matter: nothing goes there.
        CTemporaryFolderVariable missing(m_folder + "/none");
        // Each inspecting command must still succeed and print something while TMPDIR names a
        // folder that does not exist.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"info", path}, {"index", path}, {"rows", path, "--max", "2"}, {"strokes", path}, {"spans", path}}) {
            const auto result = RunCli(args);
            EXPECT_EQ(result.exitCode, 0) << args[0] << ": " << result.err;
            EXPECT_FALSE(result.out.empty()) << args[0];
        }
    }
    // With TMPDIR on an existing empty folder, a full rows run must leave that folder empty and
    // the file unchanged.
    CTemporaryFolderVariable privateFolder(empty);
    EXPECT_EQ(RunCli({"rows", path}).exitCode, 0);
    EXPECT_TRUE(fs::is_empty(empty));
    EXPECT_EQ(Read(path), rec.File());

    // The file's own limits are still checked, with their own message, and at once.
    const std::string huge = m_folder + "/huge.ovxr2";
    fs::copy_file(path, huge);
    // The copy grows to 5ull << 30, which is 5368709120 bytes.
    fs::resize_file(huge, 5ull << 30);  // sparse
    const auto tooLarge = RunCli({"info", huge});
    EXPECT_EQ(tooLarge.exitCode, 1);
    // info refuses it with exit code 1 and a message naming the path, and writes nothing to the
    // temporary folder.
    EXPECT_NE(tooLarge.err.find("Unable to open file " + huge + ". (cannot open " + huge + ": File too large)"),
              std::string::npos)
        << tooLarge.err;
    EXPECT_TRUE(fs::is_empty(empty));
}

// A stored index entry moved off its frame start, one that loading does not check: `spans` and
// `rows --from` give what they give with the sound index, and tell of no damage.
TEST_F(CliDoc, AStoredEntryOffItsFrameChangesNoSpanAndNoRow) {
    const std::string sound = (fs::path(m_folder) / "sound.ovxr2").string();
    ASSERT_EQ(RunCli({"synth", sound, "--words", "40", "--duration", "60"}).exitCode, 0);
    ASSERT_EQ(RunCli({"companion", sound}).exitCode, 0);  // opening stores the index
    const Bytes file = Read(sound);
    const auto soundSpans = RunCli({"spans", sound});
    ASSERT_EQ(soundSpans.exitCode, 0);
    // The synthesized file must give more than 20 span lines.
    ASSERT_GT(std::count(soundSpans.out.begin(), soundSpans.out.end(), '\n'), 20);
    std::vector<SChunk> chunks = ChunksOf(file);
    // The chunk tagged 257 is read as the index, 8 bytes per entry, and must hold at least 40
    // entries.
    const auto index = std::find_if(chunks.begin(), chunks.end(), [](const SChunk& c) { return c.tag == 257; });
    ASSERT_NE(index, chunks.end());
    const std::size_t entries = index->bytes.size() / 8;
    ASSERT_GE(entries, 40u);
    // Two entries are spoilt in turn, one a third of the way in and one just past the middle.
    for (const std::size_t entry : {entries / 3, entries / 2 + 1}) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        std::vector<SChunk> spoilt = chunks;
        SChunk& moved = *std::find_if(spoilt.begin(), spoilt.end(), [](const SChunk& c) { return c.tag == 257; });
        // Adding 3 to the entry's offset moves it off its frame start; the time at offset + 4
        // stays as it was.
        PutLE32(moved.bytes, 8 * entry, LE32(moved.bytes, 8 * entry) + 3);
        // rows then starts exactly at the spoilt entry's time.
        const std::string from = std::to_string(LE32(moved.bytes, 8 * entry + 4));
        const std::string path = Write("spoilt.ovxr2", WithChunks(file, spoilt));
        const auto spans = RunCli({"spans", path});
        EXPECT_EQ(spans.exitCode, 0) << spans.err;
        EXPECT_EQ(spans.out, soundSpans.out);
        const auto rows = RunCli({"rows", path, "--from", from, "--max", "200"});
        EXPECT_EQ(rows.exitCode, 0) << rows.err;
        // The spoilt file and the sound file must give the same 200 rows.
        EXPECT_EQ(rows.out, RunCli({"rows", sound, "--from", from, "--max", "200"}).out);
    }
}

TEST_F(CliDoc, RowsTellWhereAStreamCutShortEnds) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::vector<std::uint32_t> ends = AlignedFrameEnds(rec.header, rec.stream);
    // The file ends 11 bytes into the frame that follows ends[60].
    const Bytes cut = Cat(rec.header, Slice(rec.stream, 0, ends[60] + 11));
    const std::string path = Write("cut.ovxr2", cut);
    const auto result = RunCli({"rows", path});
    EXPECT_EQ(result.exitCode, 4);
    // 61 whole frames of 28 rows give 1708 good rows.
    const std::vector<SRow> good(rec.rows.begin(), rec.rows.begin() + 61 * 28);
    EXPECT_EQ(result.out, RowLines(good));
    EXPECT_NE(result.err.find("rows: the stream is damaged after 09:00:03.41"), std::string::npos) << result.err;
    // The last good row is at start + 341, which the message shows as 09:00:03.41.
    EXPECT_EQ(good.back().time, 9 * 360000u + 341);
    EXPECT_EQ(Read(path), cut);
}

// `vantor-cli rows FILE | head -1`: the reader of the output goes away early.
TEST_F(CliDoc, AnOutputPipeClosedEarlyLeavesNothingInTheTemporaryFolder) {
    const SRecording rec = MakeRecording({.seconds = 20});
    const std::string path = Write("rec.ovxr2", rec.File());
    const std::string temporary = m_folder + "/tmp";
    fs::create_directory(temporary);
    CTemporaryFolderVariable variable(temporary);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string binary = VANTOR_BIN_DIR "/vantor-cli";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, standard output becomes the pipe's write end, both pipe descriptors are
    // closed, and rows is executed; _exit(127) runs only if execl returns.
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(binary.c_str(), binary.c_str(), "rows", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char line[64];
    // The parent reads once, then closes the only remaining read end, so the child's next write to
    // the pipe raises SIGPIPE.
    ASSERT_GT(::read(out[0], line, sizeof line), 0);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must end by SIGPIPE, the signal's default action, and leave the temporary folder
    // empty.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(CliDoc, AppendSaysWhyABlockIsRefusedAndKeepsAFileUntilABlockIsStored) {
    const SRecording rec = MakeRecording({.seconds = 10, .defaultFormat = true, .withChunks = false});
    const Bytes existing = MakeRecording({.seconds = 6}).File();
    const std::string path = Write("rec.ovxr2", existing);
    // A header whose last chunk claims more than a header may hold, behind two index chunks.
    Bytes header = BuildHeaderBlock(rec.format, std::vector<SChunk>{{259, {1, 0, 0, 0}}, {257, Bytes(16, 9)}});
    // The last 8 bytes are replaced by the 8-byte start of the oversized chunk.
    header.resize(header.size() - 8);
    header.insert(header.end(), {7, 0, 0, 0, 0, 0, 1, 0});
    const std::string bad = Write("bad", header);

    // Even a refused block leaves exit code 0; the refusal shows as false, with a message naming
    // the block's number and path.
    auto result = RunCli({"append", "--new", path, bad});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "false\n");
    EXPECT_EQ(result.err, "vantor-cli append: block 1 (" + bad +
                              ") refused: the writer's header is refused: its chunks take more than 22528 bytes\n");
    // --new did not replace the existing file, because no block was stored.
    EXPECT_EQ(Read(path), existing);

    const std::string samples = Write("samples", rec.stream);
    result = RunCli({"append", "--new", path, bad, samples});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The refused block is reported, and the samples behind it are stored under the default
    // header.
    EXPECT_EQ(result.out, "false\ntrue\n");
    const Bytes file = Read(path);
    EXPECT_EQ(Slice(file, 0, 124), Slice(CKeyCodex::DefaultHeaderBlock(), 0, 124));
    EXPECT_EQ(StreamOf(file), rec.stream);
    result = RunCli({"rows", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // rows reads back every row of the recording.
    EXPECT_EQ(result.out, RowLines(rec.rows));
}

}  // namespace
}  // namespace XR2::test
