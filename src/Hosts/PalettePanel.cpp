/*
 * Builds tinted symbols from the icon theme, small styled widgets on top of them, and the palette
 * panel that uses both. Text typed in the search field resets the highlight and calls the owner,
 * who supplies rows through setRows(); each call builds the row widgets anew. Keys reach the panel
 * through an event filter on the search field, so focus stays there while the highlight moves.
 * Arrow keys and clicks both go through setSelection(), and m_selection, an index into m_rows and
 * m_rowWidgets alike, is the one record of what is highlighted. Callbacks carry no arguments: the
 * owner reads query() and selection() back.
 */
#include "Hosts/PalettePanel.h"

#include "Features/MenuBar/BrandMark.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace SymbolIcons {

QColor accent()
{
    // The brand's indigo, the tint of every symbol.
    return BrandMark::indigo();
}

QColor secondary(const QPalette &palette)
{
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    return colour;
}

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
        {QStringLiteral("hand.raised.fill"), QStringLiteral("dialog-question")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-bullet")},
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
    };
    // Outside a desktop session Qt knows no icon theme; the one the bootstrap installs stands in.
    // A platform without any theme (offscreen) neither names one nor knows where themes lie.
    static const bool fallbackSet = [] {
        // This block runs once, on the first symbol drawn, so a theme name set later is not
        // overridden. hicolor is the base theme every other one falls back to, so having it as the
        // fallback counts as having chosen none.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty()) {
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString &folder : QStandardPaths::locateAll(
                     QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory)) {
                if (!paths.contains(folder))
                    paths.append(folder);
            }
            QIcon::setThemeSearchPaths(paths);
            // The fallback name cannot be empty here, since the first step of this block replaced
            // an empty one. The search paths are extended before it so that the theme can be
            // found.
            QIcon::setThemeName(QIcon::fallbackThemeName());
        }
        return true;
    }();
    Q_UNUSED(fallbackSet)
    const QString name = names.value(symbol, symbol);
    // A symbol without an entry in the table is tried under its own name, so a caller may also
    // pass a freedesktop name directly.
    QIcon icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
    if (icon.isNull())
        icon = QIcon::fromTheme(name);
    // A null pixmap tells the caller that the theme has no picture: follow() turns to its fallback
    // text, and a palette row leaves its symbol column blank.
    if (icon.isNull())
        return {};
    QPixmap result = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (result.isNull())
        return {};
    QPainter painter(&result);
    // SourceIn keeps the icon's shape and replaces its colour: each pixel gets the tint, its
    // opacity multiplied by the icon's own. With a tint of opacity 0.6, a solid pixel ends at 0.6
    // and a half-covered edge at 0.3.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // rect() counts device pixels while the painter counts logical units. A pixmap of 32 pixels at
    // ratio 2 is 16 units wide, so the fill runs past its edges and is clipped, leaving no part
    // untinted.
    painter.fillRect(result.rect(), colour);
    return result;
}

namespace {

// Runs the widget's tint again on every change that alters what its symbol should look like.
class TintFollower final : public QObject {
public:
    // The widget is the parent, so the follower lives exactly as long as the widget its callback
    // points to. The first run happens here, which gives the widget its symbol before any event
    // arrives.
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
        case QEvent::PaletteChange:
        case QEvent::ScreenChangeInternal: // another pixel ratio
            // The widget already has its new palette when this event is sent, so the callback
            // reads the new colours even though the filter runs before the widget's own handler.
            m_apply();
            break;
        default:
            break;
        }
        // The event is passed on rather than consumed, since the widget has to react to the same
        // change itself.
        return QObject::eventFilter(watched, event);
    }

private:
    // Holds a plain pointer to the widget; being owned by a child of that widget keeps the pointer
    // valid.
    std::function<void()> m_apply;
};

} // namespace

Tint role(QPalette::ColorRole role)
{
    return [role](const QPalette &palette) { return palette.color(role); };
}

