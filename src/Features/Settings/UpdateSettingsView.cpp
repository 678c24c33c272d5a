/*
 * Builds the whole update page once and from then on only shows, hides and relabels its parts. The
 * constructor creates the widgets for every state, connects five signals of UpdateService to
 * refresh and calls it once for the first state. refresh reads everything anew from the service,
 * so it does not matter which signal came or in what order. Either the card for an available
 * update is visible or the status row with the check button, not both. The one thing the page
 * remembers itself is whether install was pressed, which decides if the service's status text is
 * shown as a refusal.
 */
#include "Features/Settings/UpdateSettingsView.h"

#include "App/AppState.h"
#include "App/UpdateService.h"
#include "Features/Settings/SettingsSectionHeader.h"
#include "Views/BridgeColors.h"
#include "Platform/SymbolIcons.h"
#include "Views/BrandMark.h"
#include "Views/RoundedPanel.h"
#include "Views/ViewStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Made without a parent; the layout that takes the label gives it one. The size is in pixels, and
// bold means DemiBold here.
QLabel *textLabel(int pixelSize, bool bold = false)
{
    auto *label = new QLabel;
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (bold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    // Notes, texts and errors come from outside and are shown exactly as received.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A range from 0 to 0 puts QProgressBar into its busy state, which moves without showing a share
// done. As no text is drawn, the name is there for screen readers.
QProgressBar *busyIndicator(const QString &name)
{
    auto *busy = new QProgressBar;
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(26, 6);
    busy->setAccessibleName(name);
    return busy;
}

// The colour is captured and the palette ignored, so the symbol keeps its colour when the look
// changes. Marks that should follow the palette pass a function of it instead, as m_failedMark
// does.
QLabel *symbol(const QString &name, const QColor &colour, int size)
{
    auto *label = new QLabel;
    SymbolIcons::follow(label, name, size, [colour](const QPalette &) { return colour; });
    return label;
}

// The layout is installed on the owner, which becomes the parent of the widgets added to it.
// Hiding the owner therefore hides the row in one step, which is how refresh switches between
// states.
QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

UpdateSettingsView::UpdateSettingsView(AppState *appState, QWidget *parent)
    : QWidget(parent)
    , m_updater(appState ? appState->updater() : nullptr)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(16, 6, 16, 14);
    page->setSpacing(20);

    // Installierte Version
    {
        auto *box = new QVBoxLayout;
        box->setSpacing(10);
        box->addWidget(new SettingsSectionHeader(QStringLiteral("Installierte Version")));
        auto *line = new QWidget;
        QHBoxLayout *layout = row(line, 10);
        layout->addWidget(new BrandMark(30));
        auto *names = new QVBoxLayout;
        names->setSpacing(2);
        QLabel *product = textLabel(13, true);
        // textLabel gives DemiBold at most, so the product name takes its font and raises the
        // weight; the copy keeps the 13 pixels.
        QFont bold = product->font();
        bold.setWeight(QFont::Bold);
        product->setFont(bold);
        product->setText(QStringLiteral("QUORVANE"));
        names->addWidget(product);
        m_version = textLabel(11);
        m_version->setForegroundRole(QPalette::PlaceholderText);
        names->addWidget(m_version);
        layout->addLayout(names);
        layout->addStretch(1);
        box->addWidget(line);
        page->addLayout(box);
    }

    // Software-Update
    auto *box = new QVBoxLayout;
    box->setSpacing(10);
    box->addWidget(new SettingsSectionHeader(QStringLiteral("Software-Update")));

    auto *card = new RoundedPanel(
        10, [](const QPalette &) { return ViewStyle::withAlpha(BrandMark::indigo(), 0.08); },
        [](const QPalette &) { return ViewStyle::withAlpha(BrandMark::indigo(), 0.15); });
    // Kept as a plain QWidget, because refresh only needs to show or hide it.
    m_card = card;
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(10, 10, 10, 10);
    cardLayout->setSpacing(8);
    {
        auto *titleRow = new QWidget;
        QHBoxLayout *layout = row(titleRow, 6);
        layout->addWidget(symbol(QStringLiteral("arrow.down.circle.fill"), BrandMark::indigo(), 14));
        m_updateTitle = textLabel(12, true);
        m_updateTitle->setWordWrap(true);
        layout->addWidget(m_updateTitle, 1);
        cardLayout->addWidget(titleRow);
    }
    m_notes = textLabel(11);
    m_notes->setWordWrap(true);
    m_notes->setForegroundRole(QPalette::PlaceholderText);
    cardLayout->addWidget(m_notes);
    // This row and the install button take turns: refresh shows the row while an installation runs
    // and the button otherwise.
    m_installing = new QWidget;
    {
        QHBoxLayout *layout = row(m_installing, 8);
        layout->addWidget(busyIndicator(QStringLiteral("Installiere")));
        m_installingText = textLabel(11);
        m_installingText->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_installingText, 1);
    }
    cardLayout->addWidget(m_installing);
    m_install = new QPushButton(QStringLiteral("Jetzt installieren"));
    ViewStyle::makeProminent(m_install);
    auto *installRow = new QHBoxLayout;
    installRow->addWidget(m_install);
    installRow->addStretch(1);
    cardLayout->addLayout(installRow);
    m_installRefusal = textLabel(11);
    m_installRefusal->setWordWrap(true);
    m_installRefusal->setForegroundRole(QPalette::PlaceholderText);
    cardLayout->addWidget(m_installRefusal);
    box->addWidget(card);

    // Holds two widgets of which refresh shows one: m_checking during a check, m_done after it.
    // Both have stretch 1, and a hidden one takes no room, so the visible one gets the full width.
    m_statusRow = new QWidget;
    {
        QHBoxLayout *layout = row(m_statusRow, 8);
        m_checking = new QWidget;
        QHBoxLayout *checking = row(m_checking, 8);
        checking->addWidget(busyIndicator(QStringLiteral("Suche nach Updates")));
        m_checkingText = textLabel(11);
        m_checkingText->setText(QStringLiteral("Suche nach Updates …"));
        m_checkingText->setForegroundRole(QPalette::PlaceholderText);
        checking->addWidget(m_checkingText, 1);
        layout->addWidget(m_checking, 1);
        m_done = new QWidget;
        QHBoxLayout *done = row(m_done, 8);
        // The tick and the warning sit side by side in the same row; refresh shows the tick when
        // the service has no last error and the warning when it has one.
        m_doneMark = symbol(QStringLiteral("checkmark.circle.fill"), BridgeColors::green(), 13);
        m_doneMark->setObjectName(QStringLiteral("checkSucceeded"));
        done->addWidget(m_doneMark);
        m_failedMark = new QLabel;
        m_failedMark->setObjectName(QStringLiteral("checkFailed"));
        SymbolIcons::follow(m_failedMark, QStringLiteral("exclamationmark.triangle.fill"), 13, &BridgeColors::orangeText);
        done->addWidget(m_failedMark);
        m_statusText = textLabel(11);
        m_statusText->setWordWrap(true);
        m_statusText->setForegroundRole(QPalette::PlaceholderText);
        done->addWidget(m_statusText, 1);
        layout->addWidget(m_done, 1);
    }
    box->addWidget(m_statusRow);
    m_check = new QPushButton(QStringLiteral("Nach Updates suchen"));
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(m_check);
    checkRow->addStretch(1);
    box->addLayout(checkRow);

    m_error = textLabel(10);
    m_error->setWordWrap(true);
    // The label has no parent at this point, which does no harm, as the colour is worked out from
    // the page's palette and not from the label's.
    tintError();
    // At most two lines: a longer error is cut at the second.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * 2);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    box->addWidget(m_error);

    QLabel *footnote = ViewStyle::caption(QStringLiteral("Updates werden signiert geladen, nach %1 installiert und die "
                                                         "App startet automatisch neu.")
                                              .arg(QStringLiteral("~/.local/opt/quorvane")),
                                          10);
    box->addWidget(footnote);
    page->addLayout(box);
    page->addStretch(1);

    if (m_updater) {
        // The loop works because the five signals share one signature, so their member pointers
        // have the same type. A signal with other parameters would need a connect of its own.
        for (auto signal : {&UpdateService::availableChanged, &UpdateService::isCheckingChanged,
                            &UpdateService::isInstallingChanged, &UpdateService::statusTextChanged,
                            &UpdateService::lastErrorChanged})
            connect(m_updater, signal, this, &UpdateSettingsView::refresh);
        connect(m_install, &QPushButton::clicked, this, [this] {
            // Set before the call, so that a refresh set off by the service during the call
            // already counts the press. The refresh afterwards covers a call that emits no signal,
            // for example when the status text stays the same.
            m_installPressed = true;
            m_updater->installAvailableUpdate();
            refresh();
        });
        // The check belongs to the service: it runs on when the page goes away.
        connect(m_check, &QPushButton::clicked, m_updater, [updater = m_updater] { updater->check(false); });
    }
    // Until this call nothing is hidden, and the version and update labels are still empty.
    refresh();
}

