/*
 * Shows a scrolling grid with one card per stored profile, each listing the profile's tabs and
 * letting a waiting approval be answered in place. Cards are not updated once made: changes in the
 * shell's tabs, a tab's state, the host store, the theme or the number of columns go to
 * schedule(), which gathers them into a single rebuild() on a later turn of the event loop. That
 * discards the cards and has makeCard() build new ones from the current state. Tab and approval
 * buttons keep IDs rather than tabs, because what they show may have changed by the time of the
 * click.
 */
#include "Hosts/View/FleetView.h"

#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Hosts/HostStore.h"
#include "Platform/SymbolIcons.h"
#include "Services/JsonCoding.h"
#include "Services/VisibleText.h"
#include "Terminal/TerminalSessionController.h"
#include "Terminal/TerminalTheme.h"
#include "Views/HealthDot.h"
#include "Views/ViewStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Changes a copy and leaves the caller's colour alone; alpha runs from 0 (clear) to 1 (opaque).
QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// A rounded panel: a faint fill of the text colour, and a border that turns orange while a session
// of the profile waits for an answer.
class Card : public QWidget {
public:
    // The flag is fixed for the card's life; when the waiting state changes, a rebuild replaces
    // the card.
    Card(bool waiting, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_waiting(waiting)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor text = palette().color(QPalette::WindowText);
        QPainterPath shape;
        // A pen 1 wide is centred on its path. Inset by half a pixel, the border covers exactly
        // the outermost pixel row; on the bare edge, half of it would fall outside the widget and
        // be cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, withAlpha(text, 0.04));
        painter.setPen(QPen(m_waiting ? withAlpha(HealthDot::orange(), 0.6) : withAlpha(text, 0.07), 1));
        painter.drawPath(shape);
    }

private:
    bool m_waiting;
};

// The orange box of a waiting approval.
class ApprovalBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(shape, withAlpha(HealthDot::orange(), 0.1));
    }
};

// The palette handed to the callback is ignored: the symbol keeps the colour it was made with, so
// a change of theme reaches it only through a rebuild.
QLabel *symbol(const QString &name, const QColor &colour, int size)
{
    auto *label = new QLabel;
    SymbolIcons::follow(label, name, size, [colour](const QPalette &) { return colour; });
    return label;
}

// One line of text; without a colour in the text colour itself.
QLabel *text(const QString &value, int pixelSize, const QColor &colour, bool bold = false)
{
    QLabel *label = ViewStyle::caption(value, pixelSize, colour);
    // One line by default; a caller that needs more, such as the approval question, turns wrapping
    // on again afterwards.
    label->setWordWrap(false);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QPushButton *miniButton(const QString &title, bool prominent = false)
{
    auto *button = new QPushButton(title);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    if (prominent)
        ViewStyle::makeProminent(button);
    return button;
}

} // namespace

// m_grid is constructed on m_content, so the class must declare m_content before it: members are
// initialised in the order of declaration, not in that of this list.
FleetView::FleetView(QuorvaneShell *shell, SessionManager *sessions, QWidget *parent)
    : QScrollArea(parent)
    , m_shell(shell)
    , m_sessions(sessions)
    , m_content(new QWidget)
    , m_grid(new QGridLayout(m_content))
{
    setObjectName(QStringLiteral("fleetView"));
    setAccessibleName(QStringLiteral("Fleet-Übersicht"));
    setMinimumSize(600, 360);
    // Lets the content follow the viewport's width, which the stretching columns depend on.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went could change the viewport's width and with it the number of
    // columns, which changes the height and so the need for the bar again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setContentsMargins(16, 16, 16, 16);
    m_grid->setSpacing(spacing);
    // Keeps a few cards at the top instead of spreading them over the height of the view.
    m_grid->setAlignment(Qt::AlignTop);
    m_content->setAutoFillBackground(false);
    // The grid has to be installed on m_content before this call, as QScrollArea requires; the
    // initialiser list has done that.
    setWidget(m_content);

    const auto applyTheme = [this] {
        const TerminalTheme theme = TerminalTheme::by(m_shell->selectedThemeID());
        // The chrome at 40 % over the window's own background.
        QColor chrome = QColor::fromRgb(theme.chrome().argb());
        const QColor under = QColor::fromRgb(theme.background.resolved().argb());
        // Works on each channel separately and gives an opaque colour: a chrome value of 200 over
        // a background of 100 becomes 200 * 0.4 + 100 * 0.6 = 140.
        const auto mix = [](qreal a, qreal b) { return a * 0.4 + b * 0.6; };
        const QColor back = QColor::fromRgbF(float(mix(chrome.redF(), under.redF())),
                                             float(mix(chrome.greenF(), under.greenF())),
                                             float(mix(chrome.blueF(), under.blueF())));
        QPalette palette = viewport()->palette();
        palette.setColor(QPalette::Window, back);
        // Chosen by the terminal theme and not by the desktop's palette, so a dark theme on a
        // light desktop still gets light text.
        const QColor textColour = theme.isDark() ? QColor(236, 236, 236) : QColor(28, 28, 30);
        palette.setColor(QPalette::WindowText, textColour);
        palette.setColor(QPalette::Text, textColour);
        viewport()->setPalette(palette);
        viewport()->setAutoFillBackground(true);
        // makeCard() takes its text colours from this palette, so it must be set before cards are
        // built.
        m_content->setPalette(palette);
        // The labels and symbols hold colours fixed when they were made, so a new palette alone
        // would not recolour them.
        schedule();
    };
    // Runs before the first rebuild() so that the first cards already have the theme's colours.
    // The pass it schedules here is dropped, since the rebuild() at the end of the constructor
    // clears the flag.
    applyTheme();
    connect(m_shell, &QuorvaneShell::terminalThemeApplied, this, applyTheme);
    connect(m_shell, &QuorvaneShell::tabsChanged, this, [this] {
        watchTabs();
        schedule();
    });
    connect(m_shell->hostStore(), &HostStore::hostsChanged, this, &FleetView::schedule);
    // Tabs that are open already will not announce themselves through tabsChanged, so they are
    // connected here.
    watchTabs();
    rebuild();
}

