#pragma once
// Importing the writer's stored files: the walk through its folders, the recording groups
// and rows of the selection dialog, the selection, and the copy. One piece of code behind
// the viewer's Import command and `vantor-cli writer import`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "usb/KeloUsb.h"

namespace writer {

using OvUsb::WriterFileInfo;

// The import's messages.
inline constexpr const char* kMsgFileOpenOnWriter = "File is open on writer.  Please close file and try again.";
inline constexpr const char* kMsgListFailed = "Sorry, couldn't read directory list (%d).";
inline constexpr const char* kMsgNoFiles = "No files are currently stored on the writer.";
inline constexpr const char* kMsgCannotCreate = "Sorry, couldn't open %s for writing.";
inline constexpr const char* kMsgCannotOpenOnWriter = "Sorry, couldn't open %s on the writer (%d).";
inline constexpr const char* kMsgReadFailed = "Sorry, failed reading file %s (%d).";
inline constexpr const char* kMsgComplete = "Import Complete.";
inline constexpr const char* kMsgCannotWrite = "Sorry, couldn't write %s.";
inline constexpr const char* kMsgNeverEnds = "Sorry, file %s goes on past its listed size of %u bytes.";
inline constexpr const char* kSupportFolder = "\\Support Info Files\\";

using WarningSink = std::function<void(const std::string&)>;

// Bounds on what the writer may make the walk do.
struct SWalkBounds {
    int maxDepth = 16;                 // folder levels below the root
    std::size_t maxEntries = 1000000;  // files and folders in all
    OvUsb::SListingBounds listing;
};

// Lists every file below `folder` ("\" for the root) in depth-first order: 0, 111 or the
// writer's status code. Entries whose names may not become paths here, folders nested too
// deep and folders that list as one of their own ancestors are skipped, each with a warning.
int ListWriterFiles(OvUsb::CKeloUsb& writer, const std::string& folder, std::vector<WriterFileInfo>& list,
                    const WarningSink& warn, const SWalkBounds& bounds = {});

// The listing step of the Import command: the list, or the message that ends the command.
struct SListingOutcome {
    int code = 0;
    std::string message;     // empty when the list holds files
    bool information = false;  // the message is not a failure (the writer is empty)
};
SListingOutcome ListForImport(OvUsb::CKeloUsb& writer, std::vector<WriterFileInfo>& list, const WarningSink& warn,
                              const SWalkBounds& bounds = {});

// The part of a file name before its last "."; the whole name when that "." is its first
// character; empty when it has none.
std::string BaseName(const std::string& name);

// Removes the files under "\Support Info Files\" from the list and joins neighbouring files
// of one folder and base name into recording groups (name = base name, size = the sum).
std::vector<WriterFileInfo> BuildGroups(std::vector<WriterFileInfo>& list);

// One row of the selection dialog.
struct SDialogRow {
    std::string name;  // the base name
    std::string path;  // the writer folder
    std::string size;  // "%d", "%gk", "%gm" or "%gg"
    std::string date;  // "%Y-%m-%d %H:%M:%S" in local time; empty without a valid time
    std::size_t group = 0;
};
// The rows in the order the dialog shows them: groups that are not folders and not empty,
// last group first.
std::vector<SDialogRow> DialogRows(const std::vector<WriterFileInfo>& groups);
std::string SizeText(std::uint64_t size);
std::string DateText(const std::optional<std::int64_t>& time);

// What OK does: keeps in the list only the files of the selected groups (folder and base
// name compared without regard to case).
void KeepSelected(std::vector<WriterFileInfo>& list, const std::vector<WriterFileInfo>& groups,
                  const std::vector<bool>& selected);

// Watches and steers a copy.
class IImportObserver {
public:
    virtual ~IImportObserver() = default;
    virtual void Warning(const std::string& text) = 0;
    virtual void FileStarted(const WriterFileInfo& file, std::size_t index, std::size_t count) = 0;
    // Bytes of the current file and of all files copied so far, with their totals.
    virtual void Progress(std::uint64_t fileBytes, std::uint64_t fileSize, std::uint64_t allBytes,
                          std::uint64_t allSize) = 0;
    virtual bool CancelRequested() = 0;
};

enum class EImportEnd { Complete, Failed, Cancelled };
struct SImportResult {
    EImportEnd end = EImportEnd::Complete;
    std::string message;          // "Import Complete.", the failure or the cancellation
    std::size_t filesCopied = 0;  // whole files
};

// Copies the files into dest, keeping the writer's folders (created at every level). A
// failure or Cancel stops the copy; what was copied stays, the current file in part.
SImportResult CopyWriterFiles(OvUsb::CKeloUsb& writer, const std::vector<WriterFileInfo>& list,
                              const std::string& dest, IImportObserver& observer);

// Bytes a file may go on past its listed size before the copy gives up on it.
constexpr std::uint64_t kPastSizeMargin = 1u << 20;

}  // namespace writer
