/*
 * Builds the widgets, fonts and colours the windows have in common. Most builders return a widget
 * without a parent, which the caller has to place in a layout or window; splitView() and
 * windowHeader() add their parts to the layout passed in. Colours are derived from a palette
 * handed in at the time of use, and where a widget must hold a colour of its own,
 * followTextColour() attaches a helper that sets it again when the palette or parent changes.
 */
#include "Views/ViewStyle.h"

#include "Platform/SymbolIcons.h"
#include "Views/RoundedPanel.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ViewStyle {

namespace {

// Where it asks for its content's height, a layout around it can size a window to show all of the
// content; QScrollArea's own size hint stops at a couple of dozen lines.
class ContentScrollArea final : public QScrollArea {
public:
    explicit ContentScrollArea(bool asksForContentHeight)
        : m_asksForContentHeight(asksForContentHeight)
    {}

    // False while no content is set, which also guards the uses of widget() in the two methods
    // below.
    bool hasHeightForWidth() const override { return m_asksForContentHeight && widget(); }

    int heightForWidth(int width) const override
    {
        if (!hasHeightForWidth())
            return QScrollArea::heightForWidth(width);
        // The content is asked at the width inside the frame, and the frame is added back to the
        // answer. With a frame of 1 and a width of 400, the content is measured at 398 and the
        // area asks for 2 pixels more than it needs.
        const int frame = 2 * frameWidth();
        const QWidget *content = widget();
        const int inner = width - frame;
        return frame + (content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height());
    }

    QSize sizeHint() const override
    {
        if (!hasHeightForWidth())
            return QScrollArea::sizeHint();
        // Starts from the content's preferred width, then takes the height that belongs to that
        // width, so both halves of the hint agree.
        const int width = widget()->sizeHint().width() + 2 * frameWidth();
        return {width, heightForWidth(width)};
    }

private:
    const bool m_asksForContentHeight;
};

} // namespace

QScrollArea *scrollArea(QWidget *content, bool asksForContentHeight)
{
    auto *area = new ContentScrollArea(asksForContentHeight);
    area->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so texts in it wrap anew when the area is resized.
    area->setWidgetResizable(true);
    // What lies under the area shows through: a themed chrome or the window's own colour.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // The area owns the content from here on and deletes it with itself.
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
    // A half-transparent mid grey shows on light and dark windows alike, so the line needs no
    // update when the look changes.
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 0.35);"));
    return line;
}

QString plainToolTip(const QString &text)
{
    // A name such as "<b>x</b>" is escaped and appears with its tags; text that does not look like
    // markup is returned unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

QLabel *caption(const QString &text, int pixelSize, const QColor &colour)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // The default argument is an invalid colour and leads to the other branch. A valid one is set
    // for all colour groups, so the caption keeps it when disabled too.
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

// Keeps the family and other traits of the font passed in, while sizedFont() starts from the
// application's default font.
QFont sized(QFont font, int pixelSize, QFont::Weight weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont sizedFont(qreal pixels, QFont::Weight weight)
{
    QFont font;
    // Pixel sizes are whole numbers: 11.5 becomes 12, and 12 stays 12.
    font.setPixelSize(int(std::ceil(pixels)));
    font.setWeight(weight);
    return font;
}

QWidget *roundedEditor(QPlainTextEdit *editor, qreal radius, qreal fillAlpha, qreal borderAlpha)
{
    // The opacities are captured by value, so the two colour functions remain valid after this
    // call returns.
    auto *card = new RoundedPanel(
        radius, [fillAlpha](const QPalette &palette) { return faint(palette, fillAlpha); },
        [borderAlpha](const QPalette &palette) { return faint(palette, borderAlpha); });
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(4, 4, 4, 4);
    // No style sheet: one would fix the editor's colours at the moment it is set.
    editor->setFrameShape(QFrame::NoFrame);
    // The viewport, the background role and the transparent base colour together keep the editor
    // from painting over the card.
    editor->viewport()->setAutoFillBackground(false);
    editor->setBackgroundRole(QPalette::NoRole);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(palette);
    editor->document()->setDocumentMargin(4);
    // Tab moves the focus on instead of typing a tab character, so the keyboard can leave the
    // editor.
    editor->setTabChangesFocus(true);
    layout->addWidget(editor);
    return card;
}

void clearLayout(QLayout *layout)
{
    // Taking the first item each time moves the rest up, until takeAt() returns null. Only widgets
    // placed directly in this layout are hidden and deleted; those inside a nested layout are not
    // visited.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden explicitly after the move: a widget just added to a shown window would
            // otherwise still show itself from the event loop, now as a window of its own.
            widget->setParent(nullptr);
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() passes ownership of the item to the caller. Deleting the item does not delete
        // its widget, which is why that is dealt with separately above.
        delete item;
    }
}

// Multiplies the opacity the colour already has instead of replacing it: a colour at 0.5 with an
// opacity of 0.42 ends at 0.21.
QColor withAlpha(QColor colour, qreal opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    return SymbolIcons::secondary(palette);
}

QColor tertiary(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.42);
}

QColor faint(const QPalette &palette, qreal opacity)
{
    return withAlpha(palette.color(QPalette::WindowText), opacity);
}

