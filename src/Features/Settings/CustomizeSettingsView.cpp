/*
 * Builds the page section by section and keeps its controls in step with AppState and the shell. A
 * control writes by copying the current settings, changing one field and handing the copy back;
 * the change signals then lead into the refresh methods, which put the stored values into the
 * controls. That circle must not close on itself, so refreshing either blocks a control's signals
 * or relies on signals that only the user sets off. The build methods come first, since the
 * refresh methods expect the widgets to exist.
 */
#include "Features/Settings/CustomizeSettingsView.h"

#include "Views/ToggleSwitch.h"

#include "App/AppState.h"
#include "App/HotkeyService.h"
#include "App/QuorvaneShell.h"
#include "Features/Settings/GeneralQuickTogglesSection.h"
#include "Features/Settings/PushRelaySettingsSection.h"
#include "Features/Settings/SettingsSectionHeader.h"
#include "Features/Settings/StyleProfilesEditor.h"
#include "Platform/SymbolIcons.h"
#include "Speech/LocalTranscriptionModels.h"
#include "Services/TextBlanks.h"
#include "Terminal/CustomThemeStore.h"
#include "Terminal/TerminalTheme.h"
#include "Terminal/View/ThemeEditorView.h"
#include "Views/CrossFade.h"
#include "Views/FlowLayout.h"
#include "Views/RoundedPanel.h"
#include "Views/SegmentedControl.h"
#include "Views/StatusDot.h"
#include "Views/ViewStyle.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A small secondary label above or beside a control.
QLabel *smallLabel(const QString &text)
{
    // Wrapping is switched off because these labels name a control; in a narrow row a wrapped one
    // would break into several lines.
    QLabel *label = ViewStyle::caption(text, 11);
    label->setWordWrap(false);
    return label;
}

// A multi-line editor on a faint rounded card. Its placeholder shows while the text is exactly
// empty: a single blank already counts as text.
QWidget *instructionEditor(QPlainTextEdit *editor, int height, const QString &placeholder)
{
    QWidget *card = ViewStyle::roundedEditor(editor, 6, 0.03, 0.06);
    // The card has the fixed height, not the editor: longer text scrolls inside it and the page
    // keeps its length.
    card->setFixedHeight(height);
    editor->setFont(ViewStyle::sizedFont(11));
    editor->setPlaceholderText(placeholder);
    return card;
}

QString example(const QString &text)
{
    // Wraps a sample text for a placeholder: "Unternehmensberatung" becomes z.B.
    // "Unternehmensberatung".
    return QStringLiteral("z.B. \"%1\"").arg(text);
}

// One term as a capsule with its remove button.
QWidget *termChip(const QString &term, const std::function<void()> &remove)
{
    // Both colours are functions of the palette rather than fixed values, so the chip can follow a
    // change between light and dark.
    auto *chip = new RoundedPanel(
        11, [](const QPalette &palette) { return palette.color(QPalette::Button); },
        [](const QPalette &palette) { return ViewStyle::faint(palette, 0.04); });
    chip->setObjectName(QStringLiteral("termChip"));
    chip->setAccessibleName(term);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(3);
    auto *label = new QLabel(term);
    // The term is typed by the user. With QLabel's automatic detection a term such as "<b>x</b>"
    // would be drawn as markup and not as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ViewStyle::sizedFont(11));
    row->addWidget(label);
    const QString help = QStringLiteral("„%1“ entfernen").arg(term);
    QToolButton *button = ViewStyle::symbolButton(QStringLiteral("xmark"), help);
    button->setObjectName(QStringLiteral("removeTerm"));
    SymbolIcons::follow(
        button, QStringLiteral("xmark"), 8, [](const QPalette &palette) { return ViewStyle::faint(palette, 0.45); }, {},
        QStringLiteral("×"));
    button->setFixedSize(12, 12);
    // The chip is the connection's context, so the stored callback goes away with the chip.
    QObject::connect(button, &QToolButton::clicked, chip, remove);
    row->addWidget(button);
    // Fixed only after label and button are in the row, because the size hint is computed from
    // them; a longer term gives a wider chip.
    chip->setFixedSize(chip->sizeHint());
    return chip;
}

} // namespace

