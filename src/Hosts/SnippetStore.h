#pragma once

#include "Hosts/Snippet.h"
#include "Services/StoreFile.h"

#include <QList>
#include <QObject>

#include <functional>

// The user's snippets, kept in snippets.json of the application-support folder; six built-in
// ones until the user changes the list for the first time. Main thread only.
class SnippetStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Snippet> snippets READ snippets WRITE setSnippets NOTIFY snippetsChanged)

public:
    explicit SnippetStore(QObject *parent = nullptr);

    const QList<Snippet> &snippets() const { return m_snippets; }
    // Every assignment (an edited copy of the list included) saves and calls onChanged, also of
    // an equal list; only a changed list notifies observers.
    void setSnippets(const QList<Snippet> &snippets);

    // A new list of the built-in snippets, each with a fresh id.
    static QList<Snippet> defaults();

    // False while snippets.json could not be read at start: nothing is written then.
    bool canSave() const { return m_file.isWritable(); }
    // The file that could not be read at start goes aside under a dated name (StoreFile::setAside)
    // and the current list is saved in its place; no hook runs. Returns where the old file went.
    std::optional<QString> setUnreadableFileAside();
    const QString &filePath() const { return m_file.path(); }

    // Installed by the owner, holding it weakly. Not called while the file could not be read,
    // so that no incomplete list reaches a synced copy.
    std::function<void()> onChanged;

signals:
    void snippetsChanged();

private:
    QList<Snippet> m_snippets;
    StoreFile m_file;
};
