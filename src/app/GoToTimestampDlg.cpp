/*
 * Builds a small dialog showing the given centisecond time as text, with a hint of the accepted
 * forms. On OK, accept() parses the field into the stored time. A parse failure is reported in a
 * message box, but the dialog closes all the same. The caller reads Time() after exec(), whether
 * or not the parse succeeded.
 */
#include "app/GoToTimestampDlg.h"

#include "app/DialogUnits.h"
#include "app/Messages.h"
#include "steno/Timestamp.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CGoToTimestampDlg::CGoToTimestampDlg(std::uint32_t time, QWidget* parent)
    : QDialog(parent, kDialogFrame),
      m_time(time),
      m_edit(new QLineEdit(this)),
      m_ok(new QPushButton(tr("OK"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this))
{
    setWindowTitle(QStringLiteral("Go To Timestamp"));
    auto* hint = new QLabel(
        QStringLiteral("For 1:14 PM, you may type one of the following:\n\n13:14:15.75\n13:14:15\n13:14"), this);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setWordWrap(true);
    hint->setFixedWidth(DialogUnitsX(*this, 85));
    m_edit->setMinimumWidth(DialogUnitsX(*this, 110));
    // The field starts with the given time formatted by FormatTimestamp, so OK with no edit parses
    // that same text back.
    m_edit->setText(QString::fromStdWString(XR2::FormatTimestamp(time)));
    m_edit->selectAll();
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* grid = new QGridLayout(this);
    // The hint fills both rows of the first column. The field sits at the top of the second column
    // and the buttons at its bottom, with that column taking any extra width.
    grid->addWidget(hint, 0, 0, 2, 1);
    grid->addWidget(m_edit, 0, 1, Qt::AlignTop);
    grid->addLayout(buttons, 1, 1, Qt::AlignBottom);
    grid->setColumnStretch(1, 1);
    // Fixing the size to the size hint keeps the dialog from being resized at all.
    setFixedSize(sizeHint());
    m_edit->setFocus(Qt::OtherFocusReason);
}

void CGoToTimestampDlg::accept()
{
    std::wstring error;
    // No return follows the error message, so OK always closes the dialog, and Time() is whatever
    // ParseTimestamp left in m_time.
    if (!XR2::ParseTimestamp(m_edit->text().toStdWString(), m_time, error))
        ShowMessage(this, EMessageIcon::Error, QString::fromStdWString(error));
    QDialog::accept();
}
