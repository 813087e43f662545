/*
 * Lists, groups and copies the writer's files for import. ListForImport walks the writer's folders
 * from the root, skipping unsafe names, folders that are too deep, paths that are too long and
 * folders that repeat an ancestor, and turns the result code into a message. BuildGroups merges
 * neighbouring files of one folder and base name into a single group. DialogRows turns the groups
 * into rows, and KeepSelected reduces the flat list to the files of the chosen groups.
 * CopyWriterFiles then reads each file in chunks into a mirrored local tree, reporting progress
 * and stopping at a cancel or at the first failure.
 */
#include "writer/WriterImport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "writer/WriterNames.h"

namespace writer {

namespace fs = std::filesystem;

namespace {

// The format must take a %s followed by a %d. snprintf truncates any text that does not fit in
// 1024 bytes.
std::string Format(const char* format, const std::string& text, int code)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, text.c_str(), code);
    return buffer;
}

std::string Format(const char* format, const std::string& text)
{
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

std::string Format(const char* format, int code)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, code);
    return buffer;
}

// Strings of different lengths never match. Otherwise each byte goes through tolower as unsigned
// char, so only single-byte case differences are ignored.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Two listings of the same entries (the folder listed aside): a folder that lists as one of
// its ancestors is that ancestor again.
bool SameEntries(const std::vector<WriterFileInfo>& a, const std::vector<WriterFileInfo>& b)
{
    // Entries match only in the same order, with equal name, attributes, size and time.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.name == y.name && x.attributes == y.attributes && x.size == y.size && x.time == y.time;
           });
}

// The bytes of `text` are read as UTF-8 through u8string, whatever the local narrow encoding is.
fs::path Utf8Path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// State for one walk: `list` collects files, `ancestors` holds the listings of the folders on the
// current path, and `entries` counts every entry listed so far against maxEntries.
struct SWalk {
    OvUsb::CKeloUsb& writer;
    const WarningSink& warn;
    const SWalkBounds& bounds;
    std::vector<WriterFileInfo>& list;
    std::vector<std::vector<WriterFileInfo>> ancestors;
    std::size_t entries = 0;

    void Warn(const std::string& text) const
    {
        if (warn)
            warn(text);
    }

    int List(const std::string& folder, int depth)
    {
        std::vector<WriterFileInfo> here;
        // A non-zero listing result is returned as it is and stops the whole walk; the link's
        // problem text becomes a warning when there is one.
        const int rc = writer.ListDirectory(folder, here, bounds.listing);
        if (rc != 0) {
            if (!writer.LastProblem().empty())
                Warn("Stopped: " + writer.LastProblem() + ".");
            return rc;
        }
        // The count is taken before any filtering, so "." and "..", skipped names and folders all
        // count. Example: with maxEntries 1000, a listing that brings the total to 1001 stops the
        // walk with kNoReply.
        entries += here.size();
        if (entries > bounds.maxEntries) {
            Warn("Stopped: the writer lists more than " + std::to_string(bounds.maxEntries) + " files and folders.");
            return OvUsb::kNoReply;
        }
        // A folder whose listing equals one of the folders above it is skipped without an error,
        // which breaks a loop where a folder lists as its own ancestor.
        for (const auto& ancestor : ancestors) {
            if (SameEntries(ancestor, here)) {
                Warn("Skipped folder " + PrintableName(folder) + ": it lists as a folder that holds it.");
                return 0;
            }
        }
        ancestors.push_back(here);
        for (const WriterFileInfo& entry : here) {
            if (entry.name == "." || entry.name == "..")
                continue;
            const bool isFolder = entry.IsFolder();
            if (const auto why = UnsafeNameReason(entry.name)) {
                Warn("Skipped " + std::string(isFolder ? "folder" : "file") + " \"" + PrintableName(entry.name) +
                     "\" in " + PrintableName(folder) + ": " + *why + ".");
                continue;
            }
            if (isFolder) {
                // Subfolder paths end in a backslash, so entry names can be appended straight on.
                const std::string sub = folder + entry.name + "\\";
                // Example: with maxDepth 3, a folder at depth 3 is still listed, but the
                // subfolders it holds are skipped with a warning.
                if (depth + 1 > bounds.maxDepth) {
                    Warn("Skipped folder " + PrintableName(sub) + ": folders are read at most " +
                         std::to_string(bounds.maxDepth) + " levels deep.");
                    continue;
                }
                // Example: with kMaxPatternBytes of 64, a subfolder path of 60 bytes is read and
                // one of 61 is skipped, since 61 + 3 + 1 exceeds 64. A file path may be up to 63
                // bytes.
                if (sub.size() + 3 + 1 > OvUsb::kMaxPatternBytes) {
                    Warn("Skipped folder " + PrintableName(sub) + ": its path is too long for the writer.");
                    continue;
                }
                // A non-zero result from a subfolder is returned upward unchanged, so one failure
                // ends the whole walk; files found before it stay in `list`.
                if (const int sr = List(sub, depth + 1); sr != 0)
                    return sr;
            } else if (folder.size() + entry.name.size() + 1 > OvUsb::kMaxPatternBytes) {
                Warn("Skipped file \"" + PrintableName(entry.name) + "\" in " + PrintableName(folder) +
                     ": its path is too long for the writer.");
            } else {
                // Only files go into `list`; folders are walked but never listed.
                list.push_back(entry);
            }
        }
        // Only the listings on the current path are compared, so two sibling folders with equal
        // listings are both read.
        ancestors.pop_back();
        return 0;
    }
};

}  // namespace

