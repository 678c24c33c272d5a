/*
 * Builds the popover's terminal section anew from the current sessions, tabs and hosts. Change
 * signals from the session manager, the shell, its host store and the open tabs all end in
 * scheduleRebuild(), which marks a hidden hub stale or queues one rebuild for a visible one.
 * rebuild() replaces the whole content widget and hands the keyboard focus over from the old
 * controls to the new. Handlers for a session keep its id or a copy of the host, since the tab or
 * the list they were built from may be gone by the time of the click.
 */
#include "Features/MenuBar/SessionHubView.h"

#include "App/AppState.h"
#include "App/QuorvaneShell.h"
#include "App/SessionManager.h"
#include "Features/MenuBar/HubRow.h"
#include "Features/MenuBar/HubStyle.h"
#include "Hosts/HostStore.h"
#include "Hosts/SSHHost.h"
#include "Hosts/TerminalTab.h"
#include "Services/VisibleText.h"
#include "Terminal/LocalSession.h"
#include "Terminal/TerminalSessionController.h"
#include "Views/HealthDot.h"
#include "Views/RoundedPanel.h"
#include "Views/StatusDot.h"
#include "Views/ViewStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The name tells the kind of control and the key the entry it belongs to. Both come out the same
// in the next build although the widget is a new one, so they identify a control across rebuilds.
void tagRow(QWidget *widget, const QString &name, const QString &key)
{
    widget->setObjectName(name);
    widget->setProperty(HubStyle::keyProperty, key);
}