// Builds the sections in the order they appear, fills them once and only then listens for changes.
// Without an AppState the controls are still built, but their handlers return at once and the
// stored values are not filled in; without a shell the appearance section is missing altogether.
CustomizeSettingsView::CustomizeSettingsView(AppState *appState, QuorvaneShell *shell, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_shell(shell)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(20);

    addSection(page, QStringLiteral("Allgemein"))->addWidget(new GeneralQuickTogglesSection(appState));
    // buildAppearance uses the shell without checking it when it connects its signals, so this
    // test has to stay in front of it.
    if (shell)
        buildAppearance(addSection(page, QStringLiteral("Erscheinungsbild")));
    addSection(page, QStringLiteral("iPhone-Push"))->addWidget(new PushRelaySettingsSection);
    buildLocalModel(addSection(page, QStringLiteral("Sicherer Lokaler Modus")));
    buildHotkeys(addSection(page, QStringLiteral("Tastenkürzel")));
    // Created before its section because the heading row takes the editor's add button.
    auto *profiles = new StyleProfilesEditor(appState);
    addSection(page, QStringLiteral("Stil-Profile"), profiles->takeAddButton())->addWidget(profiles);
    buildRewriteOptions(page);
    buildTerms(addSection(page, QStringLiteral("Eigennamen")));
    page->addStretch(1);

    // Needs every build method above to have run: it writes to the hotkey, tone, emoji, prompt and
    // term widgets without checking them. refreshHotkeys works without an AppState too and then
    // shows the default key labels.
    refreshFromSettings();
    refreshLocalModel();
    refreshHotkeys();
    if (appState) {
        // All four settings signals lead to the same refresh, which reads everything again; it
        // therefore has to be cheap when little has changed, and it runs after each keystroke
        // stored from the editors below.
        connect(appState, &AppState::appSettingsChanged, this, &CustomizeSettingsView::refreshFromSettings);
        connect(appState, &AppState::textImprovementSettingsChanged, this,
                &CustomizeSettingsView::refreshFromSettings);
        connect(appState, &AppState::dampfAblassenSettingsChanged, this, &CustomizeSettingsView::refreshFromSettings);
        connect(appState, &AppState::emojiTextSettingsChanged, this, &CustomizeSettingsView::refreshFromSettings);
        connect(appState->hotkeyService(), &HotkeyService::availabilityChanged, this,
                &CustomizeSettingsView::refreshHotkeys);
        // The model section looks at the model folder: it follows the app settings (the mode, the
        // chosen model) and the download, not each keystroke in the prompt editors.
        connect(appState, &AppState::appSettingsChanged, this, &CustomizeSettingsView::refreshLocalModel);
        connect(appState, &AppState::localModelDownloadChanged, this,
                &CustomizeSettingsView::localModelDownloadChanged);
    }
}

// Adds a heading with an empty layout under it to the page and returns that layout for the caller
// to fill. A trailing widget goes to the right end of the heading's line, pushed there by the
// heading's stretch. The title is also recorded, so the list of titles has the order of the
// sections.
QVBoxLayout *CustomizeSettingsView::addSection(QVBoxLayout *page, const QString &title, QWidget *trailing)
{
    auto *section = new QVBoxLayout;
    section->setSpacing(10);
    auto *header = new SettingsSectionHeader(title);
    if (trailing) {
        auto *row = new QHBoxLayout;
        row->addWidget(header, 1);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
        section->addLayout(row);
    } else {
        section->addWidget(header);
    }
    page->addLayout(section);
    m_sectionTitles.append(title);
    return section;
}

void CustomizeSettingsView::buildAppearance(QVBoxLayout *section)
{
    // The picker and the theme editor's button share a line where the page is wide enough; in a
    // larger font the button goes onto the next line instead of being cut.
    auto *row = new QWidget;
    auto *flow = new FlowLayout(8, row);
    flow->setContentsMargins(0, 0, 0, 0);
    auto *picker = new QWidget;
    auto *pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    QLabel *label = ViewStyle::caption(QStringLiteral("Farbschema"), 12);
    label->setWordWrap(false);
    pickerRow->addWidget(label);
    m_themePicker = new QComboBox;
    m_themePicker->setObjectName(QStringLiteral("themePicker"));
    m_themePicker->setAccessibleName(QStringLiteral("Farbschema"));
    m_themePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pickerRow->addWidget(m_themePicker);
    flow->addWidget(picker);
    auto *customThemes = new QPushButton(QStringLiteral("Eigene Themes…"));
    customThemes->setObjectName(QStringLiteral("customThemes"));
    // In a dialog an auto-default button can take the Return that was pressed in one of the page's
    // line edits and open the theme editor.
    customThemes->setAutoDefault(false);
    flow->addWidget(customThemes);
    section->addWidget(row);

    refreshThemes();
    // activated fires only for a choice by the user, so refreshThemes can select an entry without
    // setting the theme again. The theme's id travels as item data; the visible name is only a
    // label.
    connect(m_themePicker, &QComboBox::activated, this, [this](int index) {
        if (m_shell && index >= 0)
            m_shell->setSelectedThemeID(m_themePicker->itemData(index).toString());
    });
    connect(customThemes, &QPushButton::clicked, this, [this] {
        if (m_shell)
            ThemeEditorView::present(m_shell->customThemes(), m_shell, window());
    });
    // The selection and the list of own themes can both change outside this picker, for instance
    // in the theme editor, so either signal rebuilds the list.
    connect(m_shell, &QuorvaneShell::selectedThemeIDChanged, this, &CustomizeSettingsView::refreshThemes);
    connect(m_shell->customThemes(), &CustomThemeStore::themesChanged, this, &CustomizeSettingsView::refreshThemes);
}

