/*
 * Draws a search field over a scrollable list of rows, with a message that can take the list's
 * place. The panel does no filtering: typing sets the selection to 0 and calls onQueryChanged, and
 * new rows come in through setRows(). The focus belongs in the search field, whose event filter
 * turns arrows, Return and Escape into a new selection, onRun and onClose; a click on a row
 * selects it and calls onRun too. m_selection is an index into m_rows, and rebuild() keeps
 * m_rowWidgets in the same order.
 */
#include "Hosts/View/PalettePanel.h"
#include "Platform/SymbolIcons.h"
#include "Services/TextBlanks.h"
#include "Views/ViewStyle.h"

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
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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
        // Both fonts have fixed pixel sizes, so each row is equally high: 16 + 13 + 5 + 1 + 11 + 4
        // = 50. rebuild() relies on this when it takes the first row's height for all.
        setFixedHeight(2 * kRowMarginY + titleFont().pixelSize() + 5 + 1 + subtitleFont().pixelSize() + 4);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_row.title);
    }

    void setHighlighted(bool on)
    {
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

        const QPixmap symbol =
            SymbolIcons::pixmap(m_row.symbol, m_highlighted ? white : accent, 16, devicePixelRatioF());
        if (!symbol.isNull()) {
            // Centres the 16 pixel symbol in its 22 pixel column: 14 + (22 - 16) / 2 = 17. Without
            // a symbol the column stays empty and the text keeps its place at 14 + 22 + 11 = 47.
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
        const int top = (height() - titleHeight - 1 - subtitleMetrics.height()) / 2;

        painter.setFont(title);
        painter.setPen(m_highlighted ? white : palette().color(QPalette::WindowText));
        // A monospaced title loses its middle rather than its end, so that its start and its end
        // both stay readable.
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

} // namespace

PalettePanel::PalettePanel(const QString &searchSymbol, const QString &placeholder, QWidget *parent)
    : QWidget(parent)
{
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
    m_search->setAccessibleName(QStringLiteral("Suchen"));
    QFont searchFont = m_search->font();
    searchFont.setPixelSize(16);
    m_search->setFont(searchFont);
    m_search->installEventFilter(this);
    m_searchRow->addWidget(m_search, 1);
    root->addLayout(m_searchRow);
    root->addWidget(ViewStyle::divider());

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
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

    // The selection is reset before onQueryChanged runs, so rows set from that callback start with
    // the first one highlighted, and a selection made in it is kept.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        setSelection(0);
        if (onQueryChanged)
            onQueryChanged();
    });
}

QString PalettePanel::query() const
{
    return m_search->text();
}

QString PalettePanel::normalizedQuery(const QString &text)
{
    return TextBlanks::trim(text).toString().toLower();
}

void PalettePanel::setRows(const QList<Row> &rows)
{
    m_rows = rows;
    rebuild();
}

void PalettePanel::setMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    m_scroll->setVisible(message.isEmpty());
}

QString PalettePanel::message() const
{
    // isVisibleTo() tells whether the label would show along with the panel, so the message can be
    // read before the panel is on screen, when isVisible() would still be false.
    return m_message->isVisibleTo(this) ? m_message->text() : QString();
}

// Takes the index unchecked: restyle() and scrollToSelection() tolerate one that has no row.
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
    // A deleted widget leaves its layout, so just the closing stretch remains and insertWidget()
    // can count from 0 again, ahead of it.
    for (QWidget *row : std::as_const(m_rowWidgets))
        delete row;
    m_rowWidgets.clear();
    int index = 0;
    for (const Row &row : std::as_const(m_rows)) {
        auto *widget = new PaletteRowWidget(
            row,
            [this, index] {
                // onRun takes no argument, so the clicked row has to be the selection before it is
                // called.
                setSelection(index);
                if (onRun)
                    onRun();
            },
            m_scroll->widget());
        m_list->insertWidget(index, widget);
        m_rowWidgets.append(widget);
        ++index;
    }
    // The row's fixed height holds before any layout has run. Three rows of 50 ask for 150; the
    // list grows with its rows up to maxListHeight and scrolls beyond that, and without rows its
    // height is 0.
    const int rowHeight = m_rowWidgets.isEmpty() ? 0 : m_rowWidgets.first()->height();
    m_scroll->setFixedHeight(std::min(maxListHeight, rowHeight * int(m_rowWidgets.size())));
    // The new widgets start without a highlight, and setSelection() returns early for an unchanged
    // index, so both steps are done here.
    restyle();
    scrollToSelection();
}

void PalettePanel::restyle()
{
    // The cast holds because rebuild() puts nothing but PaletteRowWidget into m_rowWidgets.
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
    // A viewport of 300 and a row of 50 give a margin of 125 above and below; max() keeps it from
    // going negative when the viewport is lower than the row.
    m_scroll->ensureWidgetVisible(row, 0, margin);
}

// Returning true keeps a handled key from the field; other keys go on to it as usual. The
// selection does not wrap: with three rows, Down at 2 stays at 2 and Up at 0 stays at 0.
bool PalettePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Up:
            setSelection(std::max(m_selection - 1, 0));
            return true;
        case Qt::Key_Down:
            setSelection(std::min(m_selection + 1, rowCount() - 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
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
    // Done on every show, so that typing reaches the search field at once when the panel is opened
    // again.
    m_search->setFocus(Qt::OtherFocusReason);
}
