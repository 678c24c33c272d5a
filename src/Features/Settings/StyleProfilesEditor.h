#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
struct PromptProfile;

// The style profiles of the rewrite workflow: the list with the chosen one marked, choosing,
// adding, editing name, prompt and the stronger-model flag, and deleting (never the last one).
// Profiles and the choice live in AppState's dictation settings; every edit, each keystroke
// included, is stored at once. The only own state is which profile's editor is open.
class StyleProfilesEditor : public QWidget {
    Q_OBJECT

public:
    explicit StyleProfilesEditor(AppState *appState, QWidget *parent = nullptr);

    const std::optional<QString> &editingProfileID() const { return m_editingProfileID; }
    QToolButton *addButton() const { return m_add; }
    // Hands the "+" over to the caller's layout (the heading row of the section the editor fills);
    // the editor's own row for it goes.
    QToolButton *takeAddButton();

    // A new profile at the end of the list, its editor open; the choice stays.
    void addProfile();
    void selectProfile(const QString &id);
    void toggleEditor(const QString &id);
    // Removes every profile with the id; when it was the chosen one, the first that remains (or the
    // built-in "nachricht" when none does) is chosen instead.
    void deleteProfile(const QString &id);

    // Changes the profile at `position` when it still has the id the row was built for. The list can
    // change under an open editor (the popover's chips, a sync); a write for a profile that moved or
    // went is dropped rather than landing on another.
    void editProfile(qsizetype position, const QString &id, const std::function<void(PromptProfile &)> &edit);

private:
    void rebuild();
    // Rows are rebuilt when the list, the choice or the open editor change; a keystroke in a field
    // changes only the shown name, so the field keeps its focus and cursor.
    void settingsChanged();
    QString structureKey() const;
    QWidget *profileRow(qsizetype position);

    QPointer<AppState> m_appState;
    std::optional<QString> m_editingProfileID;
    QToolButton *m_add;
    QHBoxLayout *m_addRow;
    QVBoxLayout *m_rows;
    QString m_builtStructure;
    // The name label of each row, in list order.
    QList<QLabel *> m_nameLabels;
};
