#pragma once

#include "Services/StoreCoding.h"

#include <QString>

// Settings of the vent-to-calm rewrite workflow (section "dampfAblassen" of settings.json).
struct DampfAblassenSettings {
    QString systemPrompt = defaultSystemPrompt();
    // The user's name for the workflow; empty or blanks only means the built-in name.
    QString customName;

    bool operator==(const DampfAblassenSettings &) const = default;

    static QString defaultSystemPrompt();

    // Strict: both keys required. Throws StoreCoding::DecodeError.
    static DampfAblassenSettings fromJson(const StoreCoding::Json &json);
    StoreCoding::Json toJson() const;
};
