/*
 * Builds a card of three switch rows and keeps them in step with the app state. A flip goes out
 * through a toggled handler, either to the login service or into a copy of the settings that is
 * written back. The change signals of both sources lead into refresh, which sets the switches with
 * their signals blocked, so reading a value never writes it. The constructor fills the rows before
 * it connects anything.
 */
#include "Features/Settings/GeneralQuickTogglesSection.h"

#include "Views/ToggleSwitch.h"

#include "App/AppState.h"
#include "App/HotkeyService.h"
#include "Platform/SymbolIcons.h"
#include "Services/LaunchAtLoginService.h"
#include "Views/RoundedPanel.h"
#include "Views/ViewStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

GeneralQuickTogglesSection::GeneralQuickTogglesSection(AppState *appState, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_launchAtLogin(new ToggleSwitch)
    , m_soundFeedback(new ToggleSwitch)
    , m_liveTranscription(new ToggleSwitch)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new RoundedPanel(12, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.035); });
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(0);

    // Returns the subtitle label, so that a caller whose text changes later can keep it. The
    // reference captures are good only inside the constructor, where every call is made.
    const auto addSwitch = [&](QCheckBox *toggle, const QString &title, const QString &subtitle,
                               const QString &symbol) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(10);
        auto *icon = new QLabel;
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        SymbolIcons::follow(icon, symbol, 12, [](const QPalette &) { return SymbolIcons::accent(); });
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *titleLabel = new QLabel(title);
        titleLabel->setFont(ViewStyle::sized(titleLabel->font(), 12, QFont::DemiBold));
        texts->addWidget(titleLabel);
        QLabel *subtitleLabel = ViewStyle::caption(subtitle, 10);
        texts->addWidget(subtitleLabel);
        // The stretch of 1 gives the texts all spare width and pushes the switch to the right
        // edge.
        row->addLayout(texts, 1);
        toggle->setAccessibleName(title);
        toggle->setToolTip(title);
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        // The labels and the switch were made without a parent; joining the card's layout makes
        // the card their owner.
        column->addLayout(row);
        return subtitleLabel;
    };

    // This subtitle starts empty and is kept in a member, because refresh fills it with the
    // service's helper text.
    m_launchAtLoginSubtitle =
        addSwitch(m_launchAtLogin, QStringLiteral("Bei Anmeldung starten"), {}, QStringLiteral("power"));
    column->addWidget(ViewStyle::divider());
    addSwitch(m_soundFeedback, QStringLiteral("Sound-Feedback"), QStringLiteral("Töne bei Start, Stopp und Fertig."),
              QStringLiteral("speaker.wave.2.fill"));
    column->addWidget(ViewStyle::divider());
    addSwitch(m_liveTranscription, QStringLiteral("Live-Mitschrift"),
              QStringLiteral("Text erscheint wortweise beim Sprechen. Nur lokal (%1), lokales Modell nötig.")
                  .arg(HotkeyService::label(WorkflowType::localTranscription)),
              QStringLiteral("waveform.badge.mic"));

    refresh();
    // Without an app state the rows are still there, but unconnected: a flip changes only the
    // switch itself.
    if (!appState)
        return;
    LaunchAtLoginService *login = appState->launchAtLogin();
    connect(login, &LaunchAtLoginService::isEnabledChanged, this, &GeneralQuickTogglesSection::refresh);
    connect(login, &LaunchAtLoginService::helperTextChanged, this, &GeneralQuickTogglesSection::refresh);
    connect(appState, &AppState::appSettingsChanged, this, &GeneralQuickTogglesSection::refresh);

    // The direct refresh does not rely on a change signal. If the user switches on and isEnabled()
    // still says false, refresh sets the switch off, and the blocked signals keep this handler
    // from running again.
    connect(m_launchAtLogin, &QCheckBox::toggled, this, [this](bool on) {
        if (m_appState)
            m_appState->launchAtLogin()->setEnabled(on);
        // What the service found, not what was asked: a refused entry flips the switch back.
        refresh();
    });
    // The pointer to member lets one handler serve any bool of AppSettings. It is captured by
    // value, since the connection outlives this lambda.
    const auto flagSwitch = [this](QCheckBox *toggle, bool AppSettings::*flag) {
        connect(toggle, &QCheckBox::toggled, this, [this, flag](bool on) {
            if (!m_appState)
                return;
            // Copied at the moment of the flip and written back whole, so the other settings keep
            // their current values.
            AppSettings settings = m_appState->appSettings();
            settings.*flag = on;
            m_appState->setAppSettings(settings);
        });
    };
    flagSwitch(m_soundFeedback, &AppSettings::soundFeedbackEnabled);
    flagSwitch(m_liveTranscription, &AppSettings::liveTranscriptionEnabled);
}

void GeneralQuickTogglesSection::refresh()
{
    if (!m_appState)
        return;
    const LaunchAtLoginService *login = m_appState->launchAtLogin();
    const AppSettings &settings = m_appState->appSettings();
    // The blockers hold until the function returns. Without them a flag that changed elsewhere
    // would fire toggled here and be stored a second time.
    const QSignalBlocker loginBlock(m_launchAtLogin);
    const QSignalBlocker soundBlock(m_soundFeedback);
    const QSignalBlocker liveBlock(m_liveTranscription);
    m_launchAtLogin->setChecked(login->isEnabled());
    m_launchAtLoginSubtitle->setText(login->helperText());
    m_soundFeedback->setChecked(settings.soundFeedbackEnabled);
    m_liveTranscription->setChecked(settings.liveTranscriptionEnabled);
}