// The colour depends on the palette, so it has to be worked out again when the look changes. It is
// read from the page because the label's own WindowText has been overwritten by the last call.
void UpdateSettingsView::tintError()
{
    QPalette palette = m_error->palette();
    palette.setColor(QPalette::WindowText, BridgeColors::orangeText(this->palette()));
    m_error->setPalette(palette);
}

void UpdateSettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // m_error starts as null and is created late in the constructor, so a palette change that
    // arrives earlier is passed over. tintError changes the label's palette and not the page's, so
    // it does not bring this event back here.
    if (event->type() == QEvent::PaletteChange && m_error)
        tintError();
}

// Can be called at any time and any number of times, since it derives each visible part from the
// service's current state.
void UpdateSettingsView::refresh()
{
    // True when the page was made without an AppState or updater, and also once the service has
    // been destroyed, as QPointer then turns null. The check button stays visible but disabled.
    if (!m_updater) {
        m_card->hide();
        m_statusRow->hide();
        m_check->setEnabled(false);
        m_error->hide();
        return;
    }
    const UpdateService::Environment &environment = m_updater->environment();
    // Version 1.4 with build 52 reads "Version 1.4 (Build 52)"; an empty version shows a question
    // mark in its place.
    m_version->setText(QStringLiteral("Version %1 (Build %2)")
                           .arg(environment.currentVersion.isEmpty() ? QStringLiteral("?") : environment.currentVersion)
                           .arg(environment.currentBuild));
    const std::optional<UpdateInfo> &available = m_updater->available();
    const bool checking = m_updater->isChecking();
    // These three lines make the card and the check controls exclude each other: a found update
    // hides the status row and the button for a new check.
    m_card->setVisible(available.has_value());
    m_statusRow->setVisible(!available);
    m_check->setVisible(!available);
    if (available) {
        m_updateTitle->setText(
            QStringLiteral("Version %1 (Build %2) ist verfügbar").arg(available->version).arg(available->build));
        m_notes->setText(available->notes);
        m_notes->setVisible(!available->notes.isEmpty());
        const bool installing = m_updater->isInstalling();
        m_installing->setVisible(installing);
        // Filled even while the row is hidden, so the text is ready when the row appears. Without
        // a status text from the service the general wording stands in.
        m_installingText->setText(m_updater->statusText().value_or(QStringLiteral("Installiere …")));
        m_install->setVisible(!installing);
        // The service installs only into the per-user prefix; elsewhere it says why in its status
        // line, which the card would otherwise show only during an install.
        const bool refused = m_installPressed && !installing && m_updater->statusText() &&
                             !m_updater->lastError();
        m_installRefusal->setText(refused ? *m_updater->statusText() : QString());
        m_installRefusal->setVisible(refused);
    } else {
        m_checking->setVisible(checking);
        m_done->setVisible(!checking);
        // After a background check that reached no feed the page cannot say the program is current.
        m_statusText->setText(m_updater->statusText().value_or(
            m_updater->feedUnreachable() ? QStringLiteral("Keine Update-Info erreichbar.")
                                         : QStringLiteral("QUORVANE ist auf dem aktuellen Stand.")));
        // Disabled during a check, so a second one cannot be started from here; the signal at the
        // end of the check enables it again.
        m_check->setEnabled(!checking);
    }
    const std::optional<QString> &error = m_updater->lastError();
    // The marks lie inside m_done, so setting them here has no visible effect while a check runs
    // or the card is shown.
    m_doneMark->setVisible(!error);
    m_failedMark->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // While a check runs the last error is still the one from before, so it stays hidden until the
    // check is over.
    m_error->setVisible(error && !available && !checking);
}