// A row's own small button: a symbol alone in the secondary strength, named by its tooltip.
SubtleButton *rowButton(const QString &symbol, int pixels, const QString &help)
{
    // Made without a parent, so the caller has to put it into a row.
    auto *button = new SubtleButton;
    // A symbol "in a font of n" is a little taller than the font's capitals.
    button->setSymbol(symbol, pixels + 3);
    button->setForeground(ViewStyle::secondary);
    button->setPadding(QMargins(3, 3, 3, 3));
    button->setToolTip(help);
    // The button carries no text, so the help text is also the name a screen reader gets.
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A link under the hub: a symbol and a text in the secondary strength.
SubtleButton *linkButton(const QString &symbol, const QString &text)
{
    auto *button = new SubtleButton(text);
    button->setFont(ViewStyle::sizedFont(11.5));
    button->setSymbol(symbol, 13);
    button->setForeground(ViewStyle::secondary);
    button->setSpacing(4);
    button->setAccessibleName(text);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A small answer button of an approval card: the prominent one filled in its tint with white text,
// the others outlined in the text colour.
class AnswerButton final : public QAbstractButton {
public:
    // An invalid colour, as QColor() gives, selects the outlined look; a valid one fills the
    // button and turns its text white.
    AnswerButton(const QString &title, const QString &name, const QColor &fill)
        : m_fill(fill)
    {
        setText(title);
        setObjectName(name);
        setAccessibleName(title);
        setFont(ViewStyle::sizedFont(11));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The button keeps the size of its hint, which leaves spare width to the stretch behind
        // the buttons.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // Adds 9 pixels at each side and 3 above and below the text: one that is 50 wide in a font
        // 14 high gives 68 by 20.
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 18, metrics.height() + 6);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &pal = palette();
        // A pen one pixel wide is centred on its path. Moved in by half a pixel, the outline falls
        // on whole pixels instead of being smeared over two and cut at the edge.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_fill.isValid()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(isDown() ? m_fill.darker(120) : m_fill);
        } else {
            painter.setPen(QPen(ViewStyle::faint(pal, 0.3), 1));
            painter.setBrush(isDown() ? ViewStyle::faint(pal, 0.12) : ViewStyle::faint(pal, 0.04));
        }
        painter.drawRoundedRect(shape, 5, 5);
        if (hasFocus())
            ViewStyle::paintFocusRing(painter, shape, 5, pal);
        // Follows the same test as the fill above, so white text appears only on a filled button.
        painter.setPen(m_fill.isValid() ? QColor(Qt::white) : ViewStyle::primary(pal));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_fill;
};

// The palette and profile links side by side where they fit, else one above the other: the
// desktop's key chords make the first one long.
class LinkRow final : public QWidget {
public:
    static constexpr int besideSpacing = 14;
    static constexpr int stackedSpacing = 4;
    static constexpr int topPadding = 2;

    LinkRow()
    {
        // Lets a layout ask heightForWidth(). Without it the height of the side-by-side form would
        // be used at any width, and the stacked form would be cut off.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Takes the link over as a child. Adding only announces new size hints; the link gets its
    // place in resizeEvent(), so links have to be added before the row is laid out.
    void add(QWidget *link)
    {
        link->setParent(this);
        m_links.append(link);
        updateGeometry();
    }

    QSize sizeHint() const override { return QSize(besideWidth(), heightForWidth(besideWidth())); }
    QSize minimumSizeHint() const override
    {
        // The least width is that of the widest single link, not of both together, so that a
        // narrow popover can force the stacked form.
        int width = 0;
        for (QWidget *link : m_links)
            width = std::max(width, link->sizeHint().width());
        return QSize(width, heightForWidth(width));
    }
    // With links 200 and 110 wide and 16 high, side by side needs 200 + 14 + 110 = 324. From that
    // width on the height is 16 + 2 = 18; below it the links stack to 16 + 4 + 16 + 2 = 38.
    int heightForWidth(int width) const override
    {
        const bool beside = width >= besideWidth();
        int height = 0;
        for (qsizetype i = 0; i < m_links.size(); ++i) {
            const int item = m_links.at(i)->sizeHint().height();
            height = beside ? std::max(height, item) : height + item + (i ? stackedSpacing : 0);
        }
        return height + topPadding;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Has to be the same test as in heightForWidth(), or the links would be placed in a form
        // the row's height was not made for.
        const bool beside = width() >= besideWidth();
        // Centres the pair: in a row 360 wide, 324 of links leave 18 at the left. The stacked form
        // ignores this value and centres each link by itself.
        int x = (width() - besideWidth()) / 2;
        int y = topPadding;
        for (QWidget *link : std::as_const(m_links)) {
            const QSize size = link->sizeHint();
            if (beside) {
                link->setGeometry(x, y, size.width(), size.height());
                x += size.width() + besideSpacing;
            } else {
                link->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
                y += size.height() + stackedSpacing;
            }
        }
    }

private:
    // Spacing counts only from the second link on, so a single link needs just its own width and
    // an empty row none.
    int besideWidth() const
    {
        int width = 0;
        for (qsizetype i = 0; i < m_links.size(); ++i)
            width += m_links.at(i)->sizeHint().width() + (i ? besideSpacing : 0);
        return width;
    }

    QList<QWidget *> m_links;
};

} // namespace

// Both pointers may be null. Without a session manager the hub still shows its launch rows and
// footer, whose clicks then start nothing; without an app state dismiss() does nothing.
SessionHubView::SessionHubView(AppState *appState, SessionManager *sessions, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_sessions(sessions)
    , m_outer(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("sessionHub"));
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    if (sessions) {
        connect(sessions, &SessionManager::activeSessionsChanged, this, &SessionHubView::scheduleRebuild);
        connect(sessions, &SessionManager::localSessionsChanged, this, &SessionHubView::scheduleRebuild);
        if (QuorvaneShell *shell = sessions->shell()) {
            // The set of tabs has changed, so the connections to single tabs are renewed as well.
            // A rebuild alone would show a new tab once but miss its later changes.
            connect(shell, &QuorvaneShell::tabsChanged, this, [this] {
                watchTabs();
                scheduleRebuild();
            });
            connect(shell->hostStore(), &HostStore::hostsChanged, this, &SessionHubView::scheduleRebuild);
        }
    }
    // Tabs that are already open send no tabsChanged, so they are picked up here.
    watchTabs();
    // Built when first shown: the popover is made at start, hidden, and a row per profile would
    // hold up the start.
    m_stale = true;
}

// Examples: (0, 0) gives the general text, (3, 3) and (3, -1) give "3 aktive Sitzungen", (3, 2)
// gives "3 Sitzungen, 2 verbunden" and (1, 0) gives "1 Sitzung, nicht verbunden".
QString SessionHubView::sessionCountText(qsizetype count, qsizetype connected)
{
    if (count == 0)
        return QStringLiteral("Alle Sitzungen, Profile & Dateien");
    // A negative number means that the caller does not know the connected ones; it reads the same
    // as all being connected.
    if (connected < 0 || connected >= count) {
        if (count == 1)
            return QStringLiteral("1 aktive Sitzung");
        return QString::number(count) + QStringLiteral(" aktive Sitzungen");
    }
    // Sessions that wait for their server are open, not active.
    const QString open = count == 1 ? QStringLiteral("1 Sitzung") : QStringLiteral("%1 Sitzungen").arg(count);
    if (connected == 0)
        return open + (count == 1 ? QStringLiteral(", nicht verbunden") : QStringLiteral(", keine verbunden"));
    // Reached only with two or more sessions: a single one is either connected, and returned
    // above, or not, and returned in the line before.
    return open + QStringLiteral(", %1 verbunden").arg(connected);
}

QString SessionHubView::approvalSymbol(const std::optional<ClaudeApproval> &approval)
{
    if (!approval)
        return QStringLiteral("questionmark.circle");
    // There is no default, so a compiler can warn when an action is added without a symbol. The
    // action `other` leaves the switch and gets the raised hand below.
    switch (approval->action) {
    case ClaudeApproval::Action::bash:
        return QStringLiteral("terminal");
    case ClaudeApproval::Action::edit:
        return QStringLiteral("pencil.and.outline");
    case ClaudeApproval::Action::write:
        return QStringLiteral("doc.badge.plus");
    case ClaudeApproval::Action::read:
        return QStringLiteral("doc.text");
    case ClaudeApproval::Action::fetch:
        return QStringLiteral("arrow.down.circle");
    case ClaudeApproval::Action::web:
        return QStringLiteral("globe");
    case ClaudeApproval::Action::other:
        break;
    }
    return QStringLiteral("hand.raised");
}

QString SessionHubView::shortcutText(const std::optional<QString> &shortcut)
{
    // No shortcut and an empty one count as the same, so a row never shows the chord without a
    // key. The key "k" gives "Strg+Umschalt+K".
    if (!shortcut || shortcut->isEmpty())
        return {};
    return QStringLiteral("Strg+Umschalt+") + shortcut->toUpper();
}

void SessionHubView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Builds directly and not through the timer, so that the hub is current before it is first
    // painted. This is also where the very first build happens.
    if (m_stale)
        rebuild();
}

