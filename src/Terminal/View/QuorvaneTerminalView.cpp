/*
 * Ties a terminal widget to a session controller and keeps one view per controller in a shared
 * table. Pastes and file drops are offered to the controller's paste bridge first and reach the
 * base class only when it declines. A small desktop object, installed separately, gives
 * controllers the beep and the clipboard.
 */
#include "Terminal/View/QuorvaneTerminalView.h"

#include "Terminal/PasteBridge.h"
#include "Terminal/TerminalSessionController.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHash>
#include <QImage>
#include <QMimeData>
#include <QTimer>

namespace {

// The views made by forController, by controller. Main thread only.
QHash<const QObject *, QPointer<QuorvaneTerminalView>> &viewsByController()
{
    // Values are QPointers, so a view deleted elsewhere reads as null here and forController fills
    // the same slot with a new one.
    static QHash<const QObject *, QPointer<QuorvaneTerminalView>> views;
    return views;
}

class ClipboardDesktop final : public TerminalSessionController::Desktop {
public:
    void beep() override { QApplication::beep(); }

    void setClipboardText(const QString &text) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    }

    QList<QByteArray> clipboardImages() override
    {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (!mime)
            return {};
        // PNG bytes already on the clipboard are passed on unchanged; another image is encoded to
        // PNG. No image, or a failed encoding, gives an empty list.
        if (mime->hasFormat(QStringLiteral("image/png"))) {
            const QByteArray png = mime->data(QStringLiteral("image/png"));
            if (!png.isEmpty())
                return {png};
        }
        if (!mime->hasImage())
            return {};
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return {};
        return {png};
    }
};

} // namespace

QuorvaneTerminalView::QuorvaneTerminalView(QWidget *parent)
    : TerminalView(parent)
{
}

QuorvaneTerminalView::QuorvaneTerminalView(TerminalSessionController *controller, QWidget *parent)
    : TerminalView(parent)
    , m_controller(controller)
{
    resize(800, 480);
    setAcceptDrops(true);
    if (!controller)
        return;
    setEmulator(controller->terminal());
    // The view can outlive the controller until its deferred deletion runs; both handlers then
    // return false and the base class takes over.
    QPointer<TerminalSessionController> weak(controller);
    pasteInterceptor = [weak] { return weak && weak->pasteBridge()->handlePasteFromClipboard(); };
    fileDropHandler = [weak](const QList<QUrl> &urls) { return weak && weak->pasteBridge()->handleDroppedFiles(urls); };
    connect(this, &TerminalView::linkActivated, this, [](const QString &text) {
        const QUrl url(text, QUrl::StrictMode);
        // Links come from what a server printed: only web pages, never local files or programs.
        if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
            QDesktopServices::openUrl(url);
    });
}

QuorvaneTerminalView *QuorvaneTerminalView::forController(TerminalSessionController *controller)
{
    if (!controller)
        return nullptr;
    QPointer<QuorvaneTerminalView> &view = viewsByController()[controller];
    if (!view) {
        view = new QuorvaneTerminalView(controller);
        // The controller lives in the core library and cannot parent a widget: the view follows it.
        connect(controller, &QObject::destroyed, view, &QObject::deleteLater);
        // Connected without the view as context, so the entry goes even if the view died first.
        // Otherwise a later controller at the same address could find a stale entry. The pointer
        // serves only as a key.
        connect(controller, &QObject::destroyed, [controller] { viewsByController().remove(controller); });
    }
    QuorvaneTerminalView *shown = view;
    // Waits for the event loop so the caller can first put the view into a layout; without a
    // parent it takes no focus. Runs for a reused view too.
    QTimer::singleShot(0, shown, [shown] {
        if (shown->parentWidget())
            shown->setFocus(Qt::OtherFocusReason);
    });
    return shown;
}

QuorvaneTerminalView *QuorvaneTerminalView::existingFor(TerminalSessionController *controller)
{
    // value() adds no entry for an unknown controller, unlike the operator[] in forController.
    return controller ? viewsByController().value(controller).data() : nullptr;
}

void QuorvaneTerminalView::installDesktop()
{
    // A desktop that is already set stays in place, so repeated calls change nothing.
    if (!TerminalSessionController::desktop())
        TerminalSessionController::setDesktop(std::make_shared<ClipboardDesktop>());
}

void QuorvaneTerminalView::paste()
{
    if (pasteInterceptor && pasteInterceptor())
        return;
    TerminalView::paste();
}

QList<QUrl> QuorvaneTerminalView::localFiles(const QMimeData *mime)
{
    QList<QUrl> files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    return files;
}

void QuorvaneTerminalView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty()) {
        // Copy replaces whatever action the source proposed, so a source offering a move is not
        // told that its files were moved.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    TerminalView::dragEnterEvent(event);
}

void QuorvaneTerminalView::dropEvent(QDropEvent *event)
{
    const QList<QUrl> files = localFiles(event->mimeData());
    // Without local files or a handler, or when the handler returns false, the base class gets the
    // drop.
    if (!files.isEmpty() && fileDropHandler && fileDropHandler(files)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    TerminalView::dropEvent(event);
}