FleetView::~FleetView() = default;

// Runs over the whole list of tabs each time it changes. Qt::UniqueConnection leaves tabs that are
// already watched as they are; without it each run would add a further set of connections. It
// works only with a member function as the receiver, so schedule() cannot be replaced by a lambda
// here.
void FleetView::watchTabs()
{
    for (const std::shared_ptr<TerminalTab> &tab : m_shell->tabs()) {
        TerminalTab *t = tab.get();
        // The braced list needs pointers of one and the same type; a signal with other parameters
        // has to be connected separately.
        for (auto signal : {&TerminalTab::connectedChanged, &TerminalTab::statsChanged, &TerminalTab::healthChanged,
                            &TerminalTab::titleChanged, &TerminalTab::awaitingApprovalChanged,
                            &TerminalTab::approvalAllowAlwaysChanged, &TerminalTab::approvalChanged,
                            &TerminalTab::claudeDetectedChanged})
            connect(t, signal, this, &FleetView::schedule, Qt::UniqueConnection);
    }
}

// Three signals in a row lead to one rebuild: the first sets the flag and starts the timer, the
// other two return at once. The delay also matters for the cards' own buttons: a click can change
// a tab's state, and rebuilding on the spot would delete the button while it is still emitting
// clicked.
void FleetView::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // With this as the context object, the timer does not fire once the view is gone.
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild() in the meantime has cleared the flag and drawn the current state, so
        // nothing is left to do.
        if (m_scheduled)
            rebuild();
    });
}

// n columns need n minimum widths and n - 1 gaps within the width less the two margins of 16;
// adding one gap to the width turns that into a plain division. If the minimum were 300 and the
// gap 12, a width of 950 would give 930 / 312, so 2. The lower limit of 1 covers a very narrow
// view and keeps rebuild() from dividing by zero.
int FleetView::columnsFor(int width) const
{
    return std::max(1, (width - 32 + spacing) / (minimumColumnWidth + spacing));
}

void FleetView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Within the same number of columns the grid adapts the cards' widths by itself, so dragging
    // the window edge does not rebuild them constantly.
    if (columnsFor(viewport()->width()) != m_columns)
        schedule();
}

// Finds the card by the object name makeCard() gives it; null when the profile has none. The
// pointer holds only until the next rebuild, which deletes the card.
QWidget *FleetView::card(const QUuid &hostID) const
{
    return m_content->findChild<QWidget *>(QStringLiteral("card-") + JsonCoding::uuidText(hostID));
}

void FleetView::rebuild()
{
    // Cleared first, so that a change arriving during the rebuild can schedule another one.
    m_scheduled = false;
    // takeAt() only detaches the layout item, so both the widget and the item have to be deleted
    // here. The widgets go immediately, which is why this must not be called straight from a card
    // button's handler.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_columns = columnsFor(viewport()->width());
    const QList<SSHHost> &hosts = m_shell->hostStore()->hosts();
    // Fills row by row in the store's order: with 3 columns, the fifth profile (i = 4) lands in
    // row 1, column 1, counted from 0. Aligned to the top, a short card is not stretched to the
    // height of a tall neighbour.
    for (int i = 0; i < hosts.size(); ++i)
        m_grid->addWidget(makeCard(hosts[i]), i / m_columns, i % m_columns, Qt::AlignTop);
    for (int c = 0; c < m_columns; ++c)
        m_grid->setColumnStretch(c, 1);
}