void SessionHubView::watchTabs()
{
    // Dropping the old connections first keeps a tab that stays open from being connected once
    // more at every tabsChanged. For a tab destroyed meanwhile, Qt has already ended the
    // connection and disconnect() just returns false.
    for (const QMetaObject::Connection &connection : std::as_const(m_tabConnections))
        disconnect(connection);
    m_tabConnections.clear();
    // Comes after the clearing, so that a shell that is gone leaves no old handles behind.
    if (!m_sessions || !m_sessions->shell())
        return;
    for (const std::shared_ptr<TerminalTab> &tab : m_sessions->shell()->tabs()) {
        TerminalTab *t = tab.get();
        // The braces make one list, so the signals must all have the same type; one with other
        // parameters would need a connect() of its own.
        for (auto signal : {&TerminalTab::awaitingApprovalChanged, &TerminalTab::approvalAllowAlwaysChanged,
                            &TerminalTab::approvalChanged, &TerminalTab::connectedChanged,
                            &TerminalTab::statusChanged, &TerminalTab::healthChanged})
            m_tabConnections.append(connect(t, signal, this, &SessionHubView::scheduleRebuild));
    }
}

void SessionHubView::scheduleRebuild()
{
    // A hidden hub catches up when it is shown; a shown one once per turn of the event loop, however
    // many of its sources changed in that turn.
    if (!isVisible()) {
        // isVisible() is also false when only a parent is hidden, so a closed popover costs no
        // rebuild. showEvent() reads this flag.
        m_stale = true;
        return;
    }
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // The view is the timer's context, so the call is dropped if the view is destroyed first. If
    // it was merely hidden in between, the rebuild still runs, out of sight.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change signalled during it queues another one and
        // is not lost.
        m_rebuildPending = false;
        rebuild();
    });
}

