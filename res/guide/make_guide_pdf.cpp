// Makes the user guide's PDF from its Markdown source at build time, with Qt's own text
// layout and PDF writer (run on the offscreen platform):
//   make_guide_pdf GUIDE.md OUT.pdf
// Images are found beside the source and scaled to the text width where they are wider.
// No heading or picture ends a page; each page has a footer with the guide's title and the
// page number. A missing image fails the build.

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QTextTable>
#include <QAbstractTextDocumentLayout>
#include <QUrl>

#include <cstdio>
#include <vector>

namespace {

constexpr int kDpi = 300;
const QString kTitle = QStringLiteral("Understanding Vantor");

struct SImageUse {
    int position;
    int length;
    QTextImageFormat format;
};

// Scales each image wider than the text to the text width (image sizes are in pixels of a
// 96-dpi screen, which the layout scales to the PDF's resolution). False when one is missing.
bool FitImages(QTextDocument& doc, qreal textWidth)
{
    std::vector<SImageUse> uses;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                uses.push_back({fragment.position(), fragment.length(), fragment.charFormat().toImageFormat()});
        }
    }
    const qreal maxWidth = textWidth * 96.0 / kDpi;
    bool ok = true;
    for (SImageUse& use : uses) {
        const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(use.format.name())).value<QImage>();
        if (image.isNull()) {
            std::fprintf(stderr, "make_guide_pdf: image %s not found\n", qPrintable(use.format.name()));
            ok = false;
            continue;
        }
        qreal width = image.width();
        qreal height = image.height();
        if (width > maxWidth) {
            height = height * maxWidth / width;
            width = maxWidth;
        }
        use.format.setWidth(width);
        use.format.setHeight(height);
        QTextCursor cursor(&doc);
        cursor.setPosition(use.position);
        cursor.setPosition(use.position + use.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(use.format);
    }
    return ok;
}

// Room above each chapter's heading, so chapters stand apart without a page each.
void SpaceChapters(QTextDocument& doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 1 || block == doc.begin())
            continue;
        QTextBlockFormat format;
        format.setTopMargin(kDpi / 3.0);
        QTextCursor(block).mergeBlockFormat(format);
    }
}

// Thin single rules between cells, and some room around the text.
void StyleTables(QTextDocument& doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextTable* table = QTextCursor(block).currentTable();
        if (!table || table->firstPosition() != block.position())
            continue;
        QTextTableFormat format = table->format();
        format.setBorderCollapse(true);
        format.setBorder(1);
        format.setBorderBrush(QColor(0xA0, 0xA0, 0xA0));
        format.setCellPadding(kDpi / 72.0);
        format.setCellSpacing(0);
        table->setFormat(format);
    }
}

bool IsImageBlock(const QTextBlock& block)
{
    const auto first = block.begin();
    return !first.atEnd() && first.fragment().charFormat().isImageFormat();
}

// Lays the whole document out afresh (changes after the page size is set are otherwise laid
// out only in part).
void Relayout(QTextDocument& doc, const QSizeF& page)
{
    doc.setPageSize(QSizeF(page.width(), page.height() + 1));
    doc.setPageSize(page);
}

// What must stay on one page with a heading or a picture: the block after it, or the whole
// of a short table after it.
QTextBlock KeptUpTo(const QTextBlock& next, qreal pageHeight)
{
    QTextTable* table = QTextCursor(next).currentTable();
    if (!table)
        return next;
    const QTextDocument& doc = *next.document();
    const QTextBlock last = doc.findBlock(table->lastPosition());
    const qreal height = doc.documentLayout()->blockBoundingRect(last).bottom() -
                         doc.documentLayout()->blockBoundingRect(next).top();
    return height < pageHeight / 2 ? last : next;
}

// A heading, or a picture (with its caption after it), is never the last thing on a page:
// it moves to the next page with what follows it. One move at a time, as each changes what
// comes after it.
void KeepWithNext(QTextDocument& doc, const QSizeF& page)
{
    // The page of a block's first line: a line that does not fit is moved to the next page
    // within its block, which itself still starts on the page before.
    const auto pageOf = [&](const QTextBlock& block) {
        qreal top = doc.documentLayout()->blockBoundingRect(block).top();
        if (block.layout() && block.layout()->lineCount() > 0)
            top += block.layout()->lineAt(0).position().y();
        return int(top / page.height());
    };
    for (int moves = 0; moves < 200; ++moves) {
        QTextBlock moved;
        for (QTextBlock block = doc.begin(); block.isValid() && !moved.isValid(); block = block.next()) {
            const QTextBlock next = block.next();
            if (next.isValid() && (block.blockFormat().headingLevel() > 0 || IsImageBlock(block)) &&
                pageOf(KeptUpTo(next, page.height())) > pageOf(block) &&
                block.blockFormat().pageBreakPolicy() != QTextFormat::PageBreak_AlwaysBefore)
                moved = block;
        }
        if (!moved.isValid())
            return;
        QTextBlockFormat format;
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(moved).mergeBlockFormat(format);
        Relayout(doc, page);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_guide_pdf GUIDE.md OUT.pdf\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_guide_pdf: cannot read %s\n", argv[1]);
        return 1;
    }

    QPdfWriter pdf(QString::fromLocal8Bit(argv[2]));
    pdf.setResolution(kDpi);
    pdf.setPageSize(QPageSize(QPageSize::Letter));
    pdf.setPageMargins(QMarginsF(20, 18, 20, 14), QPageLayout::Millimeter);
    pdf.setTitle(kTitle);
    pdf.setCreator(QStringLiteral("Vantor"));

    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(&pdf);
    doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(source).absolutePath() + QLatin1Char('/')));
    QFont body;
    body.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    body.setPointSizeF(10);
    doc.setDefaultFont(body);
    doc.setMarkdown(QString::fromUtf8(in.readAll()), QTextDocument::MarkdownDialectGitHub);

    // Formats change before the page size is set: setting it lays the whole document out
    // afresh, where later changes would be laid out only in part.
    const QRect page = pdf.pageLayout().paintRectPixels(kDpi);
    const int footer = kDpi / 3;  // a third of an inch
    if (!FitImages(doc, page.width() - 2 * doc.documentMargin()))
        return 1;
    SpaceChapters(doc);
    StyleTables(doc);
    const QSizeF bodySize(page.width(), page.height() - footer);
    doc.setPageSize(bodySize);
    KeepWithNext(doc, bodySize);

    QPainter painter(&pdf);
    QFont footerFont = body;
    footerFont.setPointSizeF(8);
    const int pages = doc.pageCount();
    const qreal height = doc.pageSize().height();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            pdf.newPage();
        painter.save();
        painter.translate(0, -i * height);
        const QRectF clip(0, i * height, doc.pageSize().width(), height);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        painter.setClipRect(clip);
        doc.documentLayout()->draw(&painter, context);
        painter.restore();

        painter.setFont(footerFont);
        painter.setPen(Qt::darkGray);
        const QRectF band(0, page.height() - footer / 2, page.width(), footer / 2);
        painter.drawText(band, Qt::AlignLeft | Qt::AlignBottom, kTitle);
        painter.drawText(band, Qt::AlignRight | Qt::AlignBottom, QStringLiteral("%1 / %2").arg(i + 1).arg(pages));
    }
    return painter.end() ? 0 : 1;
}
