#include "App/AppState.h"

#include "App/SettingsContainer.h"
#include "Speech/LocalTranscriptionModels.h"
#include "App/UpdateService.h"
#include "Services/AppSupportPaths.h"
#include "Services/LaunchAtLoginService.h"
#include "Speech/LocalModelInstaller.h"
#include "Services/PushRelayClient.h"
#include "Services/StoreFile.h"
#include "Services/TextBlanks.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A free name beside settings.json for a copy that could not be read.
QString setAsidePath(const QString &path)
{
    QString candidate = path + QStringLiteral(".bad");
    for (int n = 2; QFile::exists(candidate) && n < 1000; ++n)
        candidate = path + QStringLiteral(".bad.%1").arg(n);
    return QFile::exists(candidate) ? QString() : candidate;
}

} // namespace

AppState::AppState(QObject *parent)
    : QObject(parent)
    , m_apiKey(new StoredAPIKey(this))
    , m_launchAtLogin(new LaunchAtLoginService(this))
    , m_hotkeyService(new HotkeyService(this))
    , m_history(new HistoryStore(HistoryStore::defaultPath(), this))
    , m_usage(new UsageTracker(UsageTracker::defaultPath(), &QDateTime::currentDateTime, this))
    , m_updater(new UpdateService(this))
    , m_settingsPath(settingsPath())
    , m_settingsFile(m_settingsPath)
    , m_dictation(std::make_unique<DictationController>(*this))
{
    // A folder that cannot be created shows up later as a failed write, which is reported then.
    AppSupportPaths::ensureAppSupportDirectoryExists();
    // The user-defaults file is the other settings file: owner only, and no secret left in it.
    AppSupportPaths::restrictPreferencesFile();
    PushRelayClient::moveLegacySecret();
    m_apiKey->load();
    LocalModelInstaller::emptyDownloadsFolder();
    loadSettings();
    autoSelectFastLocalModelIfNeeded();
    prewarmLocalTranscriptionIfNeeded();
}

AppState::~AppState()
{
    // Before the settings it reads and the history it writes.
    m_dictation.reset();
}

QString AppState::settingsPath()
{
    return AppSupportPaths::file(QStringLiteral("settings.json"));
}

void AppState::loadSettings()
{
    // The same read as every other store's, which first removes the copies that a cut-off save
    // left beside the file.
    const std::optional<QByteArray> bytes = m_settingsFile.read();
    if (!bytes && m_settingsFile.isWritable())
        return;
    if (!bytes) {
        m_setAsideBeforeWrite = true;
        m_resetSettings = {QStringLiteral("Alle Einstellungen")};
    } else {
        // Member by member: one damaged value costs that value, not the whole file.
        const SettingsContainer::Recovery recovery = SettingsContainer::recover(*bytes);
        if (recovery.damaged) {
            m_setAsideBeforeWrite = true;
            m_damagedBytes = *bytes;
            m_resetSettings = recovery.reset;
            if (recovery.cutOff)
                m_resetSettings.append(QStringLiteral("alles, was in der Datei nach der beschädigten Stelle stand"));
        }
        const SettingsContainer &container = recovery.container;
        m_transcriptionSettings = container.transcription;
        m_textImprovementSettings = container.textImprovement;
        if (container.app)
            m_appSettings = *container.app;
        if (container.dampfAblassen)
            m_dampfAblassenSettings = *container.dampfAblassen;
        if (container.emojiText)
            m_emojiTextSettings = *container.emojiText;
    }
    // The damage is named once: the damaged file goes aside now and what was read of it takes its
    // place, so the next start finds a whole file.
    if (m_setAsideBeforeWrite)
        saveSettings();
}

bool AppState::setDamagedSettingsAside()
{
    const QString aside = setAsidePath(m_settingsPath);
    if (aside.isEmpty())
        return false;
    if (m_damagedBytes) {
        // A copy of what was read: the file itself stays in place until its replacement is whole.
        if (StoreFile::writeWhole(aside, *m_damagedBytes) != 0)
            return false;
    } else if (QFile::exists(m_settingsPath)) {
        // Unreadable: it cannot be copied, only renamed.
        if (!QFile::rename(m_settingsPath, aside))
            return false;
        m_settingsFile = StoreFile(m_settingsPath);
    }
    m_settingsAside = aside;
    m_damagedBytes.reset();
    return true;
}

QString AppState::settingsSetAsideName() const
{
    return QFileInfo(m_settingsAside).fileName();
}

void AppState::saveSettings()
{
    const SettingsContainer container{m_appSettings, m_transcriptionSettings, m_textImprovementSettings,
                                      m_dampfAblassenSettings, m_emojiTextSettings};
    const std::optional<QByteArray> bytes = container.encode();
    if (!bytes)
        return;
    if (m_setAsideBeforeWrite) {
        // Without a safe copy the damaged file stays as it is and this run keeps its settings in
        // memory only; the next change tries again.
        if (!setDamagedSettingsAside())
            return;
        m_setAsideBeforeWrite = false;
    }
    m_settingsFile.writeLater(*bytes);
}