// Rebuilds the whole picker, built-in themes first and the user's own after them, and selects the
// shell's theme by its id.
void CustomizeSettingsView::refreshThemes()
{
    if (!m_themePicker || !m_shell)
        return;
    // Clearing and refilling moves the current index several times; listeners should not see those
    // steps.
    const QSignalBlocker block(m_themePicker);
    m_themePicker->clear();
    for (const QList<TerminalTheme> *themes : {&TerminalTheme::all(), &TerminalTheme::custom()}) {
        for (const TerminalTheme &theme : *themes)
            m_themePicker->addItem(theme.name, theme.id);
    }
    // If no theme has the selected id, findData gives -1 and the picker shows no selection rather
    // than a wrong one.
    m_themePicker->setCurrentIndex(m_themePicker->findData(m_shell->selectedThemeID()));
}

// Creates the widgets of the model section and their handlers; the texts, the visibility and the
// list of models come from refreshLocalModel. Three parts take turns there: the two status
// symbols, the progress block and the install row.
void CustomizeSettingsView::buildLocalModel(QVBoxLayout *section)
{
    m_secureMode = switchWithText(QStringLiteral("Sicherer Lokaler Modus"));
    m_secureMode->setObjectName(QStringLiteral("secureLocalMode"));
    section->addWidget(m_secureMode);
    // On fetches a missing model, as the popover's switch does; off only stores.
    connect(m_secureMode, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_appState)
            return;
        if (on) {
            m_appState->enableSecureLocalMode();
            return;
        }
        // Starts from the current settings, not from an empty AppSettings, so that the other
        // fields are handed back unchanged.
        AppSettings settings = m_appState->appSettings();
        settings.secureLocalModeEnabled = false;
        m_appState->setAppSettings(settings);
    });

    auto *status = new QHBoxLayout;
    status->setSpacing(6);
    // One symbol each for installed and missing; the tint follower of a symbol is set up once.
    m_modelIcon = new QLabel;
    SymbolIcons::follow(m_modelIcon, QStringLiteral("checkmark.circle.fill"), 12,
                        [](const QPalette &) { return StatusDot::green(); });
    status->addWidget(m_modelIcon, 0, Qt::AlignTop);
    m_modelMissingIcon = new QLabel;
    SymbolIcons::follow(m_modelMissingIcon, QStringLiteral("arrow.down.circle.fill"), 12,
                        [](const QPalette &) { return QColor(0x0a, 0x84, 0xff); });
    status->addWidget(m_modelMissingIcon, 0, Qt::AlignTop);
    m_modelStatus = ViewStyle::caption({}, 11);
    m_modelStatus->setObjectName(QStringLiteral("localModelStatus"));
    status->addWidget(m_modelStatus, 1);
    section->addLayout(status);

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    pickerRow->addWidget(smallLabel(QStringLiteral("Lokales Modell")));
    m_modelPicker = new QComboBox;
    m_modelPicker->setObjectName(QStringLiteral("localModelPicker"));
    m_modelPicker->setAccessibleName(QStringLiteral("Lokales Modell"));
    m_modelPicker->setFont(ViewStyle::sizedFont(11));
    // The names are long; the picker shrinks with the page rather than widening it.
    m_modelPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Together with the policy above, room for 12 characters is the least the picker asks for; the
    // stretch below lets it grow with the page.
    m_modelPicker->setMinimumContentsLength(12);
    pickerRow->addWidget(m_modelPicker, 1);
    section->addLayout(pickerRow);
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        if (!m_appState || index < 0)
            return;
        AppSettings settings = m_appState->appSettings();
        // Stores the model's id from the item data. The visible text also carries the install
        // state and would match no model.
        settings.selectedLocalTranscriptionModelName = m_modelPicker->itemData(index).toString();
        m_appState->setAppSettings(settings);
    });

    // Bar and text share one container, so they show and hide together, and its hidden state tells
    // localModelDownloadChanged whether a download is already on display.
    m_downloading = new QWidget;
    auto *downloading = new QVBoxLayout(m_downloading);
    downloading->setContentsMargins(0, 0, 0, 0);
    downloading->setSpacing(4);
    m_modelProgress = new QProgressBar;
    m_modelProgress->setObjectName(QStringLiteral("localModelProgress"));
    m_modelProgress->setRange(0, 1000);
    m_modelProgress->setTextVisible(false);
    m_modelProgress->setFixedHeight(6);
    downloading->addWidget(m_modelProgress);
    m_modelProgressText = ViewStyle::caption({}, 11);
    m_modelProgressText->setObjectName(QStringLiteral("localModelProgressText"));
    downloading->addWidget(m_modelProgressText);
    section->addWidget(m_downloading);

    m_installRow = new QWidget;
    auto *install = new QHBoxLayout(m_installRow);
    install->setContentsMargins(0, 0, 0, 0);
    install->setSpacing(10);
    m_installModel = new QPushButton;
    m_installModel->setObjectName(QStringLiteral("installModel"));
    m_installModel->setAutoDefault(false);
    m_installModel->setFont(ViewStyle::sizedFont(11));
    install->addWidget(m_installModel);
    m_modelPage = new QLabel;
    m_modelPage->setObjectName(QStringLiteral("modelPage"));
    m_modelPage->setFont(ViewStyle::sized(m_modelPage->font(), 11, QFont::Medium));
    m_modelPage->setTextFormat(Qt::RichText);
    // The link target "model" is only a token. linkActivated opens the page of whichever model is
    // selected at the time of the click, so the label need not change with the selection.
    m_modelPage->setText(QStringLiteral("<a href=\"model\" style=\"color: #0a84ff;\">Modellseite</a>"));
    m_modelPage->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    install->addWidget(m_modelPage);
    install->addStretch(1);
    section->addWidget(m_installRow);
    connect(m_installModel, &QPushButton::clicked, this, [this] {
        if (m_appState)
            m_appState->installSelectedLocalModel();
    });
    connect(m_modelPage, &QLabel::linkActivated, this, [this] {
        if (m_appState)
            QDesktopServices::openUrl(LocalTranscriptionModels::modelPageURL(m_appState->selectedLocalModelName()));
    });

    m_modelError = ViewStyle::caption({}, 11, StatusDot::red());
    m_modelError->setObjectName(QStringLiteral("localModelError"));
    m_modelError->setTextFormat(Qt::PlainText);
    section->addWidget(m_modelError);
}