namespace {

// Applies the tint once on creation and again whenever the watched widget's palette or parent
// changes. It is a child of that widget and goes away with it. A widget should have only one,
// since two with different tints would keep overwriting each other.
class TextColourFollower final : public QObject {
public:
    TextColourFollower(QWidget *widget, std::function<QColor(const QPalette &)> tint)
        : QObject(widget)
        , m_widget(widget)
        , m_tint(std::move(tint))
    {
        widget->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A new parent can bring another palette to measure the tint on, so moving the widget
        // counts as a change as well.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        // Measured on the inherited palette: the widget's own holds the colour set last time.
        const QWidget *parent = m_widget->parentWidget();
        const QColor colour = m_tint(parent ? parent->palette() : QApplication::palette(m_widget));
        QPalette palette = m_widget->palette();
        // Ends the recursion: setPalette() below raises another PaletteChange, which arrives here
        // with the colour in place. The second test makes sure the colour is set on the widget
        // itself and not merely inherited with the same value.
        if (palette.color(QPalette::WindowText) == colour && palette.isBrushSet(QPalette::Active, QPalette::WindowText))
            return;
        // Labels draw with WindowText and text fields with Text, so setting both serves either
        // kind of widget.
        palette.setColor(QPalette::WindowText, colour);
        palette.setColor(QPalette::Text, colour);
        m_widget->setPalette(palette);
    }

    QWidget *m_widget;
    std::function<QColor(const QPalette &)> m_tint;
};

} // namespace

// The tint is called at once and must not be empty; text() checks for that before it calls this.
void followTextColour(QWidget *widget, std::function<QColor(const QPalette &)> tint)
{
    new TextColourFollower(widget, std::move(tint));
}

QLabel *text(const QString &content, qreal pixels, QFont::Weight weight, std::function<QColor(const QPalette &)> tint)
{
    auto *label = new QLabel(content);
    // Content that looks like markup is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(sizedFont(pixels, weight));
    if (tint)
        followTextColour(label, std::move(tint));
    return label;
}

// The accent is read once, at this call, and written into the style sheet as a fixed value.
void makeProminent(QPushButton *button)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px "
                                         "14px; } QPushButton:disabled { background: rgba(128,128,128,0.35); }")
                              .arg(SymbolIcons::accent().name()));
}

SplitView splitView(QBoxLayout *into, int leftMinimumWidth)
{
    auto *split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    // The stretch of 1 gives the split view the spare room in the layout. The left column is its
    // first part, so a widget the caller adds to the splitter next stands to the right.
    into->addWidget(split, 1);
    auto *left = new QWidget;
    left->setMinimumWidth(leftMinimumWidth);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    split->addWidget(left);
    return {split, left, leftLayout};
}

// The buttons get their parent when the returned layout is installed in a window. Connecting their
// clicks is left to the caller.
ListFooter listFooter()
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(6, 6, 6, 6);
    // Within this function it hides ViewStyle::symbolButton, from which it differs by a smaller
    // symbol, an object name and a short sign as the fallback instead of the help text.
    const auto symbolButton = [&](const QString &symbol, const QString &fallback, const QString &name,
                                  const QString &help) {
        auto *button = new QToolButton;
        button->setObjectName(name);
        button->setAutoRaise(true);
        // A screen reader names the button by what it does, whether it shows the symbol or the sign.
        button->setToolTip(help);
        button->setAccessibleName(help);
        SymbolIcons::follow(button, symbol, 14, SymbolIcons::role(QPalette::ButtonText), {}, fallback);
        layout->addWidget(button);
        return button;
    };
    QToolButton *add = symbolButton(QStringLiteral("plus"), QStringLiteral("+"), QStringLiteral("add"),
                                    QStringLiteral("Hinzufügen"));
    QToolButton *remove = symbolButton(QStringLiteral("minus"), QStringLiteral("−"), QStringLiteral("remove"),
                                       QStringLiteral("Entfernen"));
    layout->addStretch(1);
    return {layout, add, remove};
}

WindowHeader windowHeader(QVBoxLayout *into, const QString &title, const QString &symbol)
{
    constexpr int padding = 16;
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(padding, padding, padding, padding);
    if (!symbol.isEmpty()) {
        auto *icon = new QLabel;
        // The symbol's colour is given as a function of the palette; accent() takes no palette,
        // hence the wrapper.
        SymbolIcons::follow(icon, symbol, 16, [](const QPalette &) { return SymbolIcons::accent(); });
        layout->addWidget(icon);
    }
    auto *label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), 13, QFont::Bold));
    layout->addWidget(label);
    layout->addStretch(1);
    // The header goes to the end of the layout, so this has to be called before the window's
    // content is added.
    into->addLayout(layout);
    into->addWidget(divider());
    return {layout, label};
}

QWidget *emptyState(const QString &symbol, const QString &text)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(8);
    // Equal stretches above and below keep symbol and text in the vertical middle.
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

// Compares text and background instead of testing against a fixed limit: a window at 30 with text
// at 230 is dark. Equal lightness counts as light.
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void paintFocusRing(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette)
{
    const QColor ring = isDark(palette) ? QColor(0x6c, 0xb2, 0xff) : QColor(0x00, 0x5f, 0xd1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor halo = ring;
    halo.setAlphaF(0.35f);
    painter.setPen(QPen(halo, 4));
    // The 4-pixel pen, moved in by 2, covers the outermost 4 pixels of the bounds. The ring, drawn
    // over it, covers the outer 2, so the halo remains visible along the ring's inner side and
    // nothing goes past the bounds.
    painter.drawRoundedRect(bounds.adjusted(2, 2, -2, -2), radius, radius);
    painter.setPen(QPen(ring, 2));
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

} // namespace ViewStyle