int ListWriterFiles(OvUsb::CKeloUsb& writer, const std::string& folder, std::vector<WriterFileInfo>& list,
                    const WarningSink& warn, const SWalkBounds& bounds)
{
    std::vector<std::string> parts;
    SWalk walk{writer, warn, bounds, list, {}, 0};
    // The starting depth is the number of parts in `folder`, so maxDepth counts from the writer's
    // root; a folder that will not split starts at depth 0.
    return walk.List(folder, SplitWriterFolder(folder, parts) ? int(parts.size()) : 0);
}

SListingOutcome ListForImport(OvUsb::CKeloUsb& writer, std::vector<WriterFileInfo>& list, const WarningSink& warn,
                              const SWalkBounds& bounds)
{
    SListingOutcome outcome;
    // `list` is cleared first; after a failed walk it holds only the files found before the
    // failure.
    list.clear();
    outcome.code = ListWriterFiles(writer, "\\", list, warn, bounds);
    // A file-open status gets its own message, any other non-zero code gets the coded list-failure
    // message, and a successful walk with no files gets an information message.
    if (outcome.code == OvUsb::kStatusFileOpen)
        outcome.message = kMsgFileOpenOnWriter;
    else if (outcome.code != 0)
        outcome.message = Format(kMsgListFailed, outcome.code);
    else if (list.empty()) {
        outcome.message = kMsgNoFiles;
        outcome.information = true;
    }
    return outcome;
}

std::string BaseName(const std::string& name)
{
    // Splits at the last dot: "JOB.SGN" gives "JOB" and "A.B.C" gives "A.B". A name with no dot
    // gives an empty base, and a name whose only dot is its first character, like ".X", is kept
    // whole.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    return dot == 0 ? name : name.substr(0, dot);
}

std::vector<WriterFileInfo> BuildGroups(std::vector<WriterFileInfo>& list)
{
    // Files in the support folder are removed from the list itself (folder compared without case),
    // so KeepSelected and the copy never see them.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const WriterFileInfo& f) { return EqualNoCase(f.folder, kSupportFolder); }),
               list.end());
    std::vector<WriterFileInfo> groups;
    std::string key;
    // Only adjacent files merge, keyed case-sensitively on folder plus base. Example: "JOB.SGN" of
    // 100 bytes followed by "JOB.XR2" of 300 bytes in the same folder become one group "JOB" of
    // 400 bytes.
    for (const WriterFileInfo& file : list) {
        const std::string base = BaseName(file.name);
        std::string fileKey = file.folder + base;
        if (!groups.empty() && fileKey == key) {
            groups.back().size += file.size;
            continue;
        }
        WriterFileInfo group = file;
        // The group keeps the first file's other fields, such as time and attributes, and takes
        // the base as its name.
        group.name = base;
        groups.push_back(std::move(group));
        key = std::move(fileKey);
    }
    return groups;
}

