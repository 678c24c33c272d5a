#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One record of the update feed. Peers publish this JSON form; "dmgURL" names the address of the
// signed tarball of the installed tree, its detached Ed25519 signature lies at that address + ".sig".
struct UpdateInfo {
    QString version;
    qint64 build = 0;
    QString dmgURL;
    QString notes;
    std::optional<QString> minOS;

    bool operator==(const UpdateInfo &) const = default;

    // None for anything that is not one object with the four required members of their types.
    static std::optional<UpdateInfo> decode(const QByteArray &json);
};
