#pragma once
// The "Search for Steno" dialog: asks for a sequence of strokes in steno notation, read in
// the key layout of the open steno file. A text that does not read is reported and stays in
// the field to be mended; OK ends the dialog only with a sequence that reads.

#include "steno/StenoTypes.h"

#include <QDialog>

#include <vector>

class QLineEdit;
class QPushButton;

class CFindStenoDlg : public QDialog {
    Q_OBJECT

public:
    CFindStenoDlg(const XR2::SStenoLayout& layout, const QString& initialText, QWidget* parent);

    // The strokes of the confirmed text (empty until then, and for an empty text).
    const std::vector<XR2::SStenoTime>& Result() const { return m_result; }

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

public slots:
    void accept() override;

private:
    std::vector<XR2::SStenoTime> m_result;
    XR2::SStenoLayout m_layout;
    QLineEdit* m_edit;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
