#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class HistoryStore;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The "Verlauf" settings page: the last dictations, newest first, each as a card with its text,
// the workflow's built-in name, and buttons to copy it or paste it again.
class HistorySettingsView : public QWidget {
    Q_OBJECT
public:
    using TextAction = std::function<void(const QString &text)>;

    // `copy` puts a text on the clipboard (marked as concealed); `pasteAgain` pastes it into the
    // application that was in front when the popover opened.
    HistorySettingsView(HistoryStore *store, TextAction copy, TextAction pasteAgain, QWidget *parent = nullptr);

private:
    void rebuild();
    QWidget *historyRow(int index);

    QPointer<HistoryStore> m_store;
    TextAction m_copy;
    TextAction m_pasteAgain;
    QPushButton *m_clear = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_empty = nullptr;
};
