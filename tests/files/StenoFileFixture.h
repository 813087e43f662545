/*
 * Test helpers: whole-file byte reads and writes, little-endian 32-bit field access, and a gtest
 * fixture that gives each test its own temporary folder and deletes it with its contents
 * afterwards.
 */
#pragma once
// A private folder per test, and whole-file helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace XR2::testing_files {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that fails to open yields an empty vector, which the tests read as a file of length
    // zero.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first byte is least significant: bytes 01 02 03 04 read as 0x04030201.
inline std::uint32_t LE32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

inline void PutLE32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vantor-steno-XXXXXX";
        // mkdtemp fills in the X's with a unique name and creates the folder; if it fails, the
        // fatal assertion keeps the test body from running.
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_)) names.push_back(e.path().filename());
        return names;
    }

    std::string folder_;
};

}  // namespace XR2::testing_files
