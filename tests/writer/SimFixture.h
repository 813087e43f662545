/*
 * Test support for writer import against a simulator: temporary folders, repeatable random
 * content, file helpers and a snapshot of a folder's files let tests build inputs and compare
 * results. SObserver records what an import reports and can ask for cancellation after a set
 * number of progress calls. SimTest starts a simulator on a loopback port serving one temporary
 * folder and connects to it over TCP. Start must run before ImportAll, which uses the link, and
 * the import copies into the second temporary folder.
 */
#pragma once
// A writer simulator on 127.0.0.1 serving a temporary folder, and a link to it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "sim/WriterSim.h"
#include "usb/KeloUsb.h"
#include "usb/TcpTransport.h"
#include "writer/WriterConnect.h"
#include "writer/WriterImport.h"

namespace writertest {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed at the end.
class CTempDir {
public:
    CTempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "writer-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX inside pattern's buffer, so on success pattern holds the
        // created folder; on failure m_path stays empty.
        m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~CTempDir()
    {
        std::error_code ec;
        // Owner rights are added back to the top folder in case a test removed them; the
        // error_code overloads keep the destructor from throwing.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

inline std::string RandomBytes(std::size_t n, unsigned seed)
{
    // A fixed seed gives the same bytes for the same n and seed on every run.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

inline void WriteFile(const fs::path& path, const std::string& content)
{
    // Missing parent folders are created so nested relative paths can be written directly.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `dir`, by its path relative to it, with its content.
inline std::map<std::string, std::string> Tree(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    // Keys are paths relative to dir, so two trees compare equal when names and contents match.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return files;
}

// Collects what an import reports.
struct SObserver : writer::IImportObserver {
    std::vector<std::string> warnings;
    std::vector<std::string> started;
    std::uint64_t lastAll = 0;
    int cancelAfterProgress = -1;  // asks to cancel after this many progress calls
    int progressCalls = 0;

    void Warning(const std::string& text) override { warnings.push_back(text); }
    void FileStarted(const OvUsb::WriterFileInfo& f, std::size_t, std::size_t) override { started.push_back(f.folder + f.name); }
    void Progress(std::uint64_t, std::uint64_t, std::uint64_t all, std::uint64_t) override
    {
        lastAll = all;
        ++progressCalls;
    }
    // The default of -1 never cancels. With 3, this returns true once three Progress calls have
    // been counted.
    bool CancelRequested() override { return cancelAfterProgress >= 0 && progressCalls >= cancelAfterProgress; }
};

class SimTest : public ::testing::Test {
protected:
    CTempDir root;
    CTempDir dest;
    std::unique_ptr<sim::CWriterSim> simulator;
    std::unique_ptr<OvUsb::CKeloUsb> link;
    std::uint16_t port = 0;

    // Starts the simulator with `options` (root filled in) and connects to it.
    void Start(sim::SWriterSimOptions options = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(500))
    {
        options.root = root.Path().string();
        simulator = std::make_unique<sim::CWriterSim>(options);
        // Port 0 lets the system choose a free port, and Listen returns it for the transport
        // below.
        port = simulator->Listen("127.0.0.1", 0);
        simulator->Start();
        link = std::make_unique<OvUsb::CKeloUsb>(std::make_unique<OvUsb::CTcpTransport>("127.0.0.1", port));
        link->SetReceiveTimeout(timeout);
        const auto outcome = writer::ConnectWriter(*link);
        // A fatal assertion here leaves only Start, not the calling test.
        ASSERT_TRUE(outcome.connected) << outcome.message;
    }

    void TearDown() override
    {
        // The client link is destroyed before the simulator stops.
        link.reset();
        if (simulator)
            simulator->Stop();
    }

    // Lists, selects every row and copies, as the dialog's OK with all rows picked does.
    writer::SImportResult ImportAll(SObserver& observer, std::string* listingMessage = nullptr)
    {
        std::vector<OvUsb::WriterFileInfo> list;
        const auto listing = writer::ListForImport(*link, list, [&](const std::string& w) { observer.Warning(w); });
        if (listingMessage)
            *listingMessage = listing.message;
        if (!listing.message.empty())
            return {writer::EImportEnd::Failed, listing.message, 0};
        const auto groups = writer::BuildGroups(list);
        std::vector<bool> selected(groups.size(), false);
        // Only groups that have a dialog row are marked; any other group stays unselected for
        // KeepSelected.
        for (const auto& row : writer::DialogRows(groups))
            selected[row.group] = true;
        writer::KeepSelected(list, groups, selected);
        return writer::CopyWriterFiles(*link, list, dest.Path().string(), observer);
    }
};

}  // namespace writertest
