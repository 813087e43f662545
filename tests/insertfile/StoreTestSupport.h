#pragma once
// Helpers shared by the paged store tests.

#include "insertfile/FileSystem.h"
#include "insertfile/InsertFile.h"
#include "insertfile/OVException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace XR2::test {

using Store = TInsertFile32<unsigned int>;
using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::mt19937_64& random, std::size_t size);

// What a call raised, copied out of the library exception (if it raised one).
struct SRaised {
    bool raised = false;      // a CStructuredException left the call
    bool recognised = false;  // ... and RecognizeLibraryException accepted it
    bool file = false;        // the object is a COVFileException
    bool memory = false;      // the object is the shared COVMemoryException
    std::uint32_t line = 0;
    std::uint32_t error = 0;  // last error at the raise
    std::string fileName;
    int cause = 0;
    int osError = 0;
    std::uint32_t size = 0;  // memory exceptions
    std::uint32_t address = 0;
    std::string sourceFile;
};
SRaised CatchRaise(const std::function<void()>& call);

// Checks the block table from the outside: the list from the first block reaches every used
// entry once with consistent links, starts that add up, no block above 65536 bytes, no empty
// block when there are several, free entries marked free, no block left only in the target,
// and a working file of exactly entries x 65536 bytes.
::testing::AssertionResult BlocksConsistent(const Store& store, IFileSystem& fs);

// Lengths of the blocks in list order.
std::vector<unsigned> BlockLengths(const Store& store);

// A private folder on the real file system, removed with everything in it at the end.
class CScratchFolder {
public:
    CScratchFolder();
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& content);
std::vector<std::string> ListFolder(const std::string& path);

}  // namespace XR2::test
