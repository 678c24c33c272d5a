#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QuorvaneShell;
class TerminalTab;

// The sheet of local port forwards: every running forward of the workspace, whichever tab started
// it, each with its stop button, and a form that starts a new one through this tab's connection.
// The workspace starts and stops them; the sheet only checks the two port texts and shows the
// workspace's list, which outlives the sheet. Closing it clears the tab's flag; the flag cleared
// elsewhere closes it.
class ForwardsSheet : public QDialog {
    Q_OBJECT

public:
    ForwardsSheet(QuorvaneShell *shell, std::shared_ptr<TerminalTab> tab, const QString &localPort,
                  const QString &targetHost, const QString &targetPort, QWidget *parent = nullptr);

    // The number a port text stands for: an optional single sign and at least one ASCII digit,
    // nothing else (no blanks), within a signed 64-bit integer. None for anything else.
    static std::optional<qint64> wholeNumber(const QString &text);

    QLineEdit *localPortField() const { return m_localPort; }
    QLineEdit *targetHostField() const { return m_targetHost; }
    QLineEdit *targetPortField() const { return m_targetPort; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *closeButton() const { return m_close; }
    // Shown only while the workspace has no forward.
    QLabel *emptyText() const { return m_empty; }
    // The rows' texts and stop buttons, in the workspace's order.
    QStringList rowTexts() const;
    QList<QPushButton *> stopButtons() const { return m_stops; }

    void start();

public slots:
    void reject() override;

private:
    void rebuildRows();
    void updateStart();

    QPointer<QuorvaneShell> m_shell;
    std::shared_ptr<TerminalTab> m_tab;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QList<QLabel *> m_rowTexts;
    QList<QPushButton *> m_stops;
    QLineEdit *m_localPort = nullptr;
    QLineEdit *m_targetHost = nullptr;
    QLineEdit *m_targetPort = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_close = nullptr;
};
