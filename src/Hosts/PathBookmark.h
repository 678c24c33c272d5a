#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

// A remote folder saved under a label. It names no profile.
struct PathBookmark {
    QUuid id = QUuid::createUuid();
    QString label;
    QString path;

    bool operator==(const PathBookmark &) const = default;

    nlohmann::ordered_json toJson() const;
    // All three keys are required; throws on a missing key, a wrong type or a bad id.
    static PathBookmark fromJson(const nlohmann::ordered_json &object);
};

Q_DECLARE_METATYPE(PathBookmark)
