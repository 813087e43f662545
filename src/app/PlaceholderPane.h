#pragma once
// Stands in for a view of the main window until that view is built: a plain child window
// of one colour that takes the keyboard focus, keeps its font face and its partner, and
// answers ISync, so that the window's wiring of the views is in place.

#include "render/Sync.h"

#include <QWidget>

#include <optional>

class CPlaceholderPane : public QWidget, public XR2::ISync {
public:
    explicit CPlaceholderPane(const QColor& background, QWidget* parent = nullptr);

    void SetPartner(XR2::ISync* partner) { m_partner = partner; }
    XR2::ISync* Partner() const { return m_partner; }
    void SetFontFace(const QString& face) { m_face = face; }
    const QString& FontFace() const { return m_face; }

    struct SSyncCall {
        std::uint32_t firstTime;
        std::uint32_t lastTime;
        std::uint32_t firstKeys;
    };
    void Sync(std::uint32_t firstTime, std::uint32_t lastTime, std::uint32_t firstKeys) override;
    const std::optional<SSyncCall>& LastSync() const { return m_lastSync; }

private:
    XR2::ISync* m_partner = nullptr;
    QString m_face = QStringLiteral("Courier New");
    std::optional<SSyncCall> m_lastSync;
};
