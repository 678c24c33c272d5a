#pragma once

#include "Services/StoreCoding.h"

#include <QList>
#include <QString>

// One named rewrite style of the text-improvement workflow. Identified by `id`, which
// AppSettings::selectedProfileID refers to.
struct PromptProfile {
    QString id;
    QString name;
    QString icon = QStringLiteral("text.bubble");
    QString prompt;
    // Rewrite with the stronger chat model.
    bool smart = false;

    bool operator==(const PromptProfile &) const = default;

    // The five built-in styles, built anew on every call; the first is "nachricht".
    static QList<PromptProfile> defaults();

    // `id`, `name` and `prompt` are required; `icon` and `smart` fall back to their defaults.
    // Throws StoreCoding::DecodeError.
    static PromptProfile fromJson(const StoreCoding::Json &json);
    StoreCoding::Json toJson() const;
};

// Fails as a whole when one profile fails.
QList<PromptProfile> promptProfilesFromJson(const StoreCoding::Json &json);
StoreCoding::Json promptProfilesToJson(const QList<PromptProfile> &profiles);