// Call it once for a button: every call adds a follower and none is removed, so two of them would
// both set the icon at each change.
void follow(QAbstractButton *button, const QString &symbol, int size, Tint tint, const QColor &checked,
            const QString &fallback)
{
    button->setIconSize(QSize(size, size));
    new TintFollower(button, [button, symbol, size, tint = std::move(tint), checked, fallback] {
        const qreal ratio = button->devicePixelRatioF();
        const QPixmap normal = pixmap(symbol, tint(button->palette()), size, ratio);
        if (normal.isNull()) {
            // The icon is cleared before the text is set, because a tool button in its default
            // style shows its text only while it has no icon.
            button->setIcon(QIcon());
            if (!fallback.isEmpty())
                button->setText(fallback);
            return;
        }
        QIcon icon(normal);
        // The On state is what Qt draws for a checked button, so toggling switches pictures
        // without a new tint. With an invalid colour no second picture is added and the normal one
        // serves both states.
        if (checked.isValid())
            icon.addPixmap(pixmap(symbol, checked, size, ratio), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
    });
}

void follow(QLabel *label, const QString &symbol, int size, Tint tint)
{
    new TintFollower(label, [label, symbol, size, tint = std::move(tint)] {
        label->setPixmap(pixmap(symbol, tint(label->palette()), size, label->devicePixelRatioF()));
    });
}

} // namespace SymbolIcons

namespace ViewStyle {

namespace {

// Where it asks for its content's height, a layout around it can size a window to show all of the
// content; QScrollArea's own size hint stops at a couple of dozen lines.
class ContentScrollArea final : public QScrollArea {
public:
    explicit ContentScrollArea(bool asksForContentHeight)
        : m_asksForContentHeight(asksForContentHeight)
    {}

    // Layouts ask this before they call heightForWidth(). The test for a widget also protects the
    // two methods below, which read the content and may be called before setWidget().
    bool hasHeightForWidth() const override { return m_asksForContentHeight && widget(); }

    int heightForWidth(int width) const override
    {
        if (!hasHeightForWidth())
            return QScrollArea::heightForWidth(width);
        const int frame = 2 * frameWidth();
        const QWidget *content = widget();
        // The content is measured at the width left inside the frame, and the frame is then added
        // back to the height. With a frame of 1 and a width of 300, the content is asked for its
        // height at 298 and 2 is added to the answer.
        const int inner = width - frame;
        return frame + (content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height());
    }

    QSize sizeHint() const override
    {
        if (!hasHeightForWidth())
            return QScrollArea::sizeHint();
        // The preferred width comes from the content, and the height is then worked out for that
        // very width, so wrapped text gets as many lines as it will really need.
        const int width = widget()->sizeHint().width() + 2 * frameWidth();
        return {width, heightForWidth(width)};
    }

private:
    const bool m_asksForContentHeight;
};

} // namespace

// The area is returned without a parent, for the caller to place. It takes ownership of `content`,
// which is destroyed with it.
QScrollArea *scrollArea(QWidget *content, bool asksForContentHeight)
{
    auto *area = new ContentScrollArea(asksForContentHeight);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width instead of keeping its own size, which is what lets
    // wrapping text inside reflow.
    area->setWidgetResizable(true);
    // What lies under the area shows through: a themed chrome or the window's own colour.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

QToolButton *symbolButton(const QString &symbol, const QString &help)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    SymbolIcons::follow(button, symbol, 16, SymbolIcons::role(QPalette::ButtonText), {}, help);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.35);"));
    return line;
}

QLabel *caption(const QString &text, int pixelSize, const QColor &colour)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // The default argument is an invalid QColor, which stands for no colour given. A given one is
    // written into the label's own palette and therefore stays the same when the theme changes.
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    } else {
        // A role rather than a colour: the text stays dimmed in whichever look the window takes.
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// The accent is written into the style sheet as text at the moment of the call. When disabled,
// only the background changes; the white text and the padding stay.
void makeProminent(QPushButton *button)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px "
                                         "14px; } QPushButton:disabled { background: rgba(128,128,128,0.35); }")
                              .arg(SymbolIcons::accent().name()));
}

