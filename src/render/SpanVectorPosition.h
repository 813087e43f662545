#pragma once
// A position over a vector of stroke spans, with the same ordering rules as the streamer's
// iterator: the past-the-end position is greater than every span, and a position without a
// sequence is at the end. Pictures, benchmarks and tests draw through it.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "xr2/detect/DetectorTables.h"
#include "xr2/stream/StrokeSpan.h"

namespace XR2 {

class CSpanVectorPosition {
public:
    // No sequence: at the end, selects nothing.
    CSpanVectorPosition() = default;
    // The span at `index` of `spans` (the end when index is the size or more). The vector
    // and the settings must outlive the position; without settings the built-in block is
    // in force.
    CSpanVectorPosition(const std::vector<SStrokeSpan>& spans, std::size_t index,
                        const SKeyboardSettings* settings = nullptr)
        : m_spans(&spans), m_index(std::min(index, spans.size())), m_settings(settings)
    {
    }

    bool HasStreamer() const { return m_spans != nullptr; }
    const SKeyboardSettings& CurrentSettings() const { return m_settings ? *m_settings : SKeyboardSettings::Default(); }
    bool AtEnd() const { return !m_spans || m_index >= m_spans->size(); }
    std::size_t Index() const { return m_index; }

    const SStrokeSpan& operator*() const
    {
        if (AtEnd())
            throw std::out_of_range("Tried to dereference the end.");
        return (*m_spans)[m_index];
    }
    const SStrokeSpan* operator->() const { return &**this; }
    CSpanVectorPosition& operator++()
    {
        if (!AtEnd())
            ++m_index;
        return *this;
    }
    CSpanVectorPosition operator++(int)
    {
        CSpanVectorPosition before = *this;
        ++*this;
        return before;
    }

    friend bool operator==(const CSpanVectorPosition& a, const CSpanVectorPosition& b) { return a.Key() == b.Key(); }
    friend std::strong_ordering operator<=>(const CSpanVectorPosition& a, const CSpanVectorPosition& b)
    {
        return a.Key() <=> b.Key();
    }

private:
    std::size_t Key() const { return AtEnd() ? std::numeric_limits<std::size_t>::max() : m_index; }

    const std::vector<SStrokeSpan>* m_spans = nullptr;
    std::size_t m_index = 0;
    const SKeyboardSettings* m_settings = nullptr;
};

}  // namespace XR2
