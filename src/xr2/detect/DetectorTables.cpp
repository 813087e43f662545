/*
 * Converts the keyboard settings and calibration blocks between little-endian bytes and their
 * records, and builds the built-in settings block. Each record has one template walk that visits
 * its fields in layout order; run with CReader it fills a record from bytes, run with CWriter it
 * stores one. Default parses the built-in bytes into a record on its first call.
 */
#include "xr2/detect/DetectorTables.h"

#include <array>

namespace XR2 {
namespace {

// Little-endian field walkers over a byte block: the reader fills fields, the writer
// stores them. One walk per record serves both, so the two never disagree on the layout.
class CReader {
public:
    explicit CReader(const std::uint8_t* p) : m_p(p) {}
    void Field(std::uint32_t& v) {
        // Byte 0 is the least significant: bytes 01 02 00 00 give 0x0201, which is 513.
        v = std::uint32_t(m_p[0]) | std::uint32_t(m_p[1]) << 8 | std::uint32_t(m_p[2]) << 16 |
            std::uint32_t(m_p[3]) << 24;
        m_p += 4;
    }
    void Field(std::int32_t& v) {
        std::uint32_t u;
        Field(u);
        // The same four bytes taken as two's complement, so FF FF FF FF reads as -1.
        v = std::int32_t(u);
    }
    void Field(std::uint16_t& v) {
        v = std::uint16_t(m_p[0] | m_p[1] << 8);
        m_p += 2;
    }
    void Field(std::uint8_t& v) { v = *m_p++; }
    void Field(std::int8_t& v) { v = std::int8_t(*m_p++); }

private:
    const std::uint8_t* m_p;
};

class CWriter {
public:
    explicit CWriter(std::uint8_t* p) : m_p(p) {}
    void Field(const std::uint32_t& v) {
        // The lowest byte goes first: -222 (0xFFFFFF22) is stored as 22 FF FF FF.
        for (int i = 0; i < 4; ++i) *m_p++ = std::uint8_t(v >> (8 * i));
    }
    void Field(const std::int32_t& v) { Field(std::uint32_t(v)); }
    void Field(const std::uint16_t& v) {
        *m_p++ = std::uint8_t(v);
        *m_p++ = std::uint8_t(v >> 8);
    }
    void Field(const std::uint8_t& v) { *m_p++ = v; }
    void Field(const std::int8_t& v) { *m_p++ = std::uint8_t(v); }

private:
    std::uint8_t* m_p;
};

template <class Io, class Settings>
void WalkSettings(Io& io, Settings& s) {
    // The walk order must follow the byte offsets of the record: 24 keys of two 4-byte fields fill
    // offsets 0 to 191.
    for (auto& k : s.keys) {
        io.Field(k.pressOffset);
        io.Field(k.pressGain);
    }
    // Reserved fields are carried through too, so ToBytes gives back the bytes FromBytes read.
    for (auto& r : s.reserved192) io.Field(r);
    io.Field(s.releaseSpeedFactor);
    io.Field(s.pressSpeedFactor);
    io.Field(s.releasePositionFactor);
    io.Field(s.tolerance);
    io.Field(s.windowLength);
    io.Field(s.flags);
    io.Field(s.minimumRange);
    io.Field(s.shift);
    for (auto& r : s.reserved280) io.Field(r);
    io.Field(s.peakHoldRows);
    io.Field(s.reserved290);
    io.Field(s.releaseRows);
    for (auto& o : s.levelOffset) io.Field(o);
    for (auto& r : s.reserved320) io.Field(r);
}

template <class Io, class Table>
void WalkCalibration(Io& io, Table& t) {
    for (auto& e : t.entries) {
        io.Field(e.level);
        for (auto& k : e.keys) {
            io.Field(k.up);
            io.Field(k.down);
            io.Field(k.levelReference);
        }
    }
    // The count comes after 16 entries of 292 bytes each, at offset 4672.
    io.Field(t.count);
}

std::array<std::uint8_t, kKeyboardSettingsSize> MakeDefaultBytes() {
    // 23 keys of (-222, 921), 16 zeros, then the global fields, then 9 zeros.
    std::array<std::uint8_t, kKeyboardSettingsSize> bytes{};
    CWriter w(bytes.data());
    for (int k = 0; k < 23; ++k) {
        w.Field(std::int32_t{-222});
        w.Field(std::int32_t{921});
    }
    // These 16 zeros are key 23's pair and the 14 reserved192 words, which brings the writer to
    // offset 248.
    for (int i = 0; i < 16; ++i) w.Field(std::int32_t{0});
    // These twelve words fill offsets 248 to 295, ending with releaseRows 4. The eleventh word,
    // 16, splits into peakHoldRows 16 and reserved290 0. levelOffset and reserved320 stay zero
    // from the value-initialised array.
    for (std::int32_t v : {-10, 1, 379, 15, 16, 16, 300, 13, 3, 2048, 16, 4}) w.Field(v);
    return bytes;
}

const std::array<std::uint8_t, kKeyboardSettingsSize> kDefaultBytes = MakeDefaultBytes();

}  // namespace

SKeyboardSettings SKeyboardSettings::FromBytes(const std::uint8_t* bytes) {
    SKeyboardSettings s{};
    CReader r(bytes);
    WalkSettings(r, s);
    return s;
}

void SKeyboardSettings::ToBytes(std::uint8_t* out) const {
    CWriter w(out);
    // Settings is deduced as const here, so the fields bind to CWriter's const overloads.
    WalkSettings(w, *this);
}

const std::uint8_t* SKeyboardSettings::DefaultBytes() { return kDefaultBytes.data(); }

const SKeyboardSettings& SKeyboardSettings::Default() {
    // The parse runs once, on the first call, even when the first calls come at the same time.
    static const SKeyboardSettings settings = FromBytes(kDefaultBytes.data());
    return settings;
}

SCalibrationTable SCalibrationTable::FromBytes(const std::uint8_t* bytes) {
    SCalibrationTable t{};
    CReader r(bytes);
    WalkCalibration(r, t);
    return t;
}

void SCalibrationTable::ToBytes(std::uint8_t* out) const {
    CWriter w(out);
    WalkCalibration(w, *this);
}

}  // namespace XR2
