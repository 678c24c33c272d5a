/*
 * Draws named symbols as one-colour pixmaps from the icon theme and keeps them matched to the
 * widgets that show them. `pixmap` maps the symbol to a theme icon, renders it, tints its shape
 * and stores the result in Qt's application-wide QPixmapCache. `follow` attaches a TintFollower to
 * a button or label, which runs a closure at once and again on a palette or pixel ratio change;
 * the closure gets its colour from the Tint and its picture from `pixmap`. QPixmapCache belongs to
 * the GUI thread, so the calls must come from there.
 */
#include "Platform/SymbolIcons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QStandardPaths>

namespace SymbolIcons {

QColor accent()
{
    // The brand's indigo (sRGB 0.31 / 0.275 / 0.898), the tint of every symbol.
    return QColor::fromRgbF(0.31f, 0.275f, 0.898f);
}

QColor secondary(const QPalette &palette)
{
    QColor colour = palette.color(QPalette::WindowText);
    // Replaces the alpha and does not multiply it: a theme colour that already has alpha 0.5 also
    // comes out at 0.6. The tint in `pixmap` carries this alpha into the symbol.
    colour.setAlphaF(0.6f);
    return colour;
}

// A null result means that the theme has neither form of the icon, or that it rendered to nothing.
QPixmap pixmap(const QString &symbol, const QColor &colour, int size, qreal devicePixelRatio)
{
    // freedesktop icon names; each is looked up first in its "-symbolic" form, which has one colour
    // only, so the tint below colours it whole.
    static const QHash<QString, QString> names = {
        {QStringLiteral("apple.terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("apple.terminal.fill"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("document-send")},
        {QStringLiteral("bolt.horizontal.fill"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("bolt.horizontal.circle.fill"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("command"), QStringLiteral("input-keyboard")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("view-more-horizontal")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("emblem-important")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-bullet")},
        {QStringLiteral("macbook.and.iphone"), QStringLiteral("video-display")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("go-top")},
        {QStringLiteral("mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("minus"), QStringLiteral("list-remove")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("list-add")},
        {QStringLiteral("plusminus.circle"), QStringLiteral("zoom-in")},
        {QStringLiteral("paintpalette"), QStringLiteral("applications-graphics")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("image-x-generic")},
        {QStringLiteral("rectangle.split.2x1"), QStringLiteral("view-dual")},
        {QStringLiteral("server.rack"), QStringLiteral("network-server")},
        {QStringLiteral("sidebar.left"), QStringLiteral("sidebar-show")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system")},
        {QStringLiteral("sparkles"), QStringLiteral("star-new")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-app-grid")},
        {QStringLiteral("text.append"), QStringLiteral("format-justify-left")},
        {QStringLiteral("text.bubble"), QStringLiteral("chat-message-new")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("wand.and.rays"), QStringLiteral("tools-check-spelling")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("go-down")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("emblem-default")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("emblem-ok")},
        {QStringLiteral("circle"), QStringLiteral("radio")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("document-new")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("globe"), QStringLiteral("web-browser")},
        {QStringLiteral("hand.raised"), QStringLiteral("emblem-important")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("lock.fill"), QStringLiteral("changes-prevent")},
        {QStringLiteral("pencil.and.outline"), QStringLiteral("document-edit")},
        {QStringLiteral("questionmark.folder"), QStringLiteral("folder-saved-search")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("waveform.badge.mic"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("message"), QStringLiteral("mail-unread")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("face.smiling"), QStringLiteral("face-smile")},
        {QStringLiteral("flame.fill"), QStringLiteral("weather-fog")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("security-high")},
        {QStringLiteral("macwindow"), QStringLiteral("window-new")},
        {QStringLiteral("network"), QStringLiteral("network-wired")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser")},
        {QStringLiteral("text.badge.checkmark"), QStringLiteral("tools-check-spelling")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("starred")},
        {QStringLiteral("arrow.down.app"), QStringLiteral("system-software-install")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("go-down")},
        {QStringLiteral("externaldrive.badge.plus"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("gearshape.fill"), QStringLiteral("emblem-system")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password")},
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("go-up")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("document-save")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("emblem-synchronizing")},
        {QStringLiteral("arrow.uturn.right.circle"), QStringLiteral("emblem-symbolic-link")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("eye"), QStringLiteral("view-reveal")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-conceal")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("house"), QStringLiteral("go-home")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
    };
    // Outside a desktop session Qt knows no icon theme; the one the bootstrap installs stands in.
    // A platform without any theme (offscreen) neither names one nor knows where themes lie.
    static const bool fallbackSet = [] {
        // Hicolor is the base that other themes build on and often holds little beyond
        // applications' own icons, so it counts as no fallback here. Any other fallback already
        // set is kept.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        // A theme name the platform has set is left alone. The fallback name used below cannot be
        // empty, since the step above has filled it.
        if (QIcon::themeName().isEmpty()) {
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString &folder : QStandardPaths::locateAll(
                     QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
                if (!paths.contains(folder))
                    paths.append(folder);
            }
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(QIcon::fallbackThemeName());
        }
        // The value itself means nothing: initialising a static makes the setup run once, on the
        // first call, before the first theme lookup.
        return true;
    }();
    Q_UNUSED(fallbackSet)
    // Views draw their symbols in paintEvent, frame by frame while they animate: the theme lookup,
    // the rendering and the tint are done once per look.
    const QString key = QStringLiteral("symbol/%1/%2/%3/%4").arg(symbol).arg(colour.rgba64()).arg(size).arg(devicePixelRatio);
    // The key includes the colour's alpha, the size and the ratio, so one symbol at ratio 1 and at
    // ratio 2 makes two entries. The cache may drop entries when it is full, so a miss has to be
    // able to draw the picture again.
    if (QPixmap cached; QPixmapCache::find(key, &cached))
        return cached;
    // A symbol that is not in the table serves as the icon name itself: "network-server" would be
    // looked up as "network-server-symbolic", then as it stands.
    const QString name = names.value(symbol, symbol);
    QIcon icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
    // The full icon may have several colours, but the tint keeps only its shape, so it too ends up
    // in one colour.
    if (icon.isNull())
        icon = QIcon::fromTheme(name);
    // Misses are not cached: the next call with the same symbol searches the theme again.
    if (icon.isNull())
        return {};
    // `size` counts logical pixels: 16 at ratio 2 asks for 32 by 32 device pixels. The icon may
    // return a smaller picture than asked for.
    QPixmap result = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (result.isNull())
        return {};
    QPainter painter(&result);
    // SourceIn takes the colour from the fill and multiplies its alpha by the one already in the
    // pixmap. With a colour at alpha 0.6, an opaque pixel ends at 0.6, an edge pixel of 0.5 at
    // 0.3, and a transparent one stays transparent. The default mode would paint a filled square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle counts device pixels while the painter works in logical ones, so at ratio 2 it
    // reaches past the pixmap and is clipped, still covering all of it.
    painter.fillRect(result.rect(), colour);
    // Painting has to end before the pixmap is shared with the cache and the caller.
    painter.end();
    QPixmapCache::insert(key, result);
    return result;
}

namespace {

// Runs the widget's tint again on every change that alters what its symbol should look like.
class TintFollower final : public QObject {
public:
    // The widget is the parent and deletes the follower with itself, so nobody keeps the pointer
    // that `new` returns, and the raw widget pointer captured in `apply` does not outlive the
    // widget. `apply` must not be empty, as it is called right here.
    TintFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
        m_apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        // The widget already holds its new palette when this event arrives, so the closure reads
        // the new colours. It sets only an icon, text or pixmap and not the palette, so it does
        // not trigger itself again.
        case QEvent::PaletteChange:
        case QEvent::ScreenChangeInternal: // another pixel ratio
            m_apply();
            break;
        default:
            break;
        }
        // The base class returns false, so the widget still handles the event itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_apply;
};

} // namespace

// Captures the role and not a colour, so each run of the tint reads the palette it is given at
// that moment.
Tint role(QPalette::ColorRole role)
{
    return [role](const QPalette &palette) { return palette.color(role); };
}

// Each call adds a follower that stays for the button's life and does not replace an earlier one,
// so a button should be given its symbol once.
void follow(QAbstractButton *button, const QString &symbol, int size, Tint tint, const QColor &checked,
            const QString &fallback)
{
    button->setIconSize(QSize(size, size));
    new TintFollower(button, [button, symbol, size, tint = std::move(tint), checked, fallback] {
        const qreal ratio = button->devicePixelRatioF();
        const QPixmap normal = pixmap(symbol, tint(button->palette()), size, ratio);
        // Without a picture the icon is cleared, and the text is touched only when there is a
        // fallback to show; otherwise the button keeps the text it has.
        if (normal.isNull()) {
            button->setIcon(QIcon());
            if (!fallback.isEmpty())
                button->setText(fallback);
            return;
        }
        QIcon icon(normal);
        // A default-made QColor is invalid and means no separate checked look: QIcon then uses the
        // normal picture for the On state as well.
        if (checked.isValid())
            icon.addPixmap(pixmap(symbol, checked, size, ratio), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
    });
}

// There is no fallback text here: if the theme lacks the icon, the label gets a null pixmap and
// shows nothing.
void follow(QLabel *label, const QString &symbol, int size, Tint tint)
{
    new TintFollower(label, [label, symbol, size, tint = std::move(tint)] {
        label->setPixmap(pixmap(symbol, tint(label->palette()), size, label->devicePixelRatioF()));
    });
}

} // namespace SymbolIcons
