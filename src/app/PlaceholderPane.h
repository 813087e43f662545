#pragma once
// Stands in for a view of the main window until that view is built: a plain child window
// of one colour that takes the keyboard focus, keeps its font face, its partner and the
// document it shows, and answers ISync, so that the window's wiring of the views is in place.

#include "render/Sync.h"

#include <QWidget>

#include <cstdint>
#include <optional>

namespace XR2 {
class CXR2Doc;
}

class CPlaceholderPane : public QWidget, public XR2::ISync {
public:
    explicit CPlaceholderPane(const QColor& background, QWidget* parent = nullptr);

    void SetPartner(XR2::ISync* partner) { m_partner = partner; }
    XR2::ISync* Partner() const { return m_partner; }
    void SetFontFace(const QString& face) { m_face = face; }
    const QString& FontFace() const { return m_face; }

    // The document to show from a time on (the sample view draws it from there); the open
    // sequence hands it over once the document is open, before the companion is read.
    void SetDocument(XR2::CXR2Doc* doc, std::uint32_t time)
    {
        m_doc = doc;
        m_startTime = time;
    }
    XR2::CXR2Doc* Document() const { return m_doc; }
    std::uint32_t StartTime() const { return m_startTime; }

    struct SSyncCall {
        std::uint32_t firstTime;
        std::uint32_t lastTime;
        std::uint32_t firstKeys;
    };
    void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) override;
    const std::optional<SSyncCall>& LastSync() const { return m_lastSync; }

private:
    XR2::ISync* m_partner = nullptr;
    XR2::CXR2Doc* m_doc = nullptr;
    std::uint32_t m_startTime = 0;
    QString m_face = QStringLiteral("Courier New");
    std::optional<SSyncCall> m_lastSync;
};
