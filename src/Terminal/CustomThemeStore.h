#pragma once

#include "Services/QuorvaneError.h"
#include "Services/StoreFile.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>

// One user theme as stored: colours as "#RRGGBB" texts. Malformed texts are kept as they are and
// show as black.
struct CustomThemeDef {
    QString id;
    QString name;
    QString fg;
    QString bg;
    QString caret;

    bool operator==(const CustomThemeDef &) const = default;

    // A new theme under a fresh "custom-XXXXXXXX" id, in the default colours.
    static CustomThemeDef fresh(const QString &name);

    // The keys id, name, fg, bg, caret, in this order.
    nlohmann::ordered_json toJson() const;
    // All five keys are required and must be strings; throws otherwise.
    static CustomThemeDef fromJson(const nlohmann::ordered_json &object);
};

Q_DECLARE_METATYPE(CustomThemeDef)

// The user's terminal themes, kept in themes.json of the application-support folder and mirrored
// into TerminalTheme::custom() on every change, before onChanged runs. Main thread only.
class CustomThemeStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CustomThemeDef> themes READ themes WRITE setThemes NOTIFY themesChanged)

public:
    // The one error of the import itself; reading and parsing the file fail with FileError.
    class ImportError : public QuorvaneError {
    public:
        enum class Kind { format };
        Kind kind() const { return Kind::format; }
        QString description() const override;
    };

    // The file could not be read, or is not a property list (XML or binary), or one that would
    // decode to far more than its own size.
    class FileError : public QuorvaneError {
    public:
        explicit FileError(QString message)
            : m_message(std::move(message))
        {
        }
        QString description() const override { return m_message; }

    private:
        QString m_message;
    };

    // Loads themes.json and fills the registry; onChanged is not called. A file that exists but
    // cannot be read or decoded leaves the list empty and is never written in this run.
    explicit CustomThemeStore(QObject *parent = nullptr);

    const QList<CustomThemeDef> &themes() const { return m_themes; }
    // Every assignment, an edited copy of the list or an equal list included, saves, refreshes
    // the registry and calls onChanged; only a changed list notifies observers.
    void setThemes(const QList<CustomThemeDef> &themes);

    // Appends without checking for an existing id.
    void add(const CustomThemeDef &theme);
    // Appends a fresh theme named "Mein Theme <count>" and returns it.
    CustomThemeDef addNew();
    // Removes every theme with the same id; runs the change sequence even when none was found.
    void remove(const CustomThemeDef &theme);

    // A theme from an iTerm2 colour scheme (".itermcolors", a property list). It is not added.
    // Throws FileError when the file cannot be read or is no property list, ImportError when the
    // top level is not a dictionary.
    static CustomThemeDef importITerm(const QString &path);

    // False while themes.json could not be read at start: nothing is written then.
    bool canSave() const { return m_file.isWritable(); }
    // The file that could not be read at start goes aside under a dated name (StoreFile::setAside)
    // and the current list is saved in its place; no hook runs. Returns where the old file went.
    std::optional<QString> setUnreadableFileAside();
    const QString &filePath() const { return m_file.path(); }

    // Installed by the owner, holding it weakly.
    std::function<void()> onChanged;

signals:
    void themesChanged();

private:
    void commit(bool changed);
    void refreshRegistry() const;

    QList<CustomThemeDef> m_themes;
    StoreFile m_file;
};
