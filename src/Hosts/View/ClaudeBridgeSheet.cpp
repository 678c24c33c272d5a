/*
 * Shows the state of the bridge for one tab and starts its installation or removal. What the
 * widgets show follows from m_status, m_busy and m_message; code that changes these calls sync()
 * afterwards. The status is read on the first show and again after an operation, in coroutines
 * that check after each wait whether the dialog still exists. Closing goes by way of the tab's
 * flag: reject() clears it, and the change signal calls reject() again to close the dialog.
 */
#include "Hosts/View/ClaudeBridgeSheet.h"

#include "App/QuorvaneShell.h"
#include "Hosts/TerminalTab.h"
#include "Platform/SymbolIcons.h"
#include "Terminal/TerminalSessionController.h"
#include "Views/BridgeColors.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The size is relative to the label's default font and not under 7 points: with -2, 13 becomes 11
// and 8 becomes 7. The label has no parent until the caller adds it to a layout.
QLabel *markdown(const QString &text, qreal pointDelta, const QColor &colour)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::MarkdownText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() + pointDelta));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// The shell is a plain pointer that the dialog does not own, so it must outlive the dialog and its
// running waits. The tab is shared and stays alive as long as the dialog does.
ClaudeBridgeSheet::ClaudeBridgeSheet(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, QWidget *parent)
    : QDialog(parent)
    , m_shell(shell)
    , m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("ClaudeBridgeSheet"));
    setWindowTitle(QStringLiteral("Claude-Bridge"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    const qreal ratio = devicePixelRatioF();
    const QColor secondary = SymbolIcons::secondary(palette());

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    // Ties the dialog to the layout's size hint, so it grows and shrinks as sync() shows or hides
    // the message. The width comes from the labels fixed at 440 plus margins of 20 on both sides,
    // which makes 480.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(SymbolIcons::pixmap(QStringLiteral("link"), palette().color(QPalette::WindowText), 16, ratio));
    header->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("Claude-Bridge"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Fertig"));
    m_done->setObjectName(QStringLiteral("done"));
    // Return presses this button. The other two switch autoDefault off, because a focused
    // autoDefault button in a dialog becomes the default and Return would then start an
    // installation or a removal.
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &ClaudeBridgeSheet::reject);
    header->addWidget(m_done);
    stack->addLayout(header);

    QLabel *explanation = markdown(
        QStringLiteral("Installiert einen Claude-Code-Hook auf dem Server, der jeden Tool-Aufruf als JSON meldet. Dann "
                       "zeigt quorvane **exakte** Approval-Karten (echter Befehl, echter Diff) statt aus dem Terminal "
                       "geratener. Optional — Claude funktioniert auch ohne. Der Hook entscheidet nichts selbst; deine "
                       "Erlauben/Ablehnen-Knöpfe bleiben unverändert."),
        0, secondary);
    explanation->setFixedWidth(440);
    stack->addWidget(explanation);

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_hookIcon = new QLabel;
    m_hookIcon->setObjectName(QStringLiteral("hookIcon"));
    statusRow->addWidget(m_hookIcon);
    statusRow->addWidget(new QLabel(QStringLiteral("Hook-Skript")));
    m_settingsIcon = new QLabel;
    m_settingsIcon->setObjectName(QStringLiteral("settingsIcon"));
    statusRow->addWidget(m_settingsIcon);
    statusRow->addWidget(new QLabel(QStringLiteral("settings.json")));
    m_active = ViewStyle::caption(QStringLiteral("aktiv"), 11, BridgeColors::green());
    m_active->setObjectName(QStringLiteral("active"));
    m_active->setWordWrap(false);
    statusRow->addWidget(m_active);
    statusRow->addStretch(1);
    stack->addLayout(statusRow);

    m_messageLabel = ViewStyle::caption(QString(), 11);
    m_messageLabel->setObjectName(QStringLiteral("message"));
    m_messageLabel->setFixedWidth(440);
    stack->addWidget(m_messageLabel);

    auto *buttons = new QHBoxLayout;
    m_spinner = new QProgressBar;
    m_spinner->setObjectName(QStringLiteral("busy"));
    // An empty range turns the bar into a moving indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(40, 8);
    buttons->addWidget(m_spinner);
    buttons->addStretch(1);
    m_remove = new QPushButton(QStringLiteral("Entfernen"));
    m_remove->setObjectName(QStringLiteral("remove"));
    m_remove->setAutoDefault(false);
    m_remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(BridgeColors::red().name()));
    connect(m_remove, &QPushButton::clicked, this, [this] { run(&QuorvaneShell::removeBridge); });
    buttons->addWidget(m_remove);
    // Has no text yet; sync() chooses between installing and installing again.
    m_install = new QPushButton;
    m_install->setObjectName(QStringLiteral("install"));
    m_install->setAutoDefault(false);
    ViewStyle::makeProminent(m_install);
    connect(m_install, &QPushButton::clicked, this, [this] { run(&QuorvaneShell::installBridge); });
    buttons->addWidget(m_install);
    stack->addLayout(buttons);

    QLabel *note = markdown(QStringLiteral("Hinweis: Eine bereits laufende `claude`-Sitzung muss neu gestartet werden, "
                                           "damit der Hook greift."),
                            -2, BridgeColors::faded(palette().color(QPalette::WindowText), 0.45));
    note->setFixedWidth(440);
    stack->addWidget(note);

    // With the dialog as context the connection ends with it, although the tab may live on. A flag
    // that was set rather than cleared is ignored.
    connect(m_tab.get(), &TerminalTab::showBridgeChanged, this, [this] {
        if (!m_tab->showBridge())
            reject();
    });
    // Comes last because it writes to nearly all the widgets built above. With no status yet, both
    // icons are open circles and the button offers the installation.
    sync();
}

