// Printing through Qt: the page loop into a PDF file (page count and size, and a page read
// back with pdftoppm shows black notes on white inside the columns), the window's Print and
// Print Selection commands with a PDF printer in place of the dialog, and vantor-cli print,
// whose pages must be the window's.

#include "app/Messages.h"
#include "app/PrintJob.h"
#include "app/QtPrintTarget.h"
#include "app/VantorDlg.h"
#include "QtTestSupport.h"
#include "render/PrintPages.h"
#include "session/RecordingFixture.h"
#include "steno/CliRunner.h"
#include "stream/StreamTestSupport.h"

#include <QImage>
#include <QPageSize>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace XR2;
using testing_cli::RunCli;

// Runs a shell command and returns all it wrote to standard output, or an empty string when popen
// fails; standard error is not captured, so callers redirect it.
std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads in 4096-byte blocks until fread returns 0 at end of stream or on error.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

struct SPdfInfo {
    // -1 pages and a zero size mark what pdfinfo did not report.
    int pages = -1;
    double width = 0, height = 0;  // points, of the first page
};

// What pdfinfo reads in the file.
SPdfInfo PdfInfo(const std::string& path)
{
    // Each field is filled only when its line is found in the output, so a missing or unreadable
    // file keeps the defaults.
    SPdfInfo info;
    const std::string text = Run("pdfinfo '" + path + "' 2>/dev/null");
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(Pages:\s+(\d+))")))
        info.pages = std::stoi(m[1]);
    // Width comes first, then height, in points with decimals allowed, e.g. "841.89 x 595.276 pts"
    // for A4 landscape.
    if (std::regex_search(text, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
        info.width = std::stod(m[1]);
        info.height = std::stod(m[2]);
    }
    return info;
}

// Page `page` (from 1) of a PDF file rendered by pdftoppm.
QImage RenderedPage(const std::string& pdf, int page, int dpi)
{
    // With -singlefile pdftoppm writes prefix.png, which is loaded and removed; when the render
    // fails the image is null.
    const std::string prefix = pdf + ".page";
    Run("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " + std::to_string(page) +
        " -png -singlefile '" + pdf + "' '" + prefix + "'");
    QImage image(QString::fromStdString(prefix + ".png"));
    std::filesystem::remove(prefix + ".png");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Every page of two PDF files looks the same.
::testing::AssertionResult SamePages(const std::string& a, const std::string& b)
{
    // Page counts must match and be at least 1, then pages are compared pixel for pixel at 50 dpi;
    // the first difference ends the check.
    const int pages = PdfInfo(a).pages;
    if (pages < 1 || PdfInfo(b).pages != pages)
        return ::testing::AssertionFailure() << "page counts " << pages << " and " << PdfInfo(b).pages;
    for (int p = 1; p <= pages; ++p)
        if (RenderedPage(a, p, 50) != RenderedPage(b, p, 50))
            return ::testing::AssertionFailure() << "page " << p << " differs";
    return ::testing::AssertionSuccess();
}

class PrintToPdf : public testing_files::TempFolder {};

TEST_F(PrintToPdf, PagesOfThePaperWithBlackNotesOnWhiteInTheColumns)
{
    static const test::SStreamRecording rec = test::MakeStreamRecording({.seconds = 90, .seed = 23});
    test::CStreamDoc doc(rec.File());
    CMechanicalNotes presenter;
    ApplyPrintSettings(presenter, nullptr);

    const struct {
        const char* what;
        QPageSize::PageSizeId paper;
        QPageLayout::Orientation orientation;
        double width, height;  // points
    } papers[] = {
        {"Letter portrait", QPageSize::Letter, QPageLayout::Portrait, 612, 792},
        {"A4 landscape", QPageSize::A4, QPageLayout::Landscape, 841.89, 595.276},
    };
    for (const auto& paper : papers) {
        SCOPED_TRACE(paper.what);
        const std::string path = Path(std::string(paper.what) + ".pdf");
        // Opened, printed into and committed in that order; 300 is the resolution the pages are
        // drawn at.
        CPdfFile pdf(QString::fromStdString(path), QPageLayout(QPageSize(paper.paper), paper.orientation, {}), 300);
        QString error;
        ASSERT_TRUE(pdf.Open(error)) << error.toStdString();
        const SPrintOutcome outcome = PrintRange(presenter, pdf.Target(), doc.Stream().begin(), doc.Stream().end());
        ASSERT_EQ(outcome.result, EPrintResult::Printed);
        ASSERT_GE(outcome.pages, 2);
        // Before Commit no file exists at the path.
        EXPECT_FALSE(std::filesystem::exists(path)) << "the file appears only when the job is done";
        ASSERT_TRUE(pdf.Commit(error)) << error.toStdString();
        const SPdfInfo info = PdfInfo(path);
        EXPECT_EQ(info.pages, outcome.pages);
        // A tolerance of 0.5 accepts the size written in whole points, e.g. 842 for 841.89.
        EXPECT_NEAR(info.width, paper.width, 0.5);  // whole points
        EXPECT_NEAR(info.height, paper.height, 0.5);
    }

    // Page 1 of the last file (A4 landscape: two columns at 2049-7089 and 9748-14788 of its
    // 16838 units), at 72 dpi: 20 units a pixel.
    const QImage page = RenderedPage(Path("A4 landscape.pdf"), 1, 72);
    // 842 pixels across: 841.89 points rendered at 72 dpi, one pixel a point, rounded up.
    ASSERT_EQ(page.width(), 842);
    // Integer division: px(2049) = 102, px(7089) = 354, px(9748) = 487, px(14788) = 739 and
    // px(720) = 36.
    const auto px = [](int units) { return units / 20; };
    const int columns[2][2] = {{px(2049), px(7089)}, {px(9748), px(14788)}};
    int dark[2] = {0, 0};
    int coloured = 0;
    int outside = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = page.pixel(x, y);
            // A pixel counts as coloured when red and green, or green and blue, differ by more
            // than 8; black, grey and white keep them equal.
            if (std::abs(qRed(c) - qGreen(c)) > 8 || std::abs(qGreen(c) - qBlue(c)) > 8)
                ++coloured;
            // Only pixels with gray 96 or darker count as ink.
            if (qGray(c) > 96)
                continue;
            int in = -1;
            for (int i = 0; i < 2; ++i)
                if (x >= columns[i][0] - 1 && x <= columns[i][1] + 1 && y >= px(720) - 1)
                    in = i;
            if (in < 0)
                ++outside;
            else
                ++dark[in];
        }
    EXPECT_EQ(coloured, 0) << "black, grey and white only";
    EXPECT_EQ(outside, 0) << "ink outside the columns";
    EXPECT_GT(dark[0], 2000) << "notes in the first column";
    EXPECT_GT(dark[1], 2000) << "notes in the second column";
    // A pixel in the top margin at mid width must be pure white.
    EXPECT_EQ(page.pixel(page.width() / 2, 5), qRgb(255, 255, 255)) << "white paper";
}

TEST(PrintDialog, OffersNoPageRangeOrSelection)
{
    QPrinter printer;
    bool checked = false;
    // The timer runs inside the modal loop that ShowPrintDialog starts.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (const char* choice : {"printRange", "pagesRadioButton", "printSelection", "printCurrentPage"}) {
            auto* button = dialog->findChild<QRadioButton*>(QString::fromLatin1(choice));
            ASSERT_NE(button, nullptr) << choice;
            // Each range choice is found by its object name and must be present but disabled.
            EXPECT_FALSE(button->isEnabled()) << choice << " is offered";
        }
        EXPECT_TRUE(dialog->testOption(QAbstractPrintDialog::PrintToFile));
        checked = true;
        dialog->reject();
    });
    // A rejected dialog makes ShowPrintDialog return false.
    EXPECT_FALSE(ShowPrintDialog(printer, nullptr));
    EXPECT_TRUE(checked);
}

