/*
 * Builds the dialog for local port forwards and keeps it in step with the shell and one terminal
 * tab. The constructor lays out the widgets, wires the signals, then fills the rows and the button
 * state once. After that the shell's change signal redraws the rows, while edits to the port
 * fields and the tab's connection state decide whether the start button is enabled. Starting and
 * stopping are requests to the shell, and the list changes here only when the shell reports it.
 * Closing takes a detour through the tab's flag, so the dialog ends on the second pass through
 * reject().
 */
#include "Hosts/View/ForwardsSheet.h"

#include "App/QuorvaneShell.h"
#include "Hosts/TerminalTab.h"
#include "Views/HealthDot.h"
#include "Platform/SymbolIcons.h"
#include "Views/ViewStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

constexpr int kPadding = 16;

// The label has no parent yet; the layout it is added to hands it to that layout's widget. A 10 pt
// font comes out at 8.5 pt.
QLabel *sectionHeading(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The workspace takes an int. A wider number cut down to 32 bits could wrap into a real port
// (2^32 + 8080 would listen on 8080); held at the int limits it stays out of range and is refused
// as such.
int portArgument(qint64 value)
{
    // The explicit qint64 makes the comparison happen before the number is narrowed: 4294975376
    // (2^32 + 8080) becomes 2147483647, while 8080 and -5 pass unchanged.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// The tab must not be null, since it is dereferenced here and later. The shell may be: the list
// then stays empty and start() does nothing. The three texts only prefill the fields.
ForwardsSheet::ForwardsSheet(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, const QString &localPort,
                             const QString &targetHost, const QString &targetPort, QWidget *parent)
    : QDialog(parent)
    , m_shell(shell)
    , m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("ForwardsSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(520, 420);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("Port-Weiterleitung (ssh -L)"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    root->addWidget(title);
    root->addWidget(ViewStyle::divider());

    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(kPadding, kPadding / 2, kPadding, kPadding / 2);
    column->setSpacing(6);
    column->addWidget(sectionHeading(QStringLiteral("Aktiv")));
    m_empty = new QLabel(QStringLiteral("Keine aktiven Weiterleitungen."));
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_empty);
    // Holds nothing but row widgets. rebuildRows() calls widget() on each item without a check, so
    // a spacer or nested layout added here would crash it.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
    column->addSpacing(kPadding / 2);

    column->addWidget(sectionHeading(QStringLiteral("Neue Weiterleitung")));
    auto *form = new QHBoxLayout;
    m_localPort = new QLineEdit(localPort);
    m_localPort->setObjectName(QStringLiteral("localPort"));
    m_localPort->setPlaceholderText(QStringLiteral("Lokaler Port"));
    m_localPort->setAccessibleName(QStringLiteral("Lokaler Port"));
    m_localPort->setFixedWidth(110);
    form->addWidget(m_localPort);
    auto *arrow = new QLabel;
    // Where the symbol cannot be drawn, the label falls back to an arrow character.
    arrow->setPixmap(
        SymbolIcons::pixmap(QStringLiteral("arrow.right"), SymbolIcons::secondary(palette()), 14, devicePixelRatioF()));
    if (arrow->pixmap().isNull())
        arrow->setText(QStringLiteral("\u2192"));
    form->addWidget(arrow);
    m_targetHost = new QLineEdit(targetHost);
    m_targetHost->setObjectName(QStringLiteral("targetHost"));
    m_targetHost->setPlaceholderText(QStringLiteral("Ziel-Host"));
    m_targetHost->setAccessibleName(QStringLiteral("Ziel-Host"));
    form->addWidget(m_targetHost, 1);
    m_targetPort = new QLineEdit(targetPort);
    m_targetPort->setObjectName(QStringLiteral("targetPort"));
    m_targetPort->setPlaceholderText(QStringLiteral("Port"));
    m_targetPort->setAccessibleName(QStringLiteral("Ziel-Port"));
    m_targetPort->setFixedWidth(80);
    form->addWidget(m_targetPort);
    column->addLayout(form);
    auto *startRow = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Weiterleitung starten"));
    m_start->setObjectName(QStringLiteral("start"));
    // Return belongs to "Schließen", also while this button has the focus.
    m_start->setAutoDefault(false);
    ViewStyle::makeProminent(m_start);
    connect(m_start, &QPushButton::clicked, this, &ForwardsSheet::start);
    startRow->addWidget(m_start);
    startRow->addStretch(1);
    column->addLayout(startRow);
    column->addStretch(1);

    // The dialog has a fixed size, so a long list of forwards scrolls here while title and footer
    // stay in place.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    root->addWidget(scroll, 1);
    root->addWidget(ViewStyle::divider());

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    footer->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Schließen"));
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &ForwardsSheet::reject);
    footer->addWidget(m_close);
    root->addLayout(footer);

    // Only the two port fields are watched: the target host plays no part in enabling the button
    // and is passed on as typed.
    connect(m_localPort, &QLineEdit::textChanged, this, &ForwardsSheet::updateStart);
    connect(m_targetPort, &QLineEdit::textChanged, this, &ForwardsSheet::updateStart);
    // With this dialog as receiver, Qt drops the connections when it is destroyed, though the tab
    // may live on.
    connect(m_tab.get(), &TerminalTab::connectedChanged, this, &ForwardsSheet::updateStart);
    // The flag is already false when this runs, so reject() goes straight to closing the dialog.
    connect(m_tab.get(), &TerminalTab::showForwardsChanged, this, [this] {
        if (!m_tab->showForwards())
            reject();
    });
    if (m_shell)
        connect(m_shell, &QuorvaneShell::forwardsChanged, this, &ForwardsSheet::rebuildRows);
    // The fields were filled before their signals were connected, so both states have to be worked
    // out once by hand.
    rebuildRows();
    updateStart();
}

