/*
 * Shows one file at a time in a single reused window, on one of three stacked pages. The
 * constructor builds the pages once in a fixed order; showFile then fills one, selects it by index
 * and brings the window forward, while page() turns the index back into a name. A picture is tried
 * first, then text, and the details page takes whatever is left. The stored path is what the open
 * button later hands to the desktop.
 */
#include "Files/View/FilePreview.h"

#include "Services/FileSizeText.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

FilePreview *FilePreview::shared()
{
    // The QPointer becomes null when the window is destroyed, so the next call builds a new one
    // instead of returning a dangling pointer.
    static QPointer<FilePreview> window;
    if (!window)
        window = new FilePreview;
    return window;
}

FilePreview::FilePreview()
    : m_title(new QLabel)
    , m_pages(new QStackedWidget)
    , m_image(new QLabel)
    , m_text(new QPlainTextEdit)
    , m_details(new QLabel)
    , m_open(new QPushButton(QStringLiteral("Mit Standardprogramm öffnen…")))
{
    setWindowTitle(QStringLiteral("Vorschau"));
    resize(640, 480);
    auto *column = new QVBoxLayout(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    column->addWidget(m_title);
    m_image->setAlignment(Qt::AlignCenter);
    auto *imageScroll = new QScrollArea;
    imageScroll->setWidget(m_image);
    imageScroll->setWidgetResizable(true);
    // The order of the three addWidget calls on m_pages fixes the indexes: 0 picture, 1 text, 2
    // details. showFile and page() use these bare numbers, so a new page belongs at the end.
    m_pages->addWidget(imageScroll);
    m_text->setReadOnly(true);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_pages->addWidget(m_text);
    m_details->setAlignment(Qt::AlignCenter);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pages->addWidget(m_details);
    column->addWidget(m_pages, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    column->addLayout(buttons);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (!m_file.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(m_file));
    });
    // Esc and Ctrl+W close the window, wherever its focus is.
    // Ctrl+W is named itself: not every platform theme counts it among its close keys.
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    // Keys already in the list are skipped: two shortcuts with the same keys in one window are
    // ambiguous to Qt, and then neither emits activated.
    for (const QKeySequence &keys : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closeKeys.contains(keys))
            closeKeys.append(keys);
    }
    for (const QKeySequence &keys : std::as_const(closeKeys)) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

QString FilePreview::page() const
{
    switch (m_pages->currentIndex()) {
    case 0:
        return QStringLiteral("image");
    case 1:
        return QStringLiteral("text");
    default:
        return QStringLiteral("details");
    }
}

void FilePreview::showFile(const QString &localPath)
{
    m_file = localPath;
    const QFileInfo info(localPath);
    m_title->setText(info.fileName());
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    QImageReader reader(localPath);
    QImage image;
    // A file that looks like an image but fails to decode leaves the image null and falls through
    // to the text or details page.
    if (reader.canRead())
        image = reader.read();
    bool shown = false;
    if (!image.isNull()) {
        m_image->setPixmap(QPixmap::fromImage(image));
        m_pages->setCurrentIndex(0);
        shown = true;
    } else if (type.inherits(QStringLiteral("text/plain"))) {
        QFile file(localPath);
        if (file.open(QIODevice::ReadOnly)) {
            // The cap counts bytes, not characters, so the cut can split a multi-byte character,
            // which then shows as a replacement character. A file of 600,000 bytes shows its first
            // 524,288, followed by the note with its full size.
            const QByteArray bytes = file.read(textLimit);
            QString text = QString::fromUtf8(bytes);
            if (info.size() > textLimit)
                text += QStringLiteral("\n… (gekürzt: ") + fileSizeText(info.size()) + QStringLiteral(")");
            m_text->setPlainText(text);
            m_pages->setCurrentIndex(1);
            shown = true;
        }
    }
    // Also reached by a text file that could not be opened.
    if (!shown) {
        m_details->setText(info.fileName() + QLatin1Char('\n') + fileSizeText(info.size()) + QLatin1Char('\n') +
                           type.comment());
        m_pages->setCurrentIndex(2);
    }
    show();
    raise();
    activateWindow();
}
