/*
 * Builds the Import selection dialog from the caller's file list. The list is grouped once into
 * m_groups, and each group becomes a row whose name column keeps its group index as user data.
 * accept maps the selected rows back to those indexes and has writer::KeepSelected trim the
 * caller's list before the dialog closes. Column widths are set at each show, once the viewport
 * has its laid-out width.
 */
#include "app/SelectFilesDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "writer/WriterImport.h"

namespace {

// Column indexes in header order; kName also holds the row's group index under Qt::UserRole.
enum EColumn { kName, kPath, kSize, kDate };

}  // namespace

CSelectFilesDlg::CSelectFilesDlg(std::vector<OvUsb::WriterFileInfo>& files, QWidget* parent)
    : QDialog(parent), m_files(&files), m_groups(writer::BuildGroups(files)), m_list(new QTreeWidget(this))
{
    setWindowTitle(QStringLiteral("Select the files you wish to copy"));
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Path"), QStringLiteral("Size"), QStringLiteral("Date")});
    m_list->headerItem()->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(kDate, Qt::AlignRight | Qt::AlignVCenter);
    m_list->header()->setStretchLastSection(false);
    // Selected rows stay marked while the list has no focus.
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::HighlightedText));
    m_list->setPalette(palette);

    for (const writer::SDialogRow& row : writer::DialogRows(m_groups)) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(kName, QString::fromUtf8(row.name.data(), qsizetype(row.name.size())));
        item->setText(kPath, QString::fromUtf8(row.path.data(), qsizetype(row.path.size())));
        item->setText(kSize, QString::fromStdString(row.size));
        item->setText(kDate, QString::fromStdString(row.date));
        item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(kDate, Qt::AlignRight | Qt::AlignVCenter);
        // The group index from DialogRows, read back in accept to mark that group as chosen.
        item->setData(kName, Qt::UserRole, qulonglong(row.group));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);

    // The list is 390 by 178 dialog units of the dialog's font.
    const QFontMetrics fm(font());
    // The rounded average width of one letter: for 52 letters spanning 364 px, (364 / 26 + 1) / 2
    // = 7, so the list is at least 390 * 7 / 4 = 682 px wide, and 178 * 16 / 8 = 356 px high with
    // a 16 px line.
    const int baseX = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    m_list->setMinimumSize(390 * baseX / 4, 178 * fm.height() / 8);
}

void CSelectFilesDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The base show runs first so that the viewport's width is final before the columns are
    // divided.
    SizeColumns();
}

void CSelectFilesDlg::SizeColumns()
{
    // Ninths of the client width less a vertical scroll bar: 3, 2, 1 and 3.
    const int width = m_list->viewport()->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A width of 900 gives a ninth of 100 and columns of 300, 200, 100 and 300; the remainder of
    // the division is left unused.
    const int ninth = width / 9;
    const int parts[4] = {3, 2, 1, 3};
    for (int column = 0; column < 4; ++column)
        m_list->setColumnWidth(column, parts[column] * ninth);
}

void CSelectFilesDlg::accept()
{
    // One flag per group; a row whose stored index is out of range marks nothing.
    std::vector<bool> selected(m_groups.size(), false);
    for (const QTreeWidgetItem* item : m_list->selectedItems()) {
        const auto group = std::size_t(item->data(kName, Qt::UserRole).toULongLong());
        if (group < selected.size())
            selected[group] = true;
    }
    // Only OK trims the caller's list; Cancel goes through reject and leaves it as it was.
    writer::KeepSelected(*m_files, m_groups, selected);
    QDialog::accept();
}
