/*
 * Draws the prompt profiles as a column of rows and turns clicks and typing into writes of the
 * whole AppSettings value. A change copies the settings from AppState, alters the copy and hands
 * it back; appSettingsChanged then leads to settingsChanged, which either rebuilds the rows or
 * just renames their labels. The choice between the two rests on structureKey, compared with the
 * key kept at the last rebuild. Opening or closing an editor touches nothing in AppState, so
 * toggleEditor rebuilds by itself. Where both change, m_editingProfileID has to be set before the
 * write, because the rebuild that the write sets off reads it.
 */
#include "Features/Settings/StyleProfilesEditor.h"

#include "App/AppState.h"
#include "Platform/SymbolIcons.h"
#include "Services/JsonCoding.h"
#include "Views/RoundedPanel.h"
#include "Views/StatusDot.h"
#include "Views/ToggleSwitch.h"
#include "Views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// The button has no parent yet; the layout it is added to gives it one. The colour goes into the
// ButtonText role of the button's own palette, so it stays as given when the window's palette
// changes.
QToolButton *textButton(const QString &text, const QColor &colour, int pixelSize)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setText(text);
    button->setFont(ViewStyle::sized(button->font(), pixelSize));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
    return button;
}

} // namespace

StyleProfilesEditor::StyleProfilesEditor(AppState *appState, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The heading is the section's: the editor brings only the button, at the right of a row of its
    // own until the section takes it into its heading row.
    m_addRow = new QHBoxLayout;
    m_addRow->addStretch(1);
    m_add = ViewStyle::symbolButton(QStringLiteral("plus.circle.fill"), QStringLiteral("Profil hinzufügen"));
    m_add->setObjectName(QStringLiteral("addProfile"));
    SymbolIcons::follow(m_add, QStringLiteral("plus.circle.fill"), 13,
                        [](const QPalette &) { return SymbolIcons::accent(); }, {}, QStringLiteral("+"));
    connect(m_add, &QToolButton::clicked, this, &StyleProfilesEditor::addProfile);
    m_addRow->addWidget(m_add);
    layout->addLayout(m_addRow);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(6);
    layout->addLayout(m_rows);

    // Needs m_rows, so it comes after the layouts. Without an AppState it leaves the list empty,
    // and no signal is connected.
    rebuild();
    if (appState)
        connect(appState, &AppState::appSettingsChanged, this, &StyleProfilesEditor::settingsChanged);
}

// The button stays a child of the editor until the caller puts it into a layout of its own, and
// its click still reaches addProfile. A second call finds no row left and just returns the button.
QToolButton *StyleProfilesEditor::takeAddButton()
{
    if (m_addRow) {
        m_addRow->removeWidget(m_add);
        // removeItem only takes the row out of the layout and does not free it, hence the delete
        // that follows. Clearing the pointer is what makes a repeated call harmless.
        layout()->removeItem(m_addRow);
        delete m_addRow;
        m_addRow = nullptr;
    }
    return m_add;
}

void StyleProfilesEditor::addProfile()
{
    if (!m_appState)
        return;
    AppSettings settings = m_appState->appSettings();
    PromptProfile profile;
    profile.id = JsonCoding::uuidText(QUuid::createUuid());
    profile.name = QStringLiteral("Neues Profil");
    profile.icon = QStringLiteral("sparkles");
    settings.promptProfiles.append(profile);
    // Set ahead of the write: the signal from setAppSettings rebuilds the rows, and the new row
    // must find its id here to come up with its editor open. The id is fresh, so the settings
    // differ and the signal does come.
    m_editingProfileID = profile.id;
    m_appState->setAppSettings(settings);
}

// The id is stored without a look at the list. If it names no profile, no row is marked and
// AppSettings::activeProfile falls back to the first one.
void StyleProfilesEditor::selectProfile(const QString &id)
{
    if (!m_appState)
        return;
    AppSettings settings = m_appState->appSettings();
    settings.selectedProfileID = id;
    m_appState->setAppSettings(settings);
}

// One optional id holds the state, so opening one profile closes another: with "a" open, toggling
// "b" leaves "b" open, and toggling "b" again closes it.
void StyleProfilesEditor::toggleEditor(const QString &id)
{
    if (m_editingProfileID == id)
        m_editingProfileID.reset();
    else
        m_editingProfileID = id;
    rebuild();
}

// With profiles a, b, c and b chosen, deleting b leaves a, c and chooses a; deleting c instead
// leaves the choice on b. The open editor closes in either case, whichever profile it belonged to.
void StyleProfilesEditor::deleteProfile(const QString &id)
{
    if (!m_appState)
        return;
    AppSettings settings = m_appState->appSettings();
    settings.promptProfiles.removeIf([&](const PromptProfile &profile) { return profile.id == id; });
    // The new choice goes with the removal: one write, and no listener sees a choice of a profile
    // that is gone.
    if (settings.selectedProfileID == id) {
        settings.selectedProfileID =
            settings.promptProfiles.isEmpty() ? QStringLiteral("nachricht") : settings.promptProfiles.first().id;
    }
    m_editingProfileID.reset();
    // Compared before the write, since afterwards AppState would hold the same value and the two
    // would look equal even after a real removal.
    const bool unchanged = settings == m_appState->appSettings();
    m_appState->setAppSettings(settings);
    // AppState reports only a change; an id that names no profile still closes the open editor.
    if (unchanged)
        settingsChanged();
}