// Only emits the request on the dictation coordinator; the hub does not hide itself. Callers may
// go on using the hub's members afterwards, as the palette link does.
void SessionHubView::dismiss()
{
    if (m_appState)
        emit m_appState->dictation()->dismissPopoverRequested();
}

void SessionHubView::rebuild()
{
    m_stale = false;
    // Has to be read before the old content is hidden, because hiding a widget takes the focus
    // away from the controls in it.
    const HubStyle::FocusMark focus = HubStyle::focusWithin(m_content);
    if (m_content) {
        // Later, not now: the control that caused the change may still be delivering its click.
        m_content->hide();
        // Until the event loop deletes it the old content stays in the outer layout, but a hidden
        // widget takes no room there.
        m_content->deleteLater();
    }
    // Has no parent until the outer layout takes it at the end. Whatever is built below becomes
    // its child, so deleting the content later removes all the rows with their connections.
    m_content = new QWidget;
    auto *stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    QuorvaneShell *shell = m_sessions ? m_sessions->shell() : nullptr;
    const QList<SessionManager::ActiveSession> sessions =
        m_sessions ? m_sessions->activeSessions() : QList<SessionManager::ActiveSession>();
    // Counted over the same list whose size is shown, so the number lies between 0 and that size
    // and the "not known" value of -1 does not occur here.
    const qsizetype connectedCount =
        std::count_if(sessions.begin(), sessions.end(), [](const auto &session) { return session.connected; });
    stack->addWidget(launchRow(QStringLiteral("macwindow"), QStringLiteral("Hauptfenster öffnen"),
                               sessionCountText(sessions.size(), connectedCount), QString(), true,
                               [](SessionManager &sessions) { sessions.showMainWindow(); }));
    // A local terminal opens from anywhere in the application with the chord shown here.
    stack->addWidget(launchRow(QStringLiteral("apple.terminal.fill"), QStringLiteral("Lokales Terminal"),
                               QStringLiteral("Linux-Shell"), QStringLiteral("Strg+Umschalt+T"), false,
                               [](SessionManager &sessions) { sessions.openLocalSession(); }));
    stack->addWidget(launchRow(QStringLiteral("macbook.and.iphone"), QStringLiteral("Remote-Support geben"),
                               QStringLiteral("Geräte-ID + Code eingeben"), QString(), false,
                               [](SessionManager &sessions) { sessions.openRemoteSupportWindow(); }));

    if (shell) {
        // The waiting tabs are collected first, so that the heading appears only when at least one
        // card follows.
        QList<std::shared_ptr<TerminalTab>> waiting;
        for (const std::shared_ptr<TerminalTab> &tab : shell->tabs()) {
            if (tab->awaitingApproval())
                waiting.append(tab);
        }
        if (!waiting.isEmpty()) {
            stack->addWidget(sectionLabel(QStringLiteral("WARTET AUF FREIGABE")));
            for (const std::shared_ptr<TerminalTab> &tab : std::as_const(waiting))
                stack->addWidget(approvalCard(tab));
        }

        // The reference is used only during this build; the click handlers in profileRow() take
        // their own copy of the host.
        const QList<SSHHost> &hosts = shell->hostStore()->hosts();
        if (!hosts.isEmpty()) {
            stack->addWidget(sectionLabel(QStringLiteral("SERVER")));
            if (hosts.size() < scrollingProfileCount) {
                for (const SSHHost &host : hosts)
                    stack->addWidget(profileRow(host));
            } else {
                auto *list = new QWidget;
                auto *rows = new QVBoxLayout(list);
                rows->setContentsMargins(0, 0, 0, 0);
                rows->setSpacing(8);
                for (const SSHHost &host : hosts)
                    rows->addWidget(profileRow(host));
                auto *area = new QScrollArea;
                area->setObjectName(QStringLiteral("profileScroll"));
                area->setFrameShape(QFrame::NoFrame);
                // The list follows the width of the viewport, so the rows fill it and no sideways
                // scrolling is needed.
                area->setWidgetResizable(true);
                area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                // The bar is shown even if the rows happen to fit, so the width left for them does
                // not depend on their number.
                area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                area->setWidget(list);
                // Comes after setWidget(), which switches on the background filling of the widget
                // it is given. Set earlier, the list's value would be overwritten and hide the
                // popover's own background.
                area->viewport()->setAutoFillBackground(false);
                list->setAutoFillBackground(false);
                area->setMaximumHeight(profileAreaMaxHeight);
                area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                // A short list gets just its own height. With rows 40 high, six need 6 × 40 + 5 ×
                // 8 = 280 and fit; seven would need 328 and are held at 282, where scrolling
                // begins.
                area->setFixedHeight(std::min(profileAreaMaxHeight, list->sizeHint().height()));
                stack->addWidget(area);
            }
        }
    }

    // Stands outside the shell's block, since the local sessions come from the session manager and
    // are listed without a shell too.
    const QList<SessionManager::ActiveSession> locals =
        m_sessions ? m_sessions->localActiveSessions() : QList<SessionManager::ActiveSession>();
    if (!locals.isEmpty()) {
        stack->addWidget(sectionLabel(QStringLiteral("LOKALE TERMINALS")));
        for (const SessionManager::ActiveSession &session : locals) {
            auto *row = new HubRow(HubRow::Kind::local, session.symbol, session.title);
            tagRow(row, QStringLiteral("localRow"), session.id.toString());
            row->setDotColour(HealthDot::colour(session.health));
            SubtleButton *close = rowButton(QStringLiteral("xmark"), 9, QStringLiteral("Sitzung schließen"));
            tagRow(close, QStringLiteral("closeLocal"), session.id.toString());
            row->addAccessory(close);
            // Copied for the handlers, because `session` refers into a list that ends with this
            // function.
            const QUuid id = session.id;
            connect(row, &HubRow::clicked, this, [this, id] {
                if (m_sessions) {
                    m_sessions->showSession(id);
                }
                dismiss();
            });
            // Takes no row away itself: the hub changes only through a rebuild.
            connect(close, &SubtleButton::clicked, this, [this, id] {
                if (m_sessions)
                    m_sessions->close(id);
            });
            stack->addWidget(row);
        }
    }

    stack->addWidget(footerLinks());
    m_outer->addWidget(m_content);

    // Comes last, when the new controls exist and sit in the hub's window.
    HubStyle::restoreFocus(m_content, focus);
}

