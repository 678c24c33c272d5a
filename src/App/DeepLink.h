#pragma once

#include "Hosts/SSHHost.h"

#include <QList>
#include <QString>
#include <QUrl>

// What a "quorvane:" link asks for, worked out against the saved profiles. The query items count
// (the first of each name; host and path of the URL are ignored): "id" of a saved profile, else
// "name" (a profile's name or display name, case ignored), else an unsaved host from "host" (or
// "hostname"), "user" and "port".
struct DeepLink {
    enum class Kind {
        nothing,      // no usable item: the application only comes to the front
        savedProfile, // `host` is a saved profile: opened at once
        adHocHost,    // `host` is new and unsaved: opened only after the user confirmed server, port and user
        refused,      // a port outside 1–65535, or a user or host name no server has: nothing is opened
    };

    Kind kind = Kind::nothing;
    SSHHost host;
    // For `refused`: why, in a sentence the user can act on.
    QString refusal;

    // `loginName` is the user name an unsaved host gets when the link names none.
    static DeepLink resolve(const QUrl &url, const QList<SSHHost> &profiles, const QString &loginName);
    // The question put to the user before an unsaved host is connected; shown as plain text.
    static QString confirmationText(const SSHHost &host);
    // Whether a user or host name from a link could be a real one: no control characters, no
    // spaces and nothing that reads as markup, so the question shows exactly where it goes.
    static bool isPlainName(const QString &name);
};