// Only the left column is filled in. The caller adds the right side to the returned splitter,
// which orders its widgets as they are added.
SplitView splitView(QBoxLayout *into, int leftMinimumWidth)
{
    auto *split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    into->addWidget(split, 1);
    auto *left = new QWidget;
    left->setMinimumWidth(leftMinimumWidth);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    split->addWidget(left);
    return {split, left, leftLayout};
}

// The layout comes back without a parent. The buttons get theirs once the caller adds the layout
// to one that belongs to a widget.
ListFooter listFooter()
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(6, 6, 6, 6);
    const auto symbolButton = [&](const QString &symbol, const QString &fallback, const QString &name) {
        auto *button = new QToolButton;
        button->setObjectName(name);
        button->setAutoRaise(true);
        SymbolIcons::follow(button, symbol, 14, SymbolIcons::role(QPalette::ButtonText), {}, fallback);
        layout->addWidget(button);
        return button;
    };
    QToolButton *add = symbolButton(QStringLiteral("plus"), QStringLiteral("+"), QStringLiteral("add"));
    QToolButton *remove = symbolButton(QStringLiteral("minus"), QStringLiteral("−"), QStringLiteral("remove"));
    // Takes all spare width, which keeps both buttons together at the left edge.
    layout->addStretch(1);
    return {layout, add, remove};
}

QWidget *emptyState(const QString &symbol, const QString &text)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(8);
    // This stretch and its equal at the end share the spare height, which holds the symbol and
    // text in the middle.
    layout->addStretch(1);
    auto *icon = new QLabel;
    SymbolIcons::follow(icon, symbol, 34, &SymbolIcons::secondary);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("emptyEditor"));
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace ViewStyle

namespace {

// Horizontal measures of a row: a 16-pixel symbol is centred in its column at 14 + (22 - 16) / 2 =
// 17, and the text starts at 14 + 22 + 11 = 47. A row 560 wide leaves 560 - 47 - 14 = 499 for
// text.
constexpr int kSymbolColumn = 22;
constexpr int kRowSpacing = 11;
constexpr int kRowMarginX = 14;
constexpr int kRowMarginY = 8;

// One entry: symbol, title and subtitle; the highlighted one sits on the accent colour in white.
class PaletteRowWidget final : public QWidget {
public:
    PaletteRowWidget(PalettePanel::Row row, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , m_row(std::move(row))
        , m_onClick(std::move(onClick))
    {
        // Comes to 2 * 8 + 13 + 5 + 1 + 11 + 4 = 50, where 5 and 4 are room beyond the pixel sizes
        // and 1 is the gap between the lines. Both font sizes are fixed, so every row is equally
        // high, and PalettePanel::rebuild() relies on that. titleFont() reads m_row, which is set
        // by now.
        setFixedHeight(2 * kRowMarginY + titleFont().pixelSize() + 5 + 1 + subtitleFont().pixelSize() + 4);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_row.title);
    }

    void setHighlighted(bool on)
    {
        // restyle() calls this on every row at each move of the highlight; leaving early means
        // that only the rows that change are repainted.
        if (m_highlighted == on)
            return;
        m_highlighted = on;
        update();
    }
    bool highlighted() const { return m_highlighted; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && m_onClick)
            m_onClick();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = SymbolIcons::accent();
        if (m_highlighted)
            painter.fillRect(rect(), accent);
        const QColor white(Qt::white);
        QColor dimmedWhite = white;
        dimmedWhite.setAlphaF(0.85f);

        // Tinted afresh at each paint, so the symbol follows the highlight and the pixel ratio
        // without a TintFollower.
        const QPixmap symbol =
            SymbolIcons::pixmap(m_row.symbol, m_highlighted ? white : accent, 16, devicePixelRatioF());
        if (!symbol.isNull()) {
            const int x = kRowMarginX + (kSymbolColumn - 16) / 2;
            painter.drawPixmap(QRect(x, (height() - 16) / 2, 16, 16), symbol);
        }