// Brings the model section up to date: switch, status line, picker, progress and install button.
// Called at construction, when the app settings change and when a download starts or ends, since
// it looks at the model folder each time.
void CustomizeSettingsView::refreshLocalModel()
{
    if (!m_appState || !m_secureMode)
        return;
    {
        // Without the block, setChecked(true) would run the toggled handler and with it
        // enableSecureLocalMode, although the user touched nothing.
        const QSignalBlocker block(m_secureMode);
        m_secureMode->setChecked(m_appState->appSettings().secureLocalModeEnabled);
    }

    // One look at the model folder serves the status line, the button and the picker.
    const QString selected = m_appState->selectedLocalModelName();
    const QList<LocalTranscriptionModel> options = LocalTranscriptionModels::modelOptions();
    // Counts every installed model, while the flag below asks only about the selected one. With
    // two models installed and a third selected that is missing, the line speaks of the missing
    // one and the count is not shown.
    const auto installedCount = std::count_if(options.cbegin(), options.cend(),
                                              [](const LocalTranscriptionModel &model) { return model.isInstalled; });
    const bool installed = std::any_of(options.cbegin(), options.cend(), [&](const LocalTranscriptionModel &model) {
        return model.id == selected && model.isInstalled;
    });
    m_modelIcon->setVisible(installed);
    m_modelMissingIcon->setVisible(!installed);
    m_modelStatus->setText(installed
                               ? QStringLiteral("%1 lokales whisper.cpp-Modell installiert.").arg(installedCount)
                               : QStringLiteral("Das ausgewählte Modell wird beim Installieren lokal gespeichert."));

    const std::optional<double> progress = m_appState->localModelDownloadProgress();
    // While the list is open it is left alone: rebuilding would take the entries away under the
    // user's pointer. It is brought up to date by the next refresh that finds it closed.
    if (!m_modelPicker->view()->isVisible()) {
        const QSignalBlocker block(m_modelPicker);
        m_modelPicker->clear();
        for (const LocalTranscriptionModel &model : options) {
            m_modelPicker->addItem(LocalTranscriptionModel::displayName(model.id) + QStringLiteral(" · ") +
                                       (model.isInstalled ? QStringLiteral("Installiert")
                                                          : QStringLiteral("Nicht installiert")),
                                   model.id);
        }
        // Selected by id again, because clear() dropped the selection. An id that is not in the
        // list leaves the picker without one.
        m_modelPicker->setCurrentIndex(m_modelPicker->findData(selected));
    }
    // A value in progress means a download is running. The picker is locked for that time, so the
    // model cannot be changed here halfway through.
    m_modelPicker->setEnabled(!progress);

    m_downloading->setVisible(progress.has_value());
    // The install row and the progress block exclude each other: one shows exactly when the other
    // does not.
    m_installRow->setVisible(!progress);
    showDownloadProgress();
    m_installModel->setText(m_appState->localModelDownloadButtonTitle());
    // There is nothing to fetch once the selected model is installed; choosing one that is missing
    // enables the button again.
    m_installModel->setEnabled(!installed);
    const std::optional<QString> error = m_appState->localModelDownloadErrorText();
    m_modelError->setText(error.value_or(QString()));
    m_modelError->setVisible(error.has_value());
}