std::string SizeText(std::uint64_t size)
{
    char text[64];
    // Units switch at 900 rather than 1000: 899 shows as "899", 950 as "0.95k" and 2000 as "2k",
    // because %g drops trailing zeros.
    if (size < 900)
        std::snprintf(text, sizeof text, "%d", int(size));
    else if (size < 900000)
        std::snprintf(text, sizeof text, "%gk", double(size) / 1000);
    else if (size < 900000000)
        std::snprintf(text, sizeof text, "%gm", double(size) / 1000000);
    else
        std::snprintf(text, sizeof text, "%gg", double(size) / 1000000000);
    return text;
}

std::string DateText(const std::optional<std::int64_t>& time)
{
    if (!time)
        return {};
    const std::time_t t = std::time_t(*time);
    std::tm tm{};
    // A time that localtime_r cannot convert, or a date that does not fit, gives empty text.
    if (!localtime_r(&t, &tm))
        return {};
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return {};
    return text;
}

std::vector<SDialogRow> DialogRows(const std::vector<WriterFileInfo>& groups)
{
    std::vector<SDialogRow> rows;
    // Groups are visited from last to first. Empty groups and folders get no row, and each row
    // carries its group's position i so a choice can be mapped back to `groups`.
    for (std::size_t i = groups.size(); i-- > 0;) {
        const WriterFileInfo& g = groups[i];
        if (g.size == 0 || g.IsFolder())
            continue;
        rows.push_back(SDialogRow{g.name, g.folder, SizeText(g.size), DateText(g.time), i});
    }
    return rows;
}

void KeepSelected(std::vector<WriterFileInfo>& list, const std::vector<WriterFileInfo>& groups,
                  const std::vector<bool>& selected)
{
    // A group is chosen when `selected` has true at its position; positions past the end of
    // `selected` count as not chosen.
    std::vector<const WriterFileInfo*> kept;
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (i < selected.size() && selected[i])
            kept.push_back(&groups[i]);
    std::vector<WriterFileInfo> result;
    std::string previousKey;
    bool previousVerdict = false;
    bool first = true;
    // From the last file to the first: a file of the same group as the one just visited
    // shares its verdict.
    for (std::size_t i = list.size(); i-- > 0;) {
        const WriterFileInfo& file = list[i];
        const std::string base = BaseName(file.name);
        const std::string key = file.folder + base;
        // The search runs only when the key changes, so a run of files from one group costs a
        // single search. That search compares folder and base without case, while the key
        // comparison keeps case.
        bool verdict = previousVerdict;
        if (first || key != previousKey) {
            verdict = std::any_of(kept.begin(), kept.end(), [&](const WriterFileInfo* g) {
                return EqualNoCase(g->folder, file.folder) && EqualNoCase(g->name, base);
            });
        }
        first = false;
        previousKey = key;
        previousVerdict = verdict;
        if (verdict)
            result.push_back(file);
    }
    // The backward walk collected files in reverse, so reversing restores the list's order.
    std::reverse(result.begin(), result.end());
    list = std::move(result);
}

