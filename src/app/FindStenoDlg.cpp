/*
 * Builds a small dialog whose field turns letters to capitals as they are typed. Its accept()
 * reads the text as a stroke sequence in the layout given at construction. A text that fails to
 * read shows the parser's error and keeps the dialog open. Only a text that reads replaces
 * Result() and closes the dialog.
 */
#include "app/FindStenoDlg.h"

#include "app/DialogUnits.h"
#include "app/Messages.h"
#include "xr2/session/StenoNavigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace {

// Letters become capitals as they are typed, as steno is written.
class CUpperCase final : public QValidator {
public:
    using QValidator::QValidator;
    // Every input is returned as Acceptable, so typing is never blocked; only the case changes,
    // e.g. "/e/sat" becomes "/E/SAT".
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace

// The layout is held by value, and the widgets are parented to the dialog, which deletes them with
// itself.
CFindStenoDlg::CFindStenoDlg(const XR2::SStenoLayout& layout, const QString& initialText, QWidget* parent)
    : QDialog(parent, kDialogFrame),
      m_layout(layout),
      m_edit(new QLineEdit(this)),
      m_ok(new QPushButton(tr("OK"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this))
{
    setWindowTitle(QStringLiteral("Search for Steno"));
    m_edit->setValidator(new CUpperCase(m_edit));
    m_edit->setMinimumWidth(DialogUnitsX(*this, 260));
    m_edit->setText(initialText);
    // Selecting the initial text lets the first keystroke replace the previous search.
    m_edit->selectAll();
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(QStringLiteral("Example: /E/SAT/AT/-T/SET"), this));
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->addWidget(m_edit);
    layoutBox->addLayout(buttons);
    // Only the height is fixed, from the laid-out size hint, so the dialog can be widened but not
    // made taller.
    setFixedHeight(sizeHint().height());
    m_edit->setFocus(Qt::OtherFocusReason);
}

void CFindStenoDlg::accept()
{
    std::vector<XR2::SStenoTime> strokes;
    std::wstring error;
    // On failure, ReadStenoPattern's own error text is shown, and m_result keeps whatever it held
    // before.
    if (!XR2::ReadStenoPattern(m_edit->text().toStdWString(), m_layout, strokes, error)) {
        ShowMessage(this, EMessageIcon::Error, QString::fromStdWString(error));
        return;  // stays open, the text as typed
    }
    // The strokes are moved in only after a successful read, before the dialog closes, so Result()
    // is final once exec() returns Accepted.
    m_result = std::move(strokes);
    QDialog::accept();
}