void CustomizeSettingsView::localModelDownloadChanged()
{
    // Progress reports come many times a second: they move the bar in place. A download that starts
    // or ends changes the whole section.
    if (m_appState && m_appState->localModelDownloadProgress() && m_downloading && !m_downloading->isHidden()) {
        // Taken only when the progress block is already on display. The first report still finds
        // it hidden and the last change finds no progress, so both go on to the full refresh.
        // isHidden() is asked rather than isVisible(), because the latter is also false while the
        // whole page is out of sight.
        showDownloadProgress();
        return;
    }
    refreshLocalModel();
}

// Moves the bar and its text and does nothing when no download runs, so refreshLocalModel can call
// it without asking first. A value in progress also proves that there is an AppState, which is why
// it is used unchecked below.
void CustomizeSettingsView::showDownloadProgress()
{
    const std::optional<double> progress = m_appState ? m_appState->localModelDownloadProgress() : std::nullopt;
    if (!progress)
        return;
    // The bar runs from 0 to 1000, finer than whole percent: a progress of 0.4567 becomes 456, the
    // fraction being cut off.
    m_modelProgress->setValue(int(*progress * 1000));
    m_modelProgressText->setText(
        m_appState->localModelDownloadStatusText().value_or(QStringLiteral("Modell wird geladen...")));
}

// Creates one row per workflow of the main menu, then the note and the mode switch. The labels
// stay empty here: refreshHotkeys fills in the keys and refreshFromSettings the names.
void CustomizeSettingsView::buildHotkeys(QVBoxLayout *section)
{
    // A grid, so the names line up after the widest key label.
    auto *rows = new QGridLayout;
    rows->setVerticalSpacing(6);
    rows->setHorizontalSpacing(8);
    rows->setColumnMinimumWidth(0, 124);
    // Column 2 holds nothing. It takes the spare width, so the names stay next to their keys on a
    // wide page.
    rows->setColumnStretch(2, 1);
    const QFont mono = ViewStyle::sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11);
    // The texts are filled in by refreshHotkeys.
    for (int line = 0; line < int(WorkflowTypes::mainMenuCases().size()); ++line) {
        auto *keyLabel = new QLabel;
        keyLabel->setTextFormat(Qt::PlainText);
        keyLabel->setFont(mono);
        keyLabel->setForegroundRole(QPalette::PlaceholderText);
        rows->addWidget(keyLabel, line, 0);
        auto *name = new QLabel;
        name->setTextFormat(Qt::PlainText);
        name->setFont(ViewStyle::sized(name->font(), 12, QFont::Medium));
        rows->addWidget(name, line, 1);
        // The position in this list is the position in mainMenuCases(); both refresh methods look
        // up the workflow by it. The key label comes first in the pair, the name second.
        m_hotkeyLabels.append(qMakePair(keyLabel, name));
    }
    section->addLayout(rows);
    // Where the desktop gives no global combinations (and which command to bind instead), and what
    // Escape does.
    m_hotkeyNote = ViewStyle::caption({}, 11);
    m_hotkeyNote->setObjectName(QStringLiteral("hotkeyNote"));
    m_hotkeyNote->setTextFormat(Qt::PlainText);
    m_hotkeyNote->setWordWrap(true);
    section->addWidget(m_hotkeyNote);

    auto *mode = new QVBoxLayout;
    mode->setSpacing(8);
    mode->addWidget(smallLabel(QStringLiteral("Modus")));
    // The order matters: index 0 is hold and 1 is toggle, both in the handler below and where
    // refreshFromSettings selects the segment.
    m_hotkeyMode = new SegmentedControl({QStringLiteral("Halten"), QStringLiteral("Drücken")});
    m_hotkeyMode->setObjectName(QStringLiteral("hotkeyMode"));
    m_hotkeyMode->setAccessibleName(QStringLiteral("Modus"));
    mode->addWidget(m_hotkeyMode, 0, Qt::AlignLeft);
    section->addLayout(mode);
    connect(m_hotkeyMode, &SegmentedControl::activated, this, [this](int index) {
        if (!m_appState)
            return;
        AppSettings settings = m_appState->appSettings();
        settings.hotkeyMode = index == 0 ? HotkeyMode::hold : HotkeyMode::toggle;
        m_appState->setAppSettings(settings);
    });
}

