#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class SnippetStore;

// The snippet manager: the list of snippets on the left, the selected one's editor on the right.
// Every change goes straight into the store, which writes its file at once; there is nothing to save.
class SnippetsView : public QWidget {
    Q_OBJECT

public:
    explicit SnippetsView(SnippetStore *store, QWidget *parent = nullptr);

    const std::optional<QUuid> &selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid> &id);
    // Position of the selected snippet in the current list; none when it is gone.
    std::optional<qsizetype> selectedIndex() const;

    void addSnippet();
    void removeSelected();
    // Moves the rows at `sources` to before `destination`, as a list move does.
    void move(const QList<qsizetype> &sources, qsizetype destination);

    QListWidget *list() const { return m_list; }
    QToolButton *removeButton() const { return m_remove; }
    bool showsEditor() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuildList();
    void refreshEditor();
    template <typename Change> void changeSelected(Change change);

    QPointer<SnippetStore> m_store;
    std::optional<QUuid> m_selection;
    bool m_updating = false;

    QListWidget *m_list = nullptr;
    QToolButton *m_remove = nullptr;
    QStackedWidget *m_editor = nullptr;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_command = nullptr;
    QComboBox *m_trigger = nullptr;
    QLabel *m_onConnectHint = nullptr;
    QLabel *m_variables = nullptr;
};
