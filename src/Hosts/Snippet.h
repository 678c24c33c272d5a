#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

// When a snippet runs by itself. Stored as its raw text.
enum class SnippetTrigger { manual, onConnect };

namespace SnippetTriggers {
QString rawValue(SnippetTrigger trigger);
std::optional<SnippetTrigger> fromRawValue(const QString &raw);
} // namespace SnippetTriggers

// A named command line for a terminal, with optional {{name}} placeholders.
struct Snippet {
    QUuid id = QUuid::createUuid();
    QString title;
    QString command;
    std::optional<SnippetTrigger> trigger;

    bool operator==(const Snippet &) const = default;

    // Names of the {{ name }} markers in order of first appearance, each once; names that are
    // empty after trimming are left out.
    QStringList placeholders() const;
    // `command` with every marker replaced by its value, or by nothing when the name has none.
    // Inserted values are not searched for markers again.
    QString filled(const QHash<QString, QString> &values) const;

    // id, title, command always; trigger only when set.
    nlohmann::ordered_json toJson() const;
    // Throws on a missing required key, a wrong type, a bad id or an unknown trigger.
    static Snippet fromJson(const nlohmann::ordered_json &object);
};

Q_DECLARE_METATYPE(Snippet)