// Fills the key column and the note under it. Without an AppState the general label of each
// workflow stands in for the combination in use. The names beside the keys are not touched here.
void CustomizeSettingsView::refreshHotkeys()
{
    const HotkeyService *hotkeys = m_appState ? m_appState->hotkeyService() : nullptr;
    for (qsizetype i = 0; i < m_hotkeyLabels.size(); ++i) {
        const WorkflowType type = WorkflowTypes::mainMenuCases().at(i);
        const QString keys = hotkeys ? hotkeys->keysLabel(type) : HotkeyService::label(type);
        // A workflow without a combination still keeps its row and says that it can be reached
        // from the menu only.
        m_hotkeyLabels[i].first->setText(keys.isEmpty() ? QStringLiteral("nur Menü") : keys);
    }
    QString note;
    // The first case that fits wins: an error is shown with the way around it, then comes the
    // Wayland portal's limit on Escape, and otherwise the plain sentence about Escape. The added
    // text begins with a blank because it follows the error text directly.
    if (hotkeys && !hotkeys->errorText().isEmpty())
        note = hotkeys->errorText() +
               QStringLiteral(" Lege im Desktop eine Taste auf den Befehl „quorvane --dictate“ (Diktat) oder "
                              "„quorvane --dictate-rewrite“ (Diktat mit Quorvane+): der erste Aufruf startet ein "
                              "Diktat, der nächste beendet es und fügt den Text ein. Daneben starten die Knöpfe im "
                              "Popover und der Befehl „Diktat (Sprache → Terminal)“ im Hauptfenster ein Diktat.");
    else if (hotkeys && hotkeys->usesPortal())
        note = QStringLiteral("Unter Wayland beendet Escape eine laufende Aufnahme und fügt den Text ein, aber nur "
                              "in den Fenstern von Quorvane. Ohne Tastenkürzel des Desktops startet und beendet der "
                              "Befehl „quorvane --dictate“ (oder „quorvane --dictate-rewrite“) ein Diktat.");
    else
        note = QStringLiteral("Escape beendet eine laufende Aufnahme und fügt den Text ein.");
    m_hotkeyNote->setText(note);
    m_hotkeyNote->setVisible(!note.isEmpty());
}

// Adds three sections and therefore takes the page instead of one section's layout. Each block
// keeps its own "section" variable, so a widget cannot land in the section before it by mistake.
void CustomizeSettingsView::buildRewriteOptions(QVBoxLayout *page)
{
    {
        QVBoxLayout *section = addSection(page, QStringLiteral("Quorvane+"));
        section->addWidget(smallLabel(QStringLiteral("Schreibstil")));
        // The segments have to stand in the order of TextImprovementSettings::allTones(), since
        // only the index links a segment to its tone.
        m_tone = new SegmentedControl({QStringLiteral("Formell"), QStringLiteral("Neutral"), QStringLiteral("Locker")});
        m_tone->setObjectName(QStringLiteral("tone"));
        m_tone->setAccessibleName(QStringLiteral("Schreibstil"));
        section->addWidget(m_tone, 0, Qt::AlignLeft);
        connect(m_tone, &SegmentedControl::activated, this, [this](int index) {
            if (!m_appState)
                return;
            TextImprovementSettings settings = m_appState->textImprovementSettings();
            // An index outside the list falls back to the tone already set, so it changes nothing.
            settings.tone = TextImprovementSettings::allTones().value(index, settings.tone);
            m_appState->setTextImprovementSettings(settings);
        });

        section->addWidget(smallLabel(QStringLiteral("Eigene Anweisung")));
        m_rewritePrompt = new QPlainTextEdit;
        m_rewritePrompt->setObjectName(QStringLiteral("rewritePrompt"));
        m_rewritePrompt->setAccessibleName(QStringLiteral("Eigene Anweisung"));
        section->addWidget(
            instructionEditor(m_rewritePrompt, 64, example(QStringLiteral("Schreibe prägnant und ohne Füllwörter."))));
        // QPlainTextEdit has no signal for the user's edits alone: textChanged also fires for
        // setPlainText, which is why refreshFromSettings blocks it. Each keystroke is stored, and
        // the refresh that follows finds the same text and leaves the editor alone.
        connect(m_rewritePrompt, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_appState)
                return;
            TextImprovementSettings settings = m_appState->textImprovementSettings();
            settings.systemPrompt = m_rewritePrompt->toPlainText();
            m_appState->setTextImprovementSettings(settings);
        });

        section->addWidget(smallLabel(QStringLiteral("Kontext")));
        m_context = new QLineEdit;
        m_context->setObjectName(QStringLiteral("context"));
        m_context->setAccessibleName(QStringLiteral("Kontext"));
        m_context->setFont(ViewStyle::sizedFont(11));
        m_context->setPlaceholderText(example(QStringLiteral("E-Mails im Bereich Unternehmensberatung")));
        section->addWidget(m_context);
        // textEdited stays silent when refreshFromSettings calls setText, so this field needs no
        // signal blocker there.
        connect(m_context, &QLineEdit::textEdited, this, [this](const QString &text) {
            if (!m_appState)
                return;
            TextImprovementSettings settings = m_appState->textImprovementSettings();
            settings.context = text;
            m_appState->setTextImprovementSettings(settings);
        });
    }
    {
        QVBoxLayout *section = addSection(page, QStringLiteral("Quorvane $%&!"));
        section->addWidget(smallLabel(QStringLiteral("Eigene Anweisung")));
        m_ventPrompt = new QPlainTextEdit;
        m_ventPrompt->setObjectName(QStringLiteral("ventPrompt"));
        m_ventPrompt->setAccessibleName(QStringLiteral("Eigene Anweisung"));
        section->addWidget(instructionEditor(
            m_ventPrompt, 80, example(QStringLiteral("Formuliere den Text sachlich und freundlich um."))));
        // Follows the same path as the editor of the section above but writes to
        // DampfAblassenSettings, so the two instructions are stored apart although their labels
        // read the same.
        connect(m_ventPrompt, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_appState)
                return;
            DampfAblassenSettings settings = m_appState->dampfAblassenSettings();
            settings.systemPrompt = m_ventPrompt->toPlainText();
            m_appState->setDampfAblassenSettings(settings);
        });
    }
    {
        QVBoxLayout *section = addSection(page, QStringLiteral("Quorvane :)"));
        section->addWidget(smallLabel(QStringLiteral("Emoji-Dichte")));
        m_emojiDensity =
            new SegmentedControl({QStringLiteral("Wenig"), QStringLiteral("Mittel"), QStringLiteral("Viel")});
        m_emojiDensity->setObjectName(QStringLiteral("emojiDensity"));
        m_emojiDensity->setAccessibleName(QStringLiteral("Emoji-Dichte"));
        section->addWidget(m_emojiDensity, 0, Qt::AlignLeft);
        connect(m_emojiDensity, &SegmentedControl::activated, this, [this](int index) {
            if (!m_appState)
                return;
            EmojiTextSettings settings = m_appState->emojiTextSettings();
            settings.emojiDensity = EmojiTextSettings::allDensities().value(index, settings.emojiDensity);
            m_appState->setEmojiTextSettings(settings);
        });
    }
}

