#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Whether Quorvane starts when the user logs in: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/app.quorvane.Quorvane.desktop) that runs this executable.
// Each instance reads the state at construction and on refresh(); it does not watch the file.
class LaunchAtLoginService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(QString helperText READ helperText NOTIFY helperTextChanged)
    Q_PROPERTY(std::optional<QString> errorText READ errorText NOTIFY errorTextChanged)

public:
    enum class Status {
        notRegistered, // no entry, or one the user switched off
        enabled,
        notFound,   // the running executable cannot be located, so no entry could start it
        unavailable // no configuration folder, or an entry that cannot be read
    };

    explicit LaunchAtLoginService(QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    // German sentence for the settings pages.
    QString helperText() const { return m_helperText; }
    // German sentence about the last failed change; none after a successful one.
    std::optional<QString> errorText() const { return m_errorText; }

    void refresh();
    void setEnabled(bool enabled);

    static QString autostartFilePath();
    static Status currentStatus();
    // The Exec= value that runs `program` with no arguments, quoted for the desktop-entry format.
    static QString execValue(const QString &program);

signals:
    void isEnabledChanged();
    void helperTextChanged();
    void errorTextChanged();

private:
    void setErrorText(const std::optional<QString> &text);

    bool m_isEnabled = false;
    QString m_helperText = QStringLiteral("Quorvane startet nicht automatisch.");
    std::optional<QString> m_errorText;
};
