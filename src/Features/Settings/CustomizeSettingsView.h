#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class AppState;
class FlowLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QuorvaneShell;
class SegmentedControl;
class StyleProfilesEditor;

// The "Anpassen" page: the general switches, the terminal colour scheme (with a workspace only),
// the push relay, the secure local mode with its on-device model, the hotkeys and their mode, the
// style profiles, the options of the three rewrite workflows and the custom terms. It owns no
// settings: every control writes its value into AppState (or the workspace) the moment it changes,
// and AppState stores it. Its own state is the unsent new term, lost when the page is left.
class CustomizeSettingsView : public QWidget {
    Q_OBJECT

public:
    // `shell` may be null: then the appearance section is left out.
    CustomizeSettingsView(AppState *appState, QuorvaneShell *shell, QWidget *parent = nullptr);

    // The terms after adding `input`: trimmed of blanks (spaces and tabs, not line breaks) at both
    // ends and appended; none when that leaves nothing or the term is there already (exact,
    // case-sensitive), and the field then keeps its text.
    static std::optional<QStringList> addingTerm(const QStringList &terms, const QString &input);

    // Adds the new-term field's text to the custom terms and empties the field; see addingTerm.
    void addTerm();
    // Removes every term equal to `term`, the others keeping their order.
    void removeTerm(const QString &term);

    QComboBox *themePicker() const { return m_themePicker; }
    QCheckBox *secureLocalModeSwitch() const { return m_secureMode; }
    QLabel *localModelStatus() const { return m_modelStatus; }
    QComboBox *localModelPicker() const { return m_modelPicker; }
    QProgressBar *localModelProgress() const { return m_modelProgress; }
    QLabel *localModelProgressText() const { return m_modelProgressText; }
    QPushButton *installModelButton() const { return m_installModel; }
    QLabel *localModelError() const { return m_modelError; }
    QLineEdit *newTermField() const { return m_newTerm; }
    QToolButton *addTermButton() const { return m_addTerm; }
    // The chips of the custom terms, in list order; each one's accessible name is its term.
    QList<QWidget *> termChips() const;
    QPlainTextEdit *rewritePromptEditor() const { return m_rewritePrompt; }
    QPlainTextEdit *ventPromptEditor() const { return m_ventPrompt; }
    QLineEdit *contextField() const { return m_context; }
    // The hotkey rows' texts: the key label and the workflow's name, in list order.
    QList<QPair<QString, QString>> hotkeyRows() const;
    // Why the desktop gives no global combinations and what to use instead, or what Escape reaches
    // under Wayland; hidden when there is nothing to say.
    QLabel *hotkeyNote() const { return m_hotkeyNote; }
    // The section headings as given (before they are shown in capitals), top to bottom.
    const QStringList &sectionTitles() const { return m_sectionTitles; }

private:
    // Adding or removing a term blends the chips into their new arrangement over this time.
    static constexpr int termFadeMilliseconds = 150;

    // A section under its heading; `trailing`, when given, sits at the right of the heading.
    QVBoxLayout *addSection(QVBoxLayout *page, const QString &title, QWidget *trailing = nullptr);
    void buildAppearance(QVBoxLayout *section);
    void buildLocalModel(QVBoxLayout *section);
    // The whole model section: the mode, the status, the picker, the download and its error.
    void refreshLocalModel();
    // A progress report moves only the bar and its line; a download's start or end refreshes all.
    void localModelDownloadChanged();
    void showDownloadProgress();
    void buildHotkeys(QVBoxLayout *section);
    // The key labels as the desktop has them and the note under them.
    void refreshHotkeys();
    void buildRewriteOptions(QVBoxLayout *section);
    void buildTerms(QVBoxLayout *section);
    void refreshThemes();
    void refreshFromSettings();
    void rebuildChips();

    QPointer<AppState> m_appState;
    QPointer<QuorvaneShell> m_shell;
    QStringList m_sectionTitles;
    QComboBox *m_themePicker = nullptr;
    QCheckBox *m_secureMode = nullptr;
    QLabel *m_modelIcon = nullptr;
    QLabel *m_modelMissingIcon = nullptr;
    QLabel *m_modelStatus = nullptr;
    QComboBox *m_modelPicker = nullptr;
    QWidget *m_downloading = nullptr;
    QProgressBar *m_modelProgress = nullptr;
    QLabel *m_modelProgressText = nullptr;
    QWidget *m_installRow = nullptr;
    QPushButton *m_installModel = nullptr;
    QLabel *m_modelPage = nullptr;
    QLabel *m_modelError = nullptr;
    QList<QPair<QLabel *, QLabel *>> m_hotkeyLabels;
    QLabel *m_hotkeyNote = nullptr;
    SegmentedControl *m_hotkeyMode = nullptr;
    SegmentedControl *m_tone = nullptr;
    QPlainTextEdit *m_rewritePrompt = nullptr;
    QLineEdit *m_context = nullptr;
    QPlainTextEdit *m_ventPrompt = nullptr;
    SegmentedControl *m_emojiDensity = nullptr;
    QWidget *m_chipArea = nullptr;
    FlowLayout *m_chips = nullptr;
    QStringList m_shownTerms;
    QLineEdit *m_newTerm = nullptr;
    QToolButton *m_addTerm = nullptr;
};