HubRow *SessionHubView::launchRow(const QString &symbol, const QString &title, const QString &subtitle,
                                  const QString &trailing, bool prominent, std::function<void(SessionManager &)> action)
{
    auto *row = new HubRow(HubRow::Kind::launch, symbol, title);
    // The title is the key, so launch rows need titles that differ from one another.
    tagRow(row, QStringLiteral("launchRow"), title);
    row->setSubtitle(subtitle);
    row->setTrailing(trailing);
    row->setProminent(prominent);
    // The action gets the manager at the click, after the check that it still exists, and so has
    // no need to capture it. The popover is dismissed even when there is no manager.
    connect(row, &HubRow::clicked, this, [this, action] {
        if (m_sessions)
            action(*m_sessions);
        dismiss();
    });
    return row;
}

QWidget *SessionHubView::sectionLabel(const QString &text)
{
    auto *label = ViewStyle::text(text, 9.5, QFont::DemiBold, ViewStyle::secondary);
    label->setObjectName(QStringLiteral("hubSection"));
    // With the stack's spacing of 8 this makes 12 above a heading and 8 below it, which ties it to
    // the rows it introduces.
    label->setContentsMargins(0, 4, 0, 0);
    return label;
}

QWidget *SessionHubView::approvalCard(const std::shared_ptr<TerminalTab> &tab)
{
    // May be empty although the tab is waiting. The card then shows the question mark and no
    // subtitle, and still offers its answers.
    const std::optional<ClaudeApproval> &approval = tab->approval();
    // Changes colours only: the symbol becomes red instead of cyan and the allow button red
    // instead of green. The answers on offer stay the same.
    const bool dangerous = approval && approval->looksDangerous();
    // Both colour functions ignore the palette, so the card has the same orange under a light and
    // a dark theme: a tenth strong as the fill, three tenths as the border.
    auto *card = new RoundedPanel(
        8,
        [](const QPalette &) {
            QColor fill = StatusDot::orange();
            fill.setAlphaF(0.1f);
            return fill;
        },
        [](const QPalette &) {
            QColor border = StatusDot::orange();
            border.setAlphaF(0.3f);
            return border;
        });
    tagRow(card, QStringLiteral("approvalCard"), tab->id().toString());
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(5);

    auto *header =
        new HubRow(HubRow::Kind::approvalHeader, approvalSymbol(approval), VisibleText::of(tab->host().displayName()));
    tagRow(header, QStringLiteral("approvalHeader"), tab->id().toString());
    header->setSymbolColour(dangerous ? HubStyle::red() : HubStyle::cyan());
    if (approval && !approval->question.isEmpty())
        header->setSubtitle(VisibleText::of(approval->question));
    // The handler keeps the id and not the shared pointer, which would hold a closed tab in memory
    // as long as the card exists.
    const QUuid tabId = tab->id();
    connect(header, &HubRow::clicked, this, [this, tabId] {
        if (m_sessions) {
            m_sessions->showSession(tabId);
        }
        dismiss();
    });
    column->addWidget(header);

    // The answers go only to the prompt this card shows: a click that arrives after that prompt was
    // answered elsewhere, or after the next prompt took its place, types nothing and clears nothing.
    const QPointer<QuorvaneShell> shell = m_sessions ? m_sessions->shell() : nullptr;
    const QUuid tabID = tab->id();
    // Read while the card is built and not inside the handler, which would pick up whatever prompt
    // is current at the click. A tab without a controller gives 0.
    const quint64 approvalId = tab->controller() ? tab->controller()->approvalId() : 0;
    // Makes one click handler for each key. Everything is captured by value because the handlers
    // outlive this function.
    const auto answer = [shell, tabID, approvalId](const QString &key) {
        return [shell, tabID, approvalId, key] {
            if (shell)
                shell->answerApproval(tabID, approvalId, key);
        };
    };
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    auto *allow = new AnswerButton(QStringLiteral("Erlauben"), QStringLiteral("allow"),
                                   dangerous ? HubStyle::red() : StatusDot::green());
    connect(allow, &QAbstractButton::clicked, this, answer(TerminalSessionController::allowOnce));
    buttons->addWidget(allow);
    // The lasting answer is offered only while the tab allows it; approvalAllowAlwaysChanged
    // brings a rebuild when that changes.
    if (tab->approvalAllowAlways()) {
        auto *always = new AnswerButton(QStringLiteral("Immer"), QStringLiteral("allowAlways"), QColor());
        connect(always, &QAbstractButton::clicked, this, answer(TerminalSessionController::allowAlways));
        buttons->addWidget(always);
    }
    auto *deny = new AnswerButton(QStringLiteral("Ablehnen"), QStringLiteral("deny"), QColor());
    connect(deny, &QAbstractButton::clicked, this, answer(TerminalSessionController::deny));
    buttons->addWidget(deny);
    buttons->addStretch(1);
    // The buttons have the same names on every card, so the tab's id is added to tell the cards
    // apart. The stretch is an item without a widget, hence the check.
    for (int i = 0; i < buttons->count(); ++i) {
        if (QWidget *widget = buttons->itemAt(i)->widget())
            widget->setProperty(HubStyle::keyProperty, tab->id().toString());
    }
    column->addLayout(buttons);
    return card;
}