void StyleProfilesEditor::editProfile(qsizetype position, const QString &id,
                                      const std::function<void(PromptProfile &)> &edit)
{
    if (!m_appState)
        return;
    AppSettings settings = m_appState->appSettings();
    // The bounds are tested before the id, so the index is valid when it is used. For a row built
    // for c at position 2 of a, b, c, removing a leaves two profiles; position 2 is then out of
    // range and the late keystroke is ignored.
    if (position < 0 || position >= settings.promptProfiles.size() || settings.promptProfiles[position].id != id)
        return;
    edit(settings.promptProfiles[position]);
    m_appState->setAppSettings(settings);
}

// Sums up what the rows are built from, apart from name, prompt and the smart flag, which can
// change without new rows. Control characters separate the pieces, as they are unlikely in an id
// or icon name. Profiles a and b with b chosen and no editor open give a with its icon, b with its
// icon, then b, then an empty part. Anything new that alters a row's make-up belongs in here, or
// the row will not be rebuilt for it.
QString StyleProfilesEditor::structureKey() const
{
    if (!m_appState)
        return {};
    const AppSettings &settings = m_appState->appSettings();
    QStringList parts;
    for (const PromptProfile &profile : settings.promptProfiles)
        parts.append(profile.id + u'\x1f' + profile.icon);
    parts.append(settings.selectedProfileID);
    parts.append(m_editingProfileID.value_or(QString()));
    return parts.join(u'\x1e');
}

void StyleProfilesEditor::settingsChanged()
{
    if (!m_appState)
        return;
    if (structureKey() != m_builtStructure) {
        rebuild();
        return;
    }
    // An equal key means the same ids in the same order, so label i still belongs to profile i.
    // The fields of an open editor are left alone here.
    const QList<PromptProfile> &profiles = m_appState->appSettings().promptProfiles;
    for (qsizetype i = 0; i < m_nameLabels.size() && i < profiles.size(); ++i)
        m_nameLabels[i]->setText(profiles[i].name);
}

void StyleProfilesEditor::rebuild()
{
    ViewStyle::clearLayout(m_rows);
    // The labels belong to the rows just cleared, so the pointers must go with them; profileRow
    // fills the list again in row order.
    m_nameLabels.clear();
    m_builtStructure = structureKey();
    if (!m_appState)
        return;
    const qsizetype count = m_appState->appSettings().promptProfiles.size();
    for (qsizetype i = 0; i < count; ++i)
        m_rows->addWidget(profileRow(i));
}

