#pragma once

#include "Hosts/Snippet.h"

#include <QDialog>
#include <QHash>

#include <functional>

class QLineEdit;

// Asks for the values of a snippet's placeholders before it is typed: one field per name, all
// empty at first. "Senden" hands the values over and closes; "Abbrechen" only closes.
class SnippetFillSheet : public QDialog {
    Q_OBJECT

public:
    SnippetFillSheet(const Snippet &snippet, std::function<void(const QHash<QString, QString> &)> onSend,
                     QWidget *parent = nullptr);

    const Snippet &snippet() const { return m_snippet; }
    // The field of one placeholder, in the order of the snippet's placeholders.
    QList<QLineEdit *> fields() const { return m_fields; }
    void send();

private:
    Snippet m_snippet;
    std::function<void(const QHash<QString, QString> &)> m_onSend;
    QList<QLineEdit *> m_fields;
};
