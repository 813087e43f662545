#pragma once
// The "Go To Timestamp" dialog: asks for a time of day, showing the last one. OK always ends
// it; a text that is not a time is reported first and the time keeps its value.

#include <QDialog>

#include <cstdint>

class QLineEdit;
class QPushButton;

class CGoToTimestampDlg : public QDialog {
    Q_OBJECT

public:
    // time: centiseconds, the no-time value shown as 00:00:00.00.
    CGoToTimestampDlg(std::uint32_t time, QWidget* parent);

    std::uint32_t Time() const { return m_time; }

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

public slots:
    void accept() override;

private:
    std::uint32_t m_time;
    QLineEdit* m_edit;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
