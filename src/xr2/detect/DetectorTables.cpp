#include "xr2/detect/DetectorTables.h"

#include <array>
#include <type_traits>

namespace XR2 {
namespace {

// Little-endian field walkers over a byte block.
class CReader {
public:
    explicit CReader(const std::uint8_t* p) : m_p(p) {}
    std::uint32_t U32() {
        const std::uint32_t v = std::uint32_t(m_p[0]) | std::uint32_t(m_p[1]) << 8 |
                                std::uint32_t(m_p[2]) << 16 | std::uint32_t(m_p[3]) << 24;
        m_p += 4;
        return v;
    }
    std::int32_t I32() { return std::int32_t(U32()); }
    std::uint16_t U16() {
        const auto v = std::uint16_t(m_p[0] | m_p[1] << 8);
        m_p += 2;
        return v;
    }
    std::uint8_t U8() { return *m_p++; }

private:
    const std::uint8_t* m_p;
};

class CWriter {
public:
    explicit CWriter(std::uint8_t* p) : m_p(p) {}
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) *m_p++ = std::uint8_t(v >> (8 * i));
    }
    void I32(std::int32_t v) { U32(std::uint32_t(v)); }
    void U16(std::uint16_t v) {
        *m_p++ = std::uint8_t(v);
        *m_p++ = std::uint8_t(v >> 8);
    }
    void U8(std::uint8_t v) { *m_p++ = v; }

private:
    std::uint8_t* m_p;
};

// One walk serves both directions, so the two can never disagree on the layout.
template <class Io, class Settings>
void WalkSettings(Io& io, Settings& s) {
    auto i32 = [&io](auto& field) {
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(field)>>) io.I32(field);
        else field = io.I32();
    };
    auto u32 = [&io](auto& field) {
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(field)>>) io.U32(field);
        else field = io.U32();
    };
    auto u16 = [&io](auto& field) {
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(field)>>) io.U16(field);
        else field = io.U16();
    };
    auto u8 = [&io](auto& field) {
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(field)>>) io.U8(std::uint8_t(field));
        else field = static_cast<std::remove_reference_t<decltype(field)>>(io.U8());
    };
    for (auto& k : s.keys) {
        i32(k.pressOffset);
        i32(k.pressGain);
    }
    for (auto& r : s.reserved192) i32(r);
    i32(s.releaseSpeedFactor);
    i32(s.pressSpeedFactor);
    i32(s.releasePositionFactor);
    i32(s.tolerance);
    i32(s.windowLength);
    u32(s.flags);
    i32(s.minimumRange);
    i32(s.shift);
    for (auto& r : s.reserved280) i32(r);
    u16(s.peakHoldRows);
    u16(s.reserved290);
    i32(s.releaseRows);
    for (auto& o : s.levelOffset) u8(o);
    for (auto& r : s.reserved320) u8(r);
}

template <class Io, class Table>
void WalkCalibration(Io& io, Table& t) {
    auto u32 = [&io](auto& field) {
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(field)>>) io.U32(field);
        else field = io.U32();
    };
    for (auto& e : t.entries) {
        u32(e.level);
        for (auto& k : e.keys) {
            u32(k.up);
            u32(k.down);
            u32(k.levelReference);
        }
    }
    u32(t.count);
}

std::array<std::uint8_t, kKeyboardSettingsSize> MakeDefaultBytes() {
    // 23 keys of (-222, 921), 16 zeros, then the global fields, then 9 zeros.
    std::array<std::uint8_t, kKeyboardSettingsSize> bytes{};
    CWriter w(bytes.data());
    for (int k = 0; k < 23; ++k) {
        w.I32(-222);
        w.I32(921);
    }
    for (int i = 0; i < 16; ++i) w.I32(0);
    for (std::int32_t v : {-10, 1, 379, 15, 16, 16, 300, 13, 3, 2048, 16, 4}) w.I32(v);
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
    WalkSettings(w, *this);
}

const std::uint8_t* SKeyboardSettings::DefaultBytes() { return kDefaultBytes.data(); }

const SKeyboardSettings& SKeyboardSettings::Default() {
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