// Needs a live AppState and a position inside the list; rebuild sees to both. It also appends the
// row's name label to m_nameLabels, so rows have to be made in list order.
QWidget *StyleProfilesEditor::profileRow(qsizetype position)
{
    const AppSettings &settings = m_appState->appSettings();
    const PromptProfile profile = settings.promptProfiles.at(position);
    const bool selected = profile.id == settings.selectedProfileID;
    // The first profile with the id: a list that holds an id twice edits and shows the first one.
    const qsizetype bound = std::max<qsizetype>(
        0, std::find_if(settings.promptProfiles.cbegin(), settings.promptProfiles.cend(),
                        [&](const PromptProfile &each) { return each.id == profile.id; }) -
               settings.promptProfiles.cbegin());
    // The handlers capture this copy, since they run long after the settings reference and the
    // local profile are gone.
    const QString id = profile.id;

    // The chosen state is captured as it is now. That is enough because the chosen id is part of
    // structureKey, so another choice builds new rows. The second colour has alpha 64 of 255,
    // about a quarter, for the chosen profile and 0, fully transparent, for the others.
    auto *row = new RoundedPanel(
        10,
        [selected](const QPalette &palette) {
            return ViewStyle::faint(palette, selected ? 0.05 : 0.03);
        },
        [selected](const QPalette &) { return QColor(SymbolIcons::accent().red(), SymbolIcons::accent().green(), SymbolIcons::accent().blue(), selected ? 64 : 0); });
    row->setObjectName(QStringLiteral("profileRow"));
    row->setProperty("profileID", id);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *icon = new QLabel;
    icon->setFixedWidth(16);
    icon->setAlignment(Qt::AlignCenter);
    if (selected)
        SymbolIcons::follow(icon, profile.icon, 11, [](const QPalette &) { return SymbolIcons::accent(); });
    else
        SymbolIcons::follow(icon, profile.icon, 11, &SymbolIcons::secondary);
    header->addWidget(icon);
    auto *name = new QLabel(profile.name);
    name->setObjectName(QStringLiteral("profileName"));
    // The name is typed by the user; as automatic text, a name with tags in it would be drawn as
    // rich text.
    name->setTextFormat(Qt::PlainText);
    name->setFont(ViewStyle::sized(name->font(), 12, QFont::Medium));
    header->addWidget(name, 1);
    m_nameLabels.append(name);
    if (selected) {
        auto *badge = new QLabel(QStringLiteral("aktiv"));
        badge->setObjectName(QStringLiteral("activeBadge"));
        badge->setFont(ViewStyle::sized(badge->font(), 9, QFont::DemiBold));
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 0.12); border-radius: 6px;"
                                            " padding: 1px 5px; }")
                                 .arg(SymbolIcons::accent().name())
                                 .arg(SymbolIcons::accent().red())
                                 .arg(SymbolIcons::accent().green())
                                 .arg(SymbolIcons::accent().blue()));
        header->addWidget(badge);
    } else {
        QToolButton *choose = textButton(QStringLiteral("Wählen"), SymbolIcons::accent(), 10);
        choose->setObjectName(QStringLiteral("chooseProfile"));
        connect(choose, &QToolButton::clicked, this, [this, id] { selectProfile(id); });
        header->addWidget(choose);
    }
    // An empty optional equals no string, not even an empty id, so with no editor open this is
    // false for each row.
    const bool editing = m_editingProfileID == id;
    const QString editHelp = editing ? QStringLiteral("Bearbeiten schließen") : QStringLiteral("Bearbeiten");
    QToolButton *edit = ViewStyle::symbolButton(editing ? QStringLiteral("chevron.up") : QStringLiteral("pencil"),
                                                editHelp);
    edit->setObjectName(QStringLiteral("editProfile"));
    SymbolIcons::follow(edit, editing ? QStringLiteral("chevron.up") : QStringLiteral("pencil"), 11,
                        &SymbolIcons::secondary, {}, editing ? QStringLiteral("▲") : QStringLiteral("✎"));
    connect(edit, &QToolButton::clicked, this, [this, id] { toggleEditor(id); });
    header->addWidget(edit);
    column->addLayout(header);

    if (!editing)
        return row;

    auto *nameField = new QLineEdit(profile.name);
    nameField->setObjectName(QStringLiteral("profileNameField"));
    nameField->setPlaceholderText(QStringLiteral("Name"));
    nameField->setAccessibleName(QStringLiteral("Name"));
    nameField->setFont(ViewStyle::sizedFont(11));
    // textEdited fires for the user's typing only, not for a setText from code. The write returns
    // through settingsChanged, which renames the label and leaves this field in place.
    connect(nameField, &QLineEdit::textEdited, this, [this, bound, id](const QString &text) {
        editProfile(bound, id, [&](PromptProfile &p) { p.name = text; });
    });
    column->addWidget(nameField);

    auto *prompt = new QPlainTextEdit(profile.prompt);
    prompt->setObjectName(QStringLiteral("profilePromptField"));
    prompt->setAccessibleName(QStringLiteral("Prompt"));
    prompt->setFont(ViewStyle::sizedFont(11));
    // Connected after the constructor has filled in the text, so showing the stored prompt writes
    // nothing back. The editor is the sender, so the captured pointer is valid whenever the
    // handler runs.
    connect(prompt, &QPlainTextEdit::textChanged, this, [this, bound, id, prompt] {
        const QString text = prompt->toPlainText();
        editProfile(bound, id, [&](PromptProfile &p) { p.prompt = text; });
    });
    QWidget *promptCard = ViewStyle::roundedEditor(prompt, 6, 0.0, 0.1);
    promptCard->setFixedHeight(80);
    column->addWidget(promptCard);

    auto *smart = switchWithText(QStringLiteral("Stärkeres Modell (GPT-4o) – besser für Aufgaben, etwas teurer"));
    smart->setObjectName(QStringLiteral("profileSmartSwitch"));
    // Set before toggled is connected; the other way round, opening the editor for a smart profile
    // would already trigger a write.
    smart->setChecked(profile.smart);
    connect(smart, &QCheckBox::toggled, this,
            [this, bound, id](bool on) { editProfile(bound, id, [&](PromptProfile &p) { p.smart = on; }); });
    column->addWidget(smart);

    // With a single profile left there is no delete button. The count is part of what structureKey
    // covers, so adding a second profile rebuilds the open row with the button.
    if (settings.promptProfiles.size() >= 2) {
        QToolButton *remove = textButton(QStringLiteral("Profil löschen"), StatusDot::red(), 11);
        remove->setObjectName(QStringLiteral("deleteProfile"));
        connect(remove, &QToolButton::clicked, this, [this, id] { deleteProfile(id); });
        column->addWidget(remove, 0, Qt::AlignLeft);
    }
    return row;
}