TEST(PrintJobDuplex, TwoSidedWherePrintersOfferIt)
{
    using D = QPrinter::DuplexMode;
    const QList<D> both = {QPrinter::DuplexNone, QPrinter::DuplexLongSide, QPrinter::DuplexShortSide};
    // Long edge for portrait and short edge for landscape when both are offered; otherwise
    // one-sided, even when only the other two-sided mode is offered.
    EXPECT_EQ(DuplexFor(QPageLayout::Portrait, both), QPrinter::DuplexLongSide);
    EXPECT_EQ(DuplexFor(QPageLayout::Landscape, both), QPrinter::DuplexShortSide);
    EXPECT_EQ(DuplexFor(QPageLayout::Portrait, {QPrinter::DuplexNone}), QPrinter::DuplexNone);
    EXPECT_EQ(DuplexFor(QPageLayout::Portrait, {QPrinter::DuplexShortSide}), QPrinter::DuplexNone);
    EXPECT_EQ(DuplexFor(QPageLayout::Landscape, {}), QPrinter::DuplexNone);
}

// The main window over a recording of about 250 strokes, printing into PDF files.
class PrintCommands : public testing_files::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        testing_session::WriteSmallRecording(Path("rec.ovxr2"), 250, 17);
        m_dlg = std::make_unique<CVantorDlg>(QStringList{QStringLiteral("vantor"), QString::fromStdString(Path("rec.ovxr2"))});
        ASSERT_TRUE(ShowActive(*m_dlg));
        // The previous sink is kept and restored in TearDown; messages raised while the window
        // opened the recording above are not captured.
        m_previousSink = SetMessageSink([this](EMessageIcon icon, const QString& text) {
            m_messages.push_back({icon, text.toStdString()});
        });
    }
    void TearDown() override
    {
        SetMessageSink(m_previousSink);
        m_dlg.reset();
        TempFolder::TearDown();
    }
    // The dialog's place: a PDF printer with the paper given, or a cancelled dialog.
    void PrintToFile(const std::string& name, const QPageSize& paper = QPageSize(QPageSize::Letter))
    {
        // Replaces the print dialog: each call counts in m_chosen and sets the printer to write a
        // PDF at the given path at 300 dpi, the --dpi the command-line runs below pass.
        m_dlg->SetPrinterChoice([this, name, paper](QPrinter& printer, QWidget*) {
            ++m_chosen;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(Path(name)));
            printer.setPageSize(paper);
            printer.setResolution(300);
            return true;
        });
    }
    // A time the steno view shows for the span.
    static std::string TimeArg(const SStrokeSpan& span)
    {
        // The time of the span's row at activityStart; at() throws when that index is out of
        // range.
        return std::to_string(span.rows.at(std::size_t(span.activityStart)).time);
    }

    std::unique_ptr<CVantorDlg> m_dlg;
    MessageSink m_previousSink;
    std::vector<std::pair<EMessageIcon, std::string>> m_messages;
    int m_chosen = 0;
};