// Sets up the area for the chips and the input row below it. The area is empty at first;
// rebuildChips fills it and hides it when there are no terms.
void CustomizeSettingsView::buildTerms(QVBoxLayout *section)
{
    m_chipArea = new QWidget;
    m_chipArea->setObjectName(QStringLiteral("termChips"));
    m_chips = new FlowLayout(5, m_chipArea);
    section->addWidget(m_chipArea);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_newTerm = new QLineEdit;
    m_newTerm->setObjectName(QStringLiteral("newTerm"));
    m_newTerm->setAccessibleName(QStringLiteral("Neuer Begriff"));
    m_newTerm->setPlaceholderText(QStringLiteral("Neuer Begriff"));
    m_newTerm->setFont(ViewStyle::sizedFont(11));
    row->addWidget(m_newTerm, 1);
    m_addTerm = ViewStyle::symbolButton(QStringLiteral("plus.circle.fill"), QStringLiteral("Begriff hinzufügen"));
    m_addTerm->setObjectName(QStringLiteral("addTerm"));
    SymbolIcons::follow(
        m_addTerm, QStringLiteral("plus.circle.fill"), 16,
        [](const QPalette &) {
            QColor blue(0x0a, 0x84, 0xff);
            blue.setAlphaF(0.7f);
            return blue;
        },
        {}, QStringLiteral("+"));
    row->addWidget(m_addTerm);
    section->addLayout(row);

    // Only blank input disables the button. A term that is already in the list leaves it enabled,
    // and addTerm then does nothing.
    const auto updateAddButton = [this] { m_addTerm->setEnabled(!TextBlanks::trim(m_newTerm->text()).isEmpty()); };
    updateAddButton();
    // textChanged, so that the clear() in addTerm disables the button as well. The direct call
    // above covers the state before the first change.
    connect(m_newTerm, &QLineEdit::textChanged, this, updateAddButton);
    // Return does not ask whether the button is enabled, so addingTerm checks for blank input
    // itself.
    connect(m_newTerm, &QLineEdit::returnPressed, this, &CustomizeSettingsView::addTerm);
    connect(m_addTerm, &QToolButton::clicked, this, &CustomizeSettingsView::addTerm);
}

// Works out the new list without touching the page or the settings; no value means there is
// nothing to change. Order is kept and the new term goes last. Case counts: with "Kubernetes" in
// the list, "Kubernetes" gives no value, while "kubernetes" is added as a second term.
std::optional<QStringList> CustomizeSettingsView::addingTerm(const QStringList &terms, const QString &input)
{
    const QString term = TextBlanks::trim(input).toString();
    if (term.isEmpty() || terms.contains(term, Qt::CaseSensitive))
        return std::nullopt;
    QStringList result = terms;
    result.append(term);
    return result;
}