// Builds a card from the state of this moment and returns it without a parent; the grid in
// rebuild() adopts it. A profile without tabs gets a connect button and an early return, any other
// one row per tab.
QWidget *FleetView::makeCard(const SSHHost &host)
{
    QList<std::shared_ptr<TerminalTab>> tabs;
    for (const std::shared_ptr<TerminalTab> &tab : m_shell->tabs()) {
        // Compared by ID, so a name or address that differs between the tab and the stored profile
        // does not matter.
        if (tab->host().id == host.id)
            tabs.append(tab);
    }
    // The first connected tab speaks for the whole card: its measurements are shown and decide the
    // colour, those of further tabs are not looked at. Waiting, in contrast, is true as soon as
    // one tab waits.
    std::shared_ptr<TerminalTab> firstConnected;
    bool waiting = false;
    for (const std::shared_ptr<TerminalTab> &tab : tabs) {
        if (tab->connected() && !firstConnected)
            firstConnected = tab;
        waiting = waiting || tab->awaitingApproval();
    }
    const bool connected = firstConnected != nullptr;
    // Stays empty without a connection or before the tab has measurements; the card then has no
    // vitals line and does not count as critical.
    const std::optional<ServerStats> vitals = connected ? firstConnected->stats() : std::nullopt;
    const bool critical = vitals && vitals->isCritical();
    // Read from m_content because the new card has no parent yet and so has not inherited the
    // theme's palette.
    const QColor secondary = SymbolIcons::secondary(m_content->palette());

    auto *card = new Card(waiting);
    // card() searches for exactly this name, so the two must change together.
    card->setObjectName(QStringLiteral("card-") + JsonCoding::uuidText(host.id));
    card->setAccessibleName(host.displayName());
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    // The secondary colour without a connection, red for critical measurements, green otherwise,
    // which includes a connection that has no measurements yet.
    const QColor stateColour = connected ? (critical ? HealthDot::red() : HealthDot::green()) : secondary;
    QLabel *state = symbol(connected ? QStringLiteral("bolt.horizontal.circle.fill") : QStringLiteral("server.rack"),
                           stateColour, 18);
    state->setObjectName(QStringLiteral("state"));
    state->setAccessibleName(connected ? QStringLiteral("Verbunden") : QStringLiteral("Nicht verbunden"));
    header->addWidget(state);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(text(host.displayName(), 13, m_content->palette().color(QPalette::WindowText), true));
    QLabel *address = text(host.username + QLatin1Char('@') + host.host, 10, secondary);
    // The explicit minimum lets the label become narrower than its text, so a long address does
    // not hold the card wide.
    address->setMinimumWidth(40);
    // Cut in the middle at 200 pixels, so the start of the user name and the end of the host stay
    // readable.
    address->setText(address->fontMetrics().elidedText(address->text(), Qt::ElideMiddle, 200));
    names->addWidget(address);
    header->addLayout(names);
    header->addStretch();
    if (waiting) {
        auto *label = new QHBoxLayout;
        label->setSpacing(3);
        label->addWidget(symbol(QStringLiteral("hand.raised.fill"), HealthDot::orange(), 12));
        QLabel *word = text(QStringLiteral("wartet"), 10, HealthDot::orange(), true);
        word->setObjectName(QStringLiteral("waiting"));
        label->addWidget(word);
        header->addLayout(label);
    }
    column->addLayout(header);

    if (connected && vitals && !vitals->summary().isEmpty()) {
        QLabel *line = text(vitals->summary(), 10, critical ? HealthDot::red() : secondary);
        line->setObjectName(QStringLiteral("vitals"));
        column->addWidget(line);
    }

    // A tab that exists but is not connected still counts: its card shows the rows below and no
    // connect button.
    if (tabs.isEmpty()) {
        auto *connect = new QPushButton(QStringLiteral("Verbinden"));
        connect->setObjectName(QStringLiteral("connect"));
        // The handler holds its own copy of the profile, as the reference points into the store's
        // list, which may change before the click.
        QObject::connect(connect, &QPushButton::clicked, this,
                         [sessions = m_sessions, host] { sessions->openSSHSession(host); });
        auto *row = new QHBoxLayout;
        row->addWidget(connect);
        row->addStretch();
        column->addLayout(row);
        return card;
    }

    auto *rows = new QVBoxLayout;
    rows->setSpacing(6);
    for (const std::shared_ptr<TerminalTab> &tab : tabs) {
        auto *session = new QVBoxLayout;
        session->setSpacing(6);
        session->setContentsMargins(0, 2, 0, 2);
        auto *line = new QHBoxLayout;
        line->setSpacing(7);
        line->addWidget(new HealthDot(7, HealthDot::colour(tab->health())));
        QLabel *title = text(tab->title(), 11, m_content->palette().color(QPalette::WindowText));
        // The title takes the spare width, which keeps the open buttons of the rows aligned at the
        // right.
        line->addWidget(title, 1);
        // Left out while an approval waits, since the box below already shows what the session is
        // doing.
        if (tab->claudeDetected() && !tab->awaitingApproval()) {
            QLabel *claude = symbol(QStringLiteral("sparkles"), HealthDot::purple(), 11);
            claude->setToolTip(QStringLiteral("Claude läuft in dieser Sitzung"));
            claude->setAccessibleName(claude->toolTip());
            line->addWidget(claude);
        }
        auto *open = new QPushButton(QStringLiteral("Öffnen"));
        open->setObjectName(QStringLiteral("open"));
        open->setFlat(true);
        QFont font = open->font();
        font.setPixelSize(10);
        open->setFont(font);
        QPalette palette = open->palette();
        palette.setColor(QPalette::ButtonText, SymbolIcons::accent());
        open->setPalette(palette);
        // Only the ID goes into the handler; holding the shared pointer there would keep a closed
        // tab alive as long as its card.
        const QUuid id = tab->id();
        QObject::connect(open, &QPushButton::clicked, this, [sessions = m_sessions, id] { sessions->showSession(id); });
        line->addWidget(open);
        session->addLayout(line);

        if (tab->awaitingApproval()) {
            auto *box = new ApprovalBox;
            box->setObjectName(QStringLiteral("approval"));
            auto *boxColumn = new QVBoxLayout(box);
            boxColumn->setContentsMargins(7, 7, 7, 7);
            boxColumn->setSpacing(5);
            // A tab can be waiting without the question being available; the general sentence
            // stands in for it then.
            const QString question = tab->approval() ? VisibleText::of(tab->approval()->question)
                                                     : QStringLiteral("Claude wartet auf deine Freigabe");
            QLabel *asks = text(question, 10, HealthDot::orange());
            asks->setWordWrap(true);
            // Room for two lines and 2 pixels to spare: a line spacing of 13 gives 28. A longer
            // question is cut off so that the card stays compact.
            asks->setMaximumHeight(asks->fontMetrics().lineSpacing() * 2 + 2);
            boxColumn->addWidget(asks);
            auto *buttons = new QHBoxLayout;
            buttons->setSpacing(6);
            // Only the prompt this box shows: the next one may arrive before the box is rebuilt.
            const QPointer<QuorvaneShell> shell = m_shell;
            const QUuid tabID = tab->id();
            // Copied while the box is built; reading it inside the handler would pass on the
            // number of whichever prompt is current at the click. It is 0 when the tab has no
            // controller.
            const quint64 approvalId = tab->controller() ? tab->controller()->approvalId() : 0;
            // Shared by the buttons below, each holding its own copy; they differ only in the key
            // they send. If the shell is gone by then, the click does nothing.
            const auto answer = [shell, tabID, approvalId](const QString &key) {
                if (shell)
                    shell->answerApproval(tabID, approvalId, key);
            };
            QPushButton *allow = miniButton(QStringLiteral("Erlauben"), true);
            allow->setObjectName(QStringLiteral("allow"));
            QObject::connect(allow, &QPushButton::clicked, this,
                             [answer] { answer(TerminalSessionController::allowOnce); });
            buttons->addWidget(allow);
            // Offered only when the tab reports this choice for its prompt; a change of that flag
            // leads to a rebuild through watchTabs().
            if (tab->approvalAllowAlways()) {
                QPushButton *always = miniButton(QStringLiteral("Immer"));
                always->setObjectName(QStringLiteral("allowAlways"));
                QObject::connect(always, &QPushButton::clicked, this,
                                 [answer] { answer(TerminalSessionController::allowAlways); });
                buttons->addWidget(always);
            }
            QPushButton *deny = miniButton(QStringLiteral("Ablehnen"));
            deny->setObjectName(QStringLiteral("deny"));
            QObject::connect(deny, &QPushButton::clicked, this, [answer] { answer(TerminalSessionController::deny); });
            buttons->addWidget(deny);
            buttons->addStretch();
            boxColumn->addLayout(buttons);
            // Placed under the row of its own tab, so that with several waiting tabs each box
            // belongs visibly to one session.
            session->addWidget(box);
        }
        rows->addLayout(session);
    }
    column->addLayout(rows);
    return card;
}