void AppState::setPage(PopoverPage page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void AppState::setSettingsInitialTab(std::optional<int> tab)
{
    if (m_settingsInitialTab == tab)
        return;
    m_settingsInitialTab = tab;
    emit settingsInitialTabChanged();
}

void AppState::setPopoverShown(bool shown)
{
    if (m_isPopoverShown == shown)
        return;
    m_isPopoverShown = shown;
    emit popoverShownChanged();
}

void AppState::setMenuBarStatus(const MenuBarStatus &status)
{
    if (m_menuBarStatus == status)
        return;
    m_menuBarStatus = status;
    if (onMenuBarStatusChange)
        onMenuBarStatusChange(status);
    emit menuBarStatusChanged();
}

void AppState::setAppSettings(const AppSettings &settings)
{
    const bool changed = m_appSettings != settings;
    // Only a change of what dictation runs on calls for a model; most writes are about other things.
    const bool modelChoiceChanged =
        m_appSettings.secureLocalModeEnabled != settings.secureLocalModeEnabled ||
        m_appSettings.selectedLocalTranscriptionModelName != settings.selectedLocalTranscriptionModelName;
    m_appSettings = settings;
    saveSettings();
    if (modelChoiceChanged)
        prewarmLocalTranscriptionIfNeeded();
    if (changed)
        emit appSettingsChanged();
}

void AppState::setTranscriptionSettings(const TranscriptionSettings &settings)
{
    const bool changed = m_transcriptionSettings != settings;
    m_transcriptionSettings = settings;
    saveSettings();
    if (changed)
        emit transcriptionSettingsChanged();
}

void AppState::setTextImprovementSettings(const TextImprovementSettings &settings)
{
    const bool changed = m_textImprovementSettings != settings;
    m_textImprovementSettings = settings;
    saveSettings();
    if (changed)
        emit textImprovementSettingsChanged();
}

void AppState::setDampfAblassenSettings(const DampfAblassenSettings &settings)
{
    const bool changed = m_dampfAblassenSettings != settings;
    m_dampfAblassenSettings = settings;
    saveSettings();
    if (changed)
        emit dampfAblassenSettingsChanged();
}

void AppState::setEmojiTextSettings(const EmojiTextSettings &settings)
{
    const bool changed = m_emojiTextSettings != settings;
    m_emojiTextSettings = settings;
    saveSettings();
    if (changed)
        emit emojiTextSettingsChanged();
}

void AppState::prepareForPopoverPresentation()
{
    m_dictation->notePopoverPasteTarget();
    if (const Workflow *active = m_dictation->activeWorkflow(); active && !active->phase().isIdle()) {
        setPage(PopoverPage::workflow);
        return;
    }
    if (!m_appSettings.hasSeenOnboarding && !isDictationAvailable()) {
        setPage(PopoverPage::onboarding);
        markOnboardingSeen();
        return;
    }
    if (m_page == PopoverPage::workflow || m_page == PopoverPage::onboarding)
        setPage(PopoverPage::main);
}

bool AppState::isDictationAvailable() const
{
    return !m_apiKey->isAbsent() || hasInstalledLocalModel();
}

void AppState::markOnboardingSeen()
{
    if (m_appSettings.hasSeenOnboarding)
        return;
    AppSettings settings = m_appSettings;
    settings.hasSeenOnboarding = true;
    setAppSettings(settings);
}

QString AppState::workflowSubtitle(WorkflowType type) const
{
    const bool local = m_appSettings.secureLocalModeEnabled;
    switch (type) {
    case WorkflowType::textImprover:
        return local ? QStringLiteral("Im lokalen Modus pausiert.") : QStringLiteral("Geschrieben sprechen.");
    case WorkflowType::dampfAblassen:
        return local ? QStringLiteral("Im lokalen Modus pausiert.") : QStringLiteral("Frust rein. Entspannt raus.");
    case WorkflowType::emojiText:
        return local ? QStringLiteral("Im lokalen Modus pausiert.") : QStringLiteral("Text rein. Emojis dazu.");
    case WorkflowType::localTranscription:
        return QStringLiteral("Nur lokal. Kein Server.");
    case WorkflowType::transcription:
        if (!local)
            return QStringLiteral("Online: Whisper über OpenAI.");
        return isSelectedLocalModelInstalled()
                   ? QStringLiteral("Lokal: ") + LocalTranscriptionModel::displayName(selectedLocalModelName()) +
                         QLatin1Char('.')
                   : QStringLiteral("Lokales Whisper-Modell fehlt.");
    }
    return {};
}

QString AppState::displayName(WorkflowType type) const
{
    QString custom;
    switch (type) {
    case WorkflowType::textImprover:
        custom = TextBlanks::trim(m_textImprovementSettings.customName).toString();
        break;
    case WorkflowType::dampfAblassen:
        custom = TextBlanks::trim(m_dampfAblassenSettings.customName).toString();
        break;
    case WorkflowType::emojiText:
        custom = TextBlanks::trim(m_emojiTextSettings.customName).toString();
        break;
    case WorkflowType::transcription:
    case WorkflowType::localTranscription:
        break;
    }
    return custom.isEmpty() ? WorkflowTypes::defaultName(type) : custom;
}