        const int textX = kRowMarginX + kSymbolColumn + kRowSpacing;
        const int textWidth = width() - textX - kRowMarginX;
        const QFont title = titleFont();
        const QFont subtitle = subtitleFont();
        const QFontMetrics titleMetrics(title);
        const QFontMetrics subtitleMetrics(subtitle);
        const int titleHeight = titleMetrics.height();
        // Centres the two lines and the 1-pixel gap as one block, using real font heights rather
        // than pixel sizes. With heights of 16 and 13, the block starts at (50 - 16 - 1 - 13) / 2
        // = 10.
        const int top = (height() - titleHeight - 1 - subtitleMetrics.height()) / 2;

        painter.setFont(title);
        painter.setPen(m_highlighted ? white : palette().color(QPalette::WindowText));
        const Qt::TextElideMode elide = m_row.monospacedTitle ? Qt::ElideMiddle : Qt::ElideRight;
        painter.drawText(QRect(textX, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(m_row.title, elide, textWidth));
        painter.setFont(subtitle);
        painter.setPen(m_highlighted ? dimmedWhite : SymbolIcons::secondary(palette()));
        painter.drawText(QRect(textX, top + titleHeight + 1, textWidth, subtitleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(m_row.subtitle, Qt::ElideRight, textWidth));
    }

private:
    QFont titleFont() const
    {
        QFont f = m_row.monospacedTitle ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : font();
        // Set explicitly because a font defined in points reports a pixel size of -1, and the
        // constructor computes the row height from this value.
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        return f;
    }
    QFont subtitleFont() const
    {
        QFont f = font();
        f.setPixelSize(11);
        return f;
    }

    PalettePanel::Row m_row;
    std::function<void()> m_onClick;
    bool m_highlighted = false;
};

// The tab needs its own test because Unicode classes it as a control character. Line breaks are
// not blank here, while a no-break space is.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

PalettePanel::PalettePanel(const QString &searchSymbol, const QString &placeholder, QWidget *parent)
    : QWidget(parent)
{
    // `width` is the class constant, 560, which hides QWidget::width() inside this class.
    setFixedWidth(width);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_searchRow = new QHBoxLayout;
    m_searchRow->setContentsMargins(14, 12, 14, 12);
    m_searchRow->setSpacing(8);
    auto *symbol = new QLabel;
    SymbolIcons::follow(symbol, searchSymbol, 16, &SymbolIcons::secondary);
    symbol->setFixedWidth(16);
    m_searchRow->addWidget(symbol);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(placeholder);
    QFont searchFont = m_search->font();
    searchFont.setPixelSize(16);
    m_search->setFont(searchFont);
    // Shows this panel each key before the field handles it; eventFilter() takes the ones that
    // drive the list.
    m_search->installEventFilter(this);
    m_searchRow->addWidget(m_search, 1);
    root->addLayout(m_searchRow);
    root->addWidget(ViewStyle::divider());

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll area accepts focus by default, and the arrow keys would then scroll it instead of
    // moving the highlight.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    // Remains the last item, as rebuild() inserts rows ahead of it, and takes up any spare height
    // so that the rows stay together at the top.
    m_list->addStretch(1);
    m_scroll->setWidget(content);
    root->addWidget(m_scroll);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setContentsMargins(20, 20, 20, 20);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(12);
    m_message->setFont(messageFont);
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, SymbolIcons::secondary(palette()));
    m_message->setPalette(messagePalette);
    m_message->hide();
    root->addWidget(m_message);

