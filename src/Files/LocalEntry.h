#pragma once

#include <QString>

// One entry of a local folder.
struct LocalEntry {
    QString path; // absolute; the entry's identity
    QString name; // the last path component
    bool isDirectory = false;
    qint64 size = 0; // 0 when none could be read

    bool operator==(const LocalEntry &) const = default;
};
