// vantor-cli render: the picture is the sample view's page for the options given, FILE stays
// as it was, and bad arguments are refused.

#include "app/QtSurface.h"
#include "app/SamplePage.h"
#include "stream/StreamTestSupport.h"
#include "steno/CliRunner.h"

#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace XR2;
using namespace XR2::test;
using testing_cli::RunCli;

namespace {

// Each test gets its own temporary folder holding rec.ovxr2. The recording is built from a fixed
// seed, so the command and ExpectedPage both start from the same bytes.
class CliRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string folder = (std::filesystem::temp_directory_path() / "vantor-render-cli-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer, so `folder` holds the created
        // name afterwards. A null result means no folder was made, and the test stops there.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        m_folder = folder;
        // Static, so the 30-second recording is built once and shared by every test in the
        // process.
        static const SStreamRecording rec = MakeStreamRecording({.seconds = 30, .seed = 41});
        m_bytes = rec.File();
        m_path = m_folder + "/rec.ovxr2";
        // The ofstream is a temporary and closes at the end of this statement, so the file is
        // complete before any command reads it.
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
    }
    void TearDown() override
    {
        std::error_code ec;
        // Uses the error_code overload so that a failed removal cannot throw out of TearDown.
        std::filesystem::remove_all(m_folder, ec);
    }
    static Bytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The page drawn here, as the command should draw it.
    QImage ExpectedPage(bool notes, double zoom, std::uint32_t from, int width, int height, int dpi)
    {
        // Draws the page in-process from the same bytes, through in-memory files. The PNG written
        // by the command must equal this image.
        SMemoryFiles files;
        files.Put(m_bytes);
        CXR2Doc doc(files.fs, &MakeStreamer);
        EXPECT_TRUE(doc.OpenExisting(SMemoryFiles::kPath));
        CMechanicalNotes notesPresenter;
        CDefaultXR2Render rowsPresenter;
        // notes picks CMechanicalNotes; otherwise the default renderer is used, matching
        // "--presenter default" in the cases.
        ISamplesPresenter& presenter = notes ? static_cast<ISamplesPresenter&>(notesPresenter) : rowsPresenter;
        ApplySampleViewSettings(presenter, "Courier New", doc.GetLayoutRecord());
        CQtImageSurface surface(width, height, dpi, dpi);
        SSamplePage page;
        page.presenter = &presenter;
        page.streamer = doc.GetStreamer();
        // The page's first stroke is the span FindStroke gives for time `from` with keys 0.
        page.top = doc.GetStreamer()->FindStroke(from, 0);
        page.zoom = zoom;
        DrawSamplePage(surface, width, height, page);
        // Both sides are converted to RGB32 before the == comparison, so the format the PNG loads
        // in does not matter.
        return surface.Image().convertToFormat(QImage::Format_RGB32);
    }

    std::string m_folder;
    std::string m_path;
    Bytes m_bytes;
};

}  // namespace

TEST_F(CliRender, DrawsTheViewsPageForTheOptionsAndLeavesTheFileAlone)
{
    CStreamDoc doc(m_bytes);
    const std::vector<SStrokeSpan> spans = AllSpans(doc.Stream());
    ASSERT_GT(spans.size(), 40u);
    // Time of the row at activityStart in the 41st span, a point some way into the recording. The
    // .at throws if activityStart is outside the span's rows.
    const std::uint32_t t = spans[40].rows.at(std::size_t(spans[40].activityStart)).time;

    // Each case pairs command options with the values ExpectedPage should use for them. The
    // "defaults" row states what the command uses with no options: notes, zoom 0.125, from 0, 960
    // by 1080 at 96 dpi.
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool notes;
        double zoom;
        std::uint32_t from;
        int width, height, dpi;
    } cases[] = {
        {"defaults", {}, true, 0.125, 0, 960, 1080, 96},
        {"notes from a time", {"--from", std::to_string(t), "--width", "500", "--height", "400"}, true, 0.125, t, 500, 400, 96},
        {"default renderer", {"--presenter", "default", "--zoom", "0.25", "--from", std::to_string(t), "--width", "640",
                              "--height", "480", "--dpi", "120"}, false, 0.25, t, 640, 480, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes the same page.png, replacing the one before.
        const std::string out = m_folder + "/page.png";
        std::vector<std::string> args = {"render", m_path, "--out", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const testing_cli::CliResult r = RunCli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        QImage picture(QString::fromStdString(out));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.width(), c.width);
        EXPECT_EQ(picture.height(), c.height);
        const QImage expected = ExpectedPage(c.notes, c.zoom, c.from, c.width, c.height, c.dpi);
        EXPECT_TRUE(picture.convertToFormat(QImage::Format_RGB32) == expected) << "not the view's page";
        // Counts the non-black pixels of the expected page. For 960 by 1080 the limit is 1036800 /
        // 50 = 20736, so an all-black pair of images cannot pass as equal pages.
        int lit = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                lit += expected.pixel(x, y) != qRgb(0, 0, 0) ? 1 : 0;
        EXPECT_GT(lit, c.width * c.height / 50) << "a page with strokes on it";
    }
    EXPECT_EQ(Read(m_path), m_bytes) << "the file is not changed";
    // Exactly two regular files may remain, rec.ovxr2 and page.png. Any leftover temporary file
    // would raise the count.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u) << "nothing but the file and the picture";
}

TEST_F(CliRender, RefusesBadArgumentsAndReportsFailures)
{
    const std::string out = m_folder + "/x.png";
    // Each argument list must be refused with exit code 2 and the usage line. The lists cover: no
    // --out, no FILE, two FILEs, an unknown presenter, zooms 2, 0.01 and -1, a non-numeric --from,
    // and out-of-range sizes and dpi.
    const std::vector<std::vector<std::string>> usage = {
        {"render", m_path},
        {"render", "--out", out},
        {"render", m_path, m_path, "--out", out},
        {"render", m_path, "--out", out, "--presenter", "rows"},
        {"render", m_path, "--out", out, "--zoom", "2"},
        {"render", m_path, "--out", out, "--zoom", "0.01"},
        {"render", m_path, "--out", out, "--zoom", "-1"},
        {"render", m_path, "--out", out, "--from", "half past nine"},
        {"render", m_path, "--out", out, "--width", "0"},
        {"render", m_path, "--out", out, "--height", "16385"},
        {"render", m_path, "--out", out, "--width", "16384", "--height", "16384"},
        {"render", m_path, "--out", out, "--dpi", "10"},
    };
    for (const auto& args : usage) {
        const testing_cli::CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_NE(r.err.find("usage: vantor-cli render FILE.ovxr2 --out OUT.png"), std::string::npos) << r.err;
    }
    // A file that does not exist, and an output in a folder that does not exist, are failures
    // (exit 1) rather than usage errors.
    const testing_cli::CliResult missing = RunCli({"render", m_folder + "/none.ovxr2", "--out", out});
    EXPECT_EQ(missing.exitCode, 1);
    const testing_cli::CliResult unwritable = RunCli({"render", m_path, "--out", m_folder + "/no/such/folder.png"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
    // No refused or failed run may leave x.png behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}