    connect(m_search, &QLineEdit::textChanged, this, [this] {
        // The highlight is reset before the callback, so an owner that calls setRows() from there
        // gets the new rows with the first one highlighted. textChanged also fires when the text
        // is set from code, not just on typing.
        setSelection(0);
        if (onQueryChanged)
            onQueryChanged();
    });
}

QString PalettePanel::query() const
{
    return m_search->text();
}

// Trims from both ends and keeps blanks between words: "  Git Log" followed by a tab becomes "git
// log". For text of blanks only, the first loop reaches the end, the second has nothing to do, and
// the result is empty.
QString PalettePanel::normalizedQuery(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toLower();
}

// The selection stays at the same index, whatever row is there now. If that index lies beyond the
// new rows, none is highlighted.
void PalettePanel::setRows(const QList<Row> &rows)
{
    m_rows = rows;
    rebuild();
}

// Exactly one of the message and the list is shown. The rows are kept meanwhile, so an empty
// message brings the list back as it was.
void PalettePanel::setMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_scroll->setVisible(message.isEmpty());
}

QString PalettePanel::message() const
{
    // isVisibleTo() ignores whether the panel itself is on screen, so the message can be read
    // before the palette is first shown; isVisible() would be false then.
    return m_message->isVisibleTo(this) ? m_message->text() : QString();
}

// Takes any index without a range check and calls no callback. restyle() and scrollToSelection()
// both cope with an index that has no row.
void PalettePanel::setSelection(int selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    restyle();
    scrollToSelection();
}

void PalettePanel::rebuild()
{
    // Deleting a widget also removes it from its layout, so afterwards m_list holds just the
    // stretch and the new rows can be inserted from index 0.
    for (QWidget *row : std::as_const(m_rowWidgets))
        delete row;
    m_rowWidgets.clear();
    int index = 0;
    for (const Row &row : std::as_const(m_rows)) {
        // The index is captured by value, so each row keeps its own position. It stays right
        // because rows are never moved or removed singly, only rebuilt together. The highlight
        // moves before onRun, which lets the owner find the clicked row through selection().
        auto *widget = new PaletteRowWidget(
            row,
            [this, index] {
                setSelection(index);
                if (onRun)
                    onRun();
            },
            m_scroll->widget());
        m_list->insertWidget(index, widget);
        m_rowWidgets.append(widget);
        ++index;
    }
    const int rowHeight = m_rowWidgets.isEmpty() ? 0 : m_rowWidgets.first()->height();
    // The list is as high as its rows up to the limit: four rows take 4 * 50 = 200, while seven
    // would take 350 and get 320 with scrolling. Without rows it shrinks to 0.
    m_scroll->setFixedHeight(std::min(maxListHeight, rowHeight * int(m_rowWidgets.size())));
    restyle();
    scrollToSelection();
}

void PalettePanel::restyle()
{
    for (int i = 0; i < m_rowWidgets.size(); ++i)
        static_cast<PaletteRowWidget *>(m_rowWidgets[i])->setHighlighted(i == m_selection);
}

void PalettePanel::scrollToSelection()
{
    if (m_selection < 0 || m_selection >= m_rowWidgets.size())
        return;
    QWidget *row = m_rowWidgets[m_selection];
    // Centred: the margin is half of what the viewport shows besides the row.
    const int margin = std::max(0, (m_scroll->viewport()->height() - row->height()) / 2);
    // With a viewport of 320 and a row of 50, the margin is (320 - 50) / 2 = 135 above and below.
    // Near either end of the list the scroll bar's range stops it short of the centre.
    m_scroll->ensureWidgetVisible(row, 0, margin);
}

bool PalettePanel::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps a key from the field and from whatever lies above it, even when no
    // callback is set. All other keys fall through to the field as ordinary typing.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Up:
            // The highlight stops at both ends instead of wrapping: Up on row 0 stays at 0, and
            // Down on the last of five rows stays at 4.
            setSelection(std::max(m_selection - 1, 0));
            return true;
        case Qt::Key_Down:
            setSelection(std::min(m_selection + 1, rowCount() - 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Called whether or not a row is highlighted, so the owner has to check selection()
            // against its rows before acting.
            if (onRun)
                onRun();
            return true;
        case Qt::Key_Escape:
            if (onClose)
                onClose();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PalettePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done at every showing, not once in the constructor, so a palette that was hidden and opened
    // again is ready for typing.
    m_search->setFocus(Qt::OtherFocusReason);
}