HubRow *SessionHubView::profileRow(const SSHHost &host)
{
    std::shared_ptr<TerminalTab> tab;
    if (m_sessions && m_sessions->shell()) {
        // The first tab of the host counts. With several open on one server, the row shows the
        // state of that one, and its disconnect button closes only that one.
        for (const std::shared_ptr<TerminalTab> &candidate : m_sessions->shell()->tabs()) {
            if (candidate->host().id == host.id) {
                tab = candidate;
                break;
            }
        }
    }
    const QString key = host.id.toString();
    auto *row = new HubRow(HubRow::Kind::profile, QStringLiteral("server.rack"), host.displayName());
    tagRow(row, QStringLiteral("profileRow"), key);
    // Only a host with an open tab gets a dot. Without one the row tells where it would connect
    // to, such as "root@server:22".
    if (tab) {
        row->setDotColour(HealthDot::colour(tab->health()));
        row->setSubtitle(tab->connected() ? QStringLiteral("Verbunden") : tab->status());
    } else {
        row->setSubtitle(host.username + QLatin1Char('@') + host.host + QLatin1Char(':') + QString::number(host.port));
    }
    row->setTrailing(shortcutText(host.shortcut));

    SubtleButton *files = rowButton(QStringLiteral("folder"), 12, QStringLiteral("Dateien (SFTP)"));
    tagRow(files, QStringLiteral("openFiles"), key);
    row->addAccessory(files);
    // The host is copied into the handler, since the store's list may change before the click.
    connect(row, &HubRow::clicked, this, [this, host] {
        if (m_sessions)
            m_sessions->openSSHSession(host);
        dismiss();
    });
    connect(files, &SubtleButton::clicked, this, [this, host] {
        if (m_sessions) {
            // The mode is switched only when a tab came back and is not showing its files already.
            if (const std::shared_ptr<TerminalTab> opened = m_sessions->openSSHSession(host);
                opened && opened->mode() != SessionMode::files)
                opened->setMode(SessionMode::files);
        }
        dismiss();
    });
    if (tab) {
        // Inside this block the variable hides QObject::disconnect(), so a call to that would need
        // the class name in front.
        SubtleButton *disconnect = rowButton(QStringLiteral("xmark"), 9, QStringLiteral("Sitzung trennen"));
        tagRow(disconnect, QStringLiteral("disconnect"), key);
        row->addAccessory(disconnect);
        const QUuid tabId = tab->id();
        connect(disconnect, &SubtleButton::clicked, this, [this, tabId] {
            if (m_sessions)
                m_sessions->close(tabId);
        });
    }
    return row;
}

QWidget *SessionHubView::footerLinks()
{
    auto *links = new LinkRow;
    // The chord is part of the link's text here, which makes this the longer link and the usual
    // reason for LinkRow to stack.
    SubtleButton *palette = linkButton(QStringLiteral("command"), QStringLiteral("Befehls-Palette Strg+Umschalt+K"));
    palette->setObjectName(QStringLiteral("paletteLink"));
    SubtleButton *profiles = linkButton(QStringLiteral("slider.horizontal.3"), QStringLiteral("Profile verwalten…"));
    profiles->setObjectName(QStringLiteral("profilesLink"));
    // The palette is a floating panel that takes the keyboard: the popover goes first.
    connect(palette, &SubtleButton::clicked, this, [this] {
        dismiss();
        if (m_sessions)
            m_sessions->toggleCommandPalette();
    });
    connect(profiles, &SubtleButton::clicked, this, [this] {
        if (m_sessions)
            m_sessions->openProfilesWindow();
        dismiss();
    });
    // The order of adding is the order on screen, from left to right or from top to bottom.
    links->add(palette);
    links->add(profiles);
    return links;
}