// Examples: "+22" gives 22, "-5" gives -5, while "", "+", "80 " and "8o" give none.
std::optional<qint64> ForwardsSheet::wholeNumber(const QString &text)
{
    // Index of the first character after the sign: 1 for "+80", 0 for "80".
    qsizetype digits = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Catches the empty text (0 == 0) and a lone sign (1 == 1); the loop below would run zero
    // times and let both through.
    if (digits == text.size())
        return std::nullopt;
    // Compared with ASCII digits before the conversion because toLongLong() on its own ignores
    // blanks around the number.
    for (qsizetype i = digits; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10); // false when it overflows
    if (!ok)
        return std::nullopt;
    return value;
}

QStringList ForwardsSheet::rowTexts() const
{
    QStringList texts;
    for (const QLabel *label : m_rowTexts)
        texts.append(label->text());
    return texts;
}

// Throws away every row and builds the list anew from the shell, so the order always follows the
// shell's and no row has to be matched with an old one.
void ForwardsSheet::rebuildRows()
{
    // Later, not now: a row's own "Stoppen" is still delivering its click when the list changes.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Hidden at once because deleteLater() leaves the widget alive until the event loop runs
        // again, and it would show among the new rows until then. An item taken from a layout
        // belongs to the caller, hence the delete, which does not touch the widget.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    // These point into rows now waiting for deletion, so they are emptied before anyone can ask
    // for them.
    m_rowTexts.clear();
    m_stops.clear();
    const QList<QuorvaneShell::ActiveForward> forwards =
        m_shell ? m_shell->forwards() : QList<QuorvaneShell::ActiveForward>{};
    m_empty->setVisible(forwards.isEmpty());

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.92);
    const QPixmap symbol =
        SymbolIcons::pixmap(QStringLiteral("arrow.left.arrow.right"), HealthDot::green(), 14, devicePixelRatioF());
    for (const QuorvaneShell::ActiveForward &forward : forwards) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel;
        icon->setPixmap(symbol);
        if (symbol.isNull()) {
            icon->setText(QStringLiteral("\u21c4"));
            QPalette green = icon->palette();
            green.setColor(QPalette::WindowText, HealthDot::green());
            icon->setPalette(green);
        }
        line->addWidget(icon);
        // The three-argument arg() replaces all places in one pass, so a host text that itself
        // contains "%3" is not filled in a second time.
        auto *text = new QLabel(
            QStringLiteral("localhost:%1 \u2192 %2:%3")
                .arg(QString::number(forward.localPort), forward.targetHost, QString::number(forward.targetPort)));
        // The host is free text from a form; without this the label could take it for rich text.
        text->setTextFormat(Qt::PlainText);
        text->setFont(mono);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(text, 1);
        auto *stop = new QPushButton(QStringLiteral("Stoppen"));
        stop->setAutoDefault(false);
        // The forward is captured by value: the list it comes from is local and gone by the time
        // of the click. The row is not removed here but by the rebuild that follows the shell's
        // signal.
        connect(stop, &QPushButton::clicked, this, [this, forward] {
            if (m_shell)
                m_shell->stopForward(forward);
        });
        line->addWidget(stop);
        m_rows->addWidget(row);
        m_rowTexts.append(text);
        m_stops.append(stop);
    }
}

// Checks the form of the numbers, not their range: "99999" enables the button, and the shell
// decides about it.
void ForwardsSheet::updateStart()
{
    m_start->setEnabled(m_tab->connected() && wholeNumber(m_localPort->text()) && wholeNumber(m_targetPort->text()));
}

// Public, so it may run without the button and checks the texts again instead of relying on the
// button being disabled.
void ForwardsSheet::start()
{
    const std::optional<qint64> local = wholeNumber(m_localPort->text());
    if (!local)
        return;
    const std::optional<qint64> target = wholeNumber(m_targetPort->text());
    if (!target || !m_shell)
        return;
    // The sheet may close while the listener opens; the task holds the tab, and its outcome shows
    // in the workspace's list and the tab's status, not here.
    QCoro::connect(m_shell->addForward(m_tab, portArgument(*local), m_targetHost->text(), portArgument(*target)), this,
                   [] {});
}

// Escape and the window's close button arrive here too, as QDialog routes both to reject().
void ForwardsSheet::reject()
{
    // Through the flag, so that the sheet closes once, by the flag's observer, however it was asked.
    if (m_tab->showForwards()) {
        // The change signal runs the constructor's handler, which calls reject() again with the
        // flag cleared; only that second call reaches QDialog::reject().
        m_tab->setShowForwards(false);
        return;
    }
    QDialog::reject();
}
