/*
 * Holds the snippet list in memory and mirrors it to a JSON file. The constructor takes the list
 * from the file or falls back to the built-in one. Later each assignment replaces the list, saves
 * it, and then tells observers and the owner's hook, in that order.
 */
#include "Hosts/SnippetStore.h"

#include "Services/AppSupportPaths.h"
#include "Services/StoreCoding.h"

namespace {

StoreCoding::Json encodeSnippet(const Snippet &snippet) { return snippet.toJson(); }

} // namespace

SnippetStore::SnippetStore(QObject *parent)
    : QObject(parent)
    , m_file(AppSupportPaths::file(QStringLiteral("snippets.json")))
{
    AppSupportPaths::ensureAppSupportDirectoryExists();
    if (auto loaded = StoreCoding::loadListById<Snippet>(m_file, &Snippet::fromJson, encodeSnippet))
        m_snippets = std::move(*loaded);
    else
        m_snippets = defaults();
}

void SnippetStore::setSnippets(const QList<Snippet> &snippets)
{
    // Compared before the assignment, as afterwards both lists would be equal. Ids count too, so a
    // fresh defaults() list differs from an earlier one.
    const bool changed = snippets != m_snippets;
    m_snippets = snippets;
    StoreCoding::saveList(m_file, m_snippets, encodeSnippet);
    if (changed)
        emit snippetsChanged();
    // Calling an empty std::function would throw, so the hook is tested first.
    if (onChanged && m_file.isWritable())
        onChanged();
}

std::optional<QString> SnippetStore::setUnreadableFileAside()
{
    return StoreCoding::setAsideAndSave(m_file, m_snippets, encodeSnippet);
}

QList<Snippet> SnippetStore::defaults()
{
    const auto make = [](const char *title, const char *command) {
        // Default construction draws the id; the trigger stays unset.
        Snippet snippet;
        snippet.title = QString::fromUtf8(title);
        snippet.command = QString::fromUtf8(command);
        return snippet;
    };
    return {
        make("Claude Code starten", "claude\n"),
        make("Claude (resume)", "claude --resume\n"),
        make("Git Status", "git status\n"),
        make("Letzte Commits", "git log --oneline -10\n"),
        make("Festplatte", "df -h\n"),
        make("Prozesse (top)", "top -b -n1 | head -20\n"),
    };
}