void CustomizeSettingsView::addTerm()
{
    if (!m_appState)
        return;
    TextImprovementSettings settings = m_appState->textImprovementSettings();
    const std::optional<QStringList> terms = addingTerm(settings.customTerms, m_newTerm->text());
    // A refused term stays in the field, so the user can correct it.
    if (!terms)
        return;
    settings.customTerms = *terms;
    // Begun before the settings change, because that change leads through refreshFromSettings to
    // rebuildChips; afterwards the old chips would no longer be there to fade from.
    CrossFade::begin(m_chipArea, termFadeMilliseconds, QEasingCurve::OutQuad);
    m_appState->setTextImprovementSettings(settings);
    m_newTerm->clear();
}

// Takes out every entry equal to the term, case included, and leaves the redrawing to the change
// signal, as addTerm does.
void CustomizeSettingsView::removeTerm(const QString &term)
{
    if (!m_appState)
        return;
    TextImprovementSettings settings = m_appState->textImprovementSettings();
    settings.customTerms.removeAll(term);
    CrossFade::begin(m_chipArea, termFadeMilliseconds, QEasingCurve::OutQuad);
    m_appState->setTextImprovementSettings(settings);
}

// Lists the chips in the order shown. This relies on rebuildChips putting nothing but widgets into
// the flow layout.
QList<QWidget *> CustomizeSettingsView::termChips() const
{
    QList<QWidget *> chips;
    for (int i = 0; i < m_chips->count(); ++i)
        chips.append(m_chips->itemAt(i)->widget());
    return chips;
}

// Reads what the labels show at the moment, keys first and name second, in the order of the main
// menu.
QList<QPair<QString, QString>> CustomizeSettingsView::hotkeyRows() const
{
    QList<QPair<QString, QString>> rows;
    for (const auto &[keys, name] : m_hotkeyLabels)
        rows.append(qMakePair(keys->text(), name->text()));
    return rows;
}

// Shows one chip per term. Its only caller, refreshFromSettings, has already made sure that there
// is an AppState.
void CustomizeSettingsView::rebuildChips()
{
    const QStringList &terms = m_appState->textImprovementSettings().customTerms;
    // Without terms the section is only its heading and the input row.
    m_chipArea->setVisible(!terms.isEmpty());
    // The settings change with each keystroke in the prompt editors, mostly with the same terms;
    // the chips are then kept. The count is compared too, so that a layout that does not match the
    // remembered list is built again.
    if (terms == m_shownTerms && m_chips->count() == terms.size())
        return;
    m_shownTerms = terms;
    ViewStyle::clearLayout(m_chips);
    // The callback holds its own copy of the term, since the loop's reference does not outlive
    // this method and the click comes later.
    for (const QString &term : terms)
        m_chips->addWidget(termChip(term, [this, term] { removeTerm(term); }));
}

// Copies the stored settings into the controls. It runs for each of the four settings signals,
// including those set off by this page's own handlers, so writing a value must not start another
// change.
void CustomizeSettingsView::refreshFromSettings()
{
    if (!m_appState)
        return;
    const AppSettings &app = m_appState->appSettings();
    const TextImprovementSettings &rewrite = m_appState->textImprovementSettings();

    for (qsizetype i = 0; i < m_hotkeyLabels.size(); ++i)
        m_hotkeyLabels[i].second->setText(m_appState->displayName(WorkflowTypes::mainMenuCases().at(i)));
    m_hotkeyMode->setCurrentIndex(app.hotkeyMode == HotkeyMode::hold ? 0 : 1);
    // A tone missing from the list gives the index -1, which is passed on to the control as it is.
    m_tone->setCurrentIndex(int(TextImprovementSettings::allTones().indexOf(rewrite.tone)));
    m_emojiDensity->setCurrentIndex(
        int(EmojiTextSettings::allDensities().indexOf(m_appState->emojiTextSettings().emojiDensity)));

    // A field is written only when its text differs, so the one being typed in keeps its cursor.
    if (m_rewritePrompt->toPlainText() != rewrite.systemPrompt) {
        // setPlainText fires textChanged, whose handler would store the same text once more and
        // bring the refresh round again.
        const QSignalBlocker block(m_rewritePrompt);
        m_rewritePrompt->setPlainText(rewrite.systemPrompt);
    }
    if (m_context->text() != rewrite.context)
        m_context->setText(rewrite.context);
    const QString &vent = m_appState->dampfAblassenSettings().systemPrompt;
    if (m_ventPrompt->toPlainText() != vent) {
        const QSignalBlocker block(m_ventPrompt);
        m_ventPrompt->setPlainText(vent);
    }
    // Comes last and returns early when the terms are unchanged, so typing in the editors above
    // does not rebuild the chips.
    rebuildChips();
}