TEST_F(PrintCommands, PrintAndPrintSelectionPrintTheirRangesAsTheCommandLineDoes)
{
    CVirtualQuobinStreamer& streamer = *m_dlg->Document().GetStreamer();
    PrintToFile("all.pdf");
    // The range printed is read back through PrintStart and PrintEnd right after.
    m_dlg->OnCommand(57607);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_TRUE(m_dlg->PrintStart() == streamer.begin());
    EXPECT_TRUE(m_dlg->PrintEnd() == streamer.end());
    const int allPages = PdfInfo(Path("all.pdf")).pages;
    EXPECT_GE(allPages, 2);
    EXPECT_NEAR(PdfInfo(Path("all.pdf")).width, 612, 0.01);

    // The whole document, as vantor-cli prints it.
    const testing_cli::CliResult whole = RunCli({"print", Path("rec.ovxr2"), "--out", Path("cli-all.pdf"), "--dpi", "300"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // vantor-cli reports its page count on standard output, which must equal the window's.
    EXPECT_EQ(whole.out, "pages " + std::to_string(allPages) + "\n");
    EXPECT_TRUE(SamePages(Path("all.pdf"), Path("cli-all.pdf")));

    // A selection made upward (anchor after the end) prints from the smaller end through the
    // anchor's span; vantor-cli takes the same spans by their times.
    CXR2DisplayCtrl& view = m_dlg->SampleView();
    const auto first = streamer.begin() + 30;
    const auto last = streamer.begin() + 140;
    // Anchor set at last, then extended back to first, so the selection runs upward.
    view.MoveSelection(last, false);
    view.MoveSelection(first, true);
    PrintToFile("selection.pdf");
    m_dlg->OnCommand(32785);
    EXPECT_TRUE(m_dlg->PrintStart() == first);
    // PrintEnd is one past the anchor's span: begin + 141 for a selection between begin + 30 and
    // begin + 140.
    EXPECT_TRUE(m_dlg->PrintEnd() == last + 1);
    const testing_cli::CliResult part = RunCli({"print", Path("rec.ovxr2"), "--out", Path("cli-selection.pdf"), "--dpi",
                                                "300", "--from", TimeArg(*last), "--to", TimeArg(*first)});
    ASSERT_EQ(part.exitCode, 0) << part.err;
    EXPECT_TRUE(SamePages(Path("selection.pdf"), Path("cli-selection.pdf")));
    EXPECT_LT(PdfInfo(Path("selection.pdf")).pages, allPages);

    // A selection that ends at the last span includes it: the same pages as the document's
    // tail from the command line without --to.
    view.MoveSelection(streamer.end() - 1, false);
    view.MoveSelection(streamer.end() - 20, true);
    PrintToFile("tail.pdf");
    m_dlg->OnCommand(32785);
    // A selection reaching end() - 1 makes PrintEnd equal end(), one past the last span.
    EXPECT_TRUE(m_dlg->PrintEnd() == streamer.end());
    const testing_cli::CliResult tail = RunCli({"print", Path("rec.ovxr2"), "--out", Path("cli-tail.pdf"), "--dpi", "300",
                                                "--from", TimeArg(*(streamer.end() - 20))});
    ASSERT_EQ(tail.exitCode, 0) << tail.err;
    // The last 20 spans fit on one page.
    EXPECT_EQ(tail.out, "pages 1\n");
    EXPECT_TRUE(SamePages(Path("tail.pdf"), Path("cli-tail.pdf")));
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(PrintCommands, NarrowPagesCancelsAndNoDocumentPrintNothing)
{
    // A page too narrow for a column: an error box, and no file.
    PrintToFile("narrow.pdf", QPageSize(QSizeF(4, 6), QPageSize::Inch));
    m_dlg->OnCommand(57607);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].first, EMessageIcon::Error);
    // Only the reason's wording is checked, not the whole text.
    EXPECT_NE(m_messages[0].second.find("too narrow"), std::string::npos) << m_messages[0].second;
    EXPECT_FALSE(std::filesystem::exists(Path("narrow.pdf")));

    // Cancel in the progress dialog while the job runs: no file, no message.
    PrintToFile("cancelled.pdf");
    // Cancel comes from a zero-delay timer, which runs once the job turns the event loop under its
    // progress dialog.
    QTimer::singleShot(0, m_dlg.get(), [this] {
        if (auto* progress = m_dlg->findChild<QProgressDialog*>())
            progress->cancel();
    });
    m_dlg->OnCommand(57607);
    EXPECT_FALSE(std::filesystem::exists(Path("cancelled.pdf")));
    // Still one message, the narrow page's: cancelling adds none.
    EXPECT_EQ(m_messages.size(), 1u);

    // The dialog cancelled: nothing.
    m_dlg->SetPrinterChoice([this](QPrinter&, QWidget*) { return ++m_chosen, false; });
    m_dlg->OnCommand(32785);
    EXPECT_EQ(m_messages.size(), 1u);

    // Without a document the commands do not even ask for a printer.
    m_dlg->StopSession();
    // Reset after the commands above counted, so any count now comes from the two commands sent
    // without a document.
    m_chosen = 0;
    m_dlg->OnCommand(57607);
    m_dlg->OnCommand(32785);
    EXPECT_EQ(m_chosen, 0);
    // No PDF at all in the folder: the narrow, cancelled and unchosen jobs left none behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_NE(entry.path().extension(), ".pdf") << entry.path();
}

TEST_F(PrintCommands, CommandLineContract)
{
    const std::string rec = Path("rec.ovxr2");
    const auto before = testing_files::ReadBytes(rec);
    // Legal in landscape is expected as 1008 by 612 points.
    const testing_cli::CliResult legal = RunCli({"print", rec, "--out", Path("legal.pdf"), "--paper", "legal", "--landscape"});
    ASSERT_EQ(legal.exitCode, 0) << legal.err;
    const SPdfInfo info = PdfInfo(Path("legal.pdf"));
    EXPECT_EQ(legal.out, "pages " + std::to_string(info.pages) + "\n");
    EXPECT_NEAR(info.width, 1008, 0.01);
    EXPECT_NEAR(info.height, 612, 0.01);
    EXPECT_EQ(testing_files::ReadBytes(rec), before) << "the recording is not changed";

    const std::string out = Path("x.pdf");
    // Each argument list is malformed in one way and must exit with 2 and print the usage line.
    const std::vector<std::vector<std::string>> usage = {
        {"print", rec},
        {"print", "--out", out},
        {"print", rec, rec, "--out", out},
        {"print", rec, "--out", out, "--paper", "a3"},
        {"print", rec, "--out", out, "--dpi", "71"},
        {"print", rec, "--out", out, "--dpi", "2401"},
        {"print", rec, "--out", out, "--from", "half past nine"},
        {"print", rec, "--out", out, "--to", "ten to ten"},
        {"print", rec, "--out", out, "--landscape", "yes"},
    };
    for (const auto& args : usage) {
        const testing_cli::CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_NE(r.err.find("usage: vantor-cli print FILE.ovxr2 --out OUT.pdf"), std::string::npos) << r.err;
    }
    // A missing recording exits with 1, not 2, since the arguments themselves are well formed.
    EXPECT_EQ(RunCli({"print", Path("none.ovxr2"), "--out", out}).exitCode, 1);
    const testing_cli::CliResult unwritable = RunCli({"print", rec, "--out", Path("no/such/folder.pdf")});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
    // x.pdf never appears, whichever way the runs above failed.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