// A dialog can be shown more than once; m_started limits this to one reading per object. The
// returned task may be dropped, since QCoro starts it at once and lets it run on.
void ClaudeBridgeSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_started)
        readStatus();
    m_started = true;
}

// An empty status is stored as it is, and the sheet then looks as if nothing were installed.
QCoro::Task<> ClaudeBridgeSheet::readStatus()
{
    // Turns null when the dialog is destroyed during the wait; members must not be touched after
    // that.
    QPointer self(this);
    std::optional<ClaudeBridge::Status> status = co_await m_shell->bridgeStatus(m_tab);
    if (!self)
        co_return;
    m_status = std::move(status);
    sync();
}

// Sets busy and syncs before the operation starts, so both buttons are disabled by then and a
// second click cannot start another one. perform() enables them again.
void ClaudeBridgeSheet::run(Operation operation)
{
    m_busy = true;
    m_message.reset();
    sync();
    perform(std::move(operation));
}

// The operation is taken by value because the coroutine still needs its own copy after run() has
// returned. No error from the operation counts as success.
QCoro::Task<> ClaudeBridgeSheet::perform(Operation operation)
{
    QPointer self(this);
    const std::optional<ClaudeBridge::BridgeError> error = co_await (m_shell->*operation)(m_tab);
    if (!self)
        co_return;
    // The outcome appears while m_busy is still set, so the buttons stay disabled until the new
    // status is in.
    m_message = error ? QStringLiteral("Fehler: ") + error->description() : QStringLiteral("Erledigt.");
    sync();
    // Read after a failure as well, so that the icons follow the server's state and not the
    // intended result. This second wait needs its own check of the dialog.
    std::optional<ClaudeBridge::Status> status = co_await m_shell->bridgeStatus(m_tab);
    if (!self)
        co_return;
    m_status = std::move(status);
    m_busy = false;
    sync();
}

// A status not yet read, or not obtained, looks the same as a missing hook.
QString ClaudeBridgeSheet::hookSymbol() const
{
    return m_status && m_status->hookInstalled ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

QString ClaudeBridgeSheet::settingsSymbol() const
{
    return m_status && m_status->settingsConfigured ? QStringLiteral("checkmark.circle.fill")
                                                    : QStringLiteral("circle");
}

// Can be called at any moment after construction, as it derives the whole display from the
// members. The bridge is active when both parts are there: a hook without the settings entry shows
// one check mark and one circle, hides "Entfernen" and keeps "Bridge installieren".
void ClaudeBridgeSheet::sync()
{
    const qreal ratio = devicePixelRatioF();
    // The colour hangs on the symbol's name, so "circle" must match what hookSymbol() and
    // settingsSymbol() return.
    const auto colourOf = [this](const QString &symbol) {
        return symbol == QLatin1String("circle") ? SymbolIcons::secondary(palette()) : BridgeColors::green();
    };
    m_hookIcon->setPixmap(SymbolIcons::pixmap(hookSymbol(), colourOf(hookSymbol()), 14, ratio));
    m_settingsIcon->setPixmap(SymbolIcons::pixmap(settingsSymbol(), colourOf(settingsSymbol()), 14, ratio));
    const bool active = m_status && m_status->hookInstalled && m_status->settingsConfigured;
    m_active->setVisible(active);
    m_messageLabel->setVisible(m_message.has_value());
    m_messageLabel->setText(m_message.value_or(QString()));
    m_spinner->setVisible(m_busy);
    m_remove->setVisible(active);
    m_remove->setEnabled(!m_busy);
    m_install->setText(active ? QStringLiteral("Neu installieren") : QStringLiteral("Bridge installieren"));
    m_install->setEnabled(!m_busy);
}

// Runs twice for one closing. The first call finds the flag set and clears it; the change signal
// then calls in again, and with the flag down the dialog closes. When the flag was cleared
// elsewhere, just the second step happens.
void ClaudeBridgeSheet::reject()
{
    if (m_tab->showBridge()) {
        m_tab->setShowBridge(false);
        return;
    }
    QDialog::reject();
}
