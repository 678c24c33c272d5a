#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class CustomThemeStore;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QuorvaneShell;
struct CustomThemeDef;

// The sheet in which the user manages the user terminal themes: the list of them on the left, the
// selected one's name, colours and preview on the right. Every change goes straight into the
// store, which saves, refreshes the theme registry and re-colours the open terminals; there is
// nothing to save here. The active theme is the workspace's `selectedThemeID`.
class ThemeEditorView : public QDialog {
    Q_OBJECT

public:
    enum class ColorField { foreground, background, caret };

    ThemeEditorView(CustomThemeStore *store, QuorvaneShell *shell, QWidget *parent = nullptr);

    // Opens a fresh sheet, window-modal over `parent`, that deletes itself once closed. Each
    // presentation starts with nothing selected and no error text.
    static ThemeEditorView *present(CustomThemeStore *store, QuorvaneShell *shell, QWidget *parent);

    const std::optional<QString> &selection() const { return m_selection; }
    void setSelection(const std::optional<QString> &id);
    // Position of the selected theme in the store; none when nothing is selected or it is gone.
    std::optional<qsizetype> selectedIndex() const;
    const std::optional<QString> &importError() const { return m_importError; }

    void addTheme();
    void removeSelected();
    void activateSelected();
    // Writes the colour, as "#RRGGBB" (its alpha is dropped), into the selected theme.
    void setColor(ColorField field, const QColor &colour);
    // The file importer's result: the chosen files, none when it was cancelled or failed.
    void handleImport(const QStringList &paths);

    // Asks the user for the scheme file to import; tests hand in a path without a modal dialog.
    std::function<QStringList(QWidget *parent)> chooseImportFiles;

    QListWidget *list() const { return m_list; }
    QToolButton *removeButton() const { return m_remove; }
    QPushButton *activateButton() const { return m_activate; }
    QLabel *errorLabel() const { return m_error; }
    bool showsEditor() const;

private:
    void rebuildList();
    void refreshEditor();
    void changeSelected(const std::function<void(CustomThemeDef &)> &change);
    void pickColor(ColorField field);

    QPointer<CustomThemeStore> m_store;
    QPointer<QuorvaneShell> m_shell;
    std::optional<QString> m_selection;
    std::optional<QString> m_importError;
    bool m_updating = false;

    QListWidget *m_list = nullptr;
    QToolButton *m_remove = nullptr;
    QStackedWidget *m_editor = nullptr;
    QLineEdit *m_name = nullptr;
    QList<QToolButton *> m_colorButtons; // in the order of ColorField
    QWidget *m_preview = nullptr;
    QPushButton *m_activate = nullptr;
    QLabel *m_error = nullptr;
};