SImportResult CopyWriterFiles(OvUsb::CKeloUsb& writer, const std::vector<WriterFileInfo>& list,
                              const std::string& dest, IImportObserver& observer)
{
    SImportResult result;
    // allSize is the total of every listed file, skipped ones included, and serves as the overall
    // total for progress.
    std::uint64_t allSize = 0, allBytes = 0;
    for (const WriterFileInfo& f : list)
        allSize += f.size;
    const fs::path root = Utf8Path(dest);
    const std::uint32_t chunk = writer.ChunkSize();
    // Fills the result with the count of finished files, noting when part of the current file
    // stays on disk, and returns it for the caller to return.
    const auto cancelled = [&](bool part, const std::string& name) {
        result.end = EImportEnd::Cancelled;
        result.message = "Import cancelled. " + std::to_string(result.filesCopied) + " of " +
                         std::to_string(list.size()) + " files were copied and kept" +
                         (part ? ", and the part of " + name + " copied so far." : ".");
        return result;
    };
    for (std::size_t index = 0; index < list.size(); ++index) {
        const WriterFileInfo& file = list[index];
        if (observer.CancelRequested())
            return cancelled(false, {});
        // The walk took only safe names; a list from elsewhere is checked again here.
        std::vector<std::string> parts;
        // A folder that will not split counts as unsafe. An unsafe file gets a warning and is
        // skipped, and the copy goes on with the next one.
        const bool folderSafe = SplitWriterFolder(file.folder, parts) &&
                                std::none_of(parts.begin(), parts.end(), [](const std::string& p) {
                                    return UnsafeNameReason(p).has_value();
                                });
        if (!folderSafe || UnsafeNameReason(file.name)) {
            observer.Warning("Skipped \"" + PrintableName(file.folder + file.name) + "\": it is not a safe path.");
            continue;
        }
        observer.FileStarted(file, index, list.size());
        // The local folder mirrors the writer's folder parts under `dest`.
        fs::path folder = root;
        for (const std::string& part : parts)
            folder /= Utf8Path(part);
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows when the file cannot be made
        const fs::path target = folder / Utf8Path(file.name);
        const std::string targetText = target.string();
        // std::ios::trunc empties any existing local file of the same name before the copy.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) {
            result.end = EImportEnd::Failed;
            result.message = Format(kMsgCannotCreate, targetText);
            return result;
        }
        // The local file is created before the writer's file is opened, so a failed open leaves an
        // empty local file behind.
        if (const int rc = writer.OpenFile(file.folder + file.name); rc != 0) {
            result.end = EImportEnd::Failed;
            result.message = Format(kMsgCannotOpenOnWriter, file.name, rc);
            return result;
        }
        std::uint64_t offset = 0;
        // Example: a listed size of 1000 allows up to 1000 + kPastSizeMargin bytes. A read that
        // would go past that, or past what a 32-bit offset can hold, ends the import with the
        // never-ends message.
        const std::uint64_t limit = std::uint64_t(file.size) + kPastSizeMargin;
        for (;;) {
            if (observer.CancelRequested())
                return cancelled(offset > 0, file.name);
            const std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            // Each read asks for at most `chunk` bytes at `offset`; a length of 0 marks the end of
            // the file.
            if (const int rc = writer.ReadFile(std::uint32_t(offset), chunk, data, length); rc != 0) {
                result.end = EImportEnd::Failed;
                result.message = Format(kMsgReadFailed, file.name, rc);
                return result;
            }
            if (length == 0)
                break;
            if (offset + length > limit || offset + length > 0xFFFFFFFFu) {
                result.end = EImportEnd::Failed;
                char text[1024];
                std::snprintf(text, sizeof text, kMsgNeverEnds, file.name.c_str(), unsigned(file.size));
                result.message = text;
                return result;
            }
            if (!out.write(reinterpret_cast<const char*>(data), std::streamsize(length))) {
                result.end = EImportEnd::Failed;
                result.message = Format(kMsgCannotWrite, targetText);
                return result;
            }
            offset += length;
            allBytes += length;
            observer.Progress(offset, file.size, allBytes, allSize);
        }
        // Closing flushes the buffered data, so a write that fails only at this point is caught by
        // testing the stream again.
        out.close();
        if (!out) {
            result.end = EImportEnd::Failed;
            result.message = Format(kMsgCannotWrite, targetText);
            return result;
        }
        // filesCopied counts only files that were copied in full; the cancel message reports this
        // count.
        ++result.filesCopied;
    }
    result.message = kMsgComplete;
    return result;
}

}  // namespace writer
