#pragma once

#include "Hosts/ServerStats.h"

#include <QList>
#include <QString>

// The items of a reading's one-line summary ("Load 0.52", "RAM 37%", …), each with whether it is
// the value that crossed its threshold: the sidebar marks only that one.
namespace ServerStatsSummary {

struct Part {
    QString text;
    bool critical = false;
};

QList<Part> parts(const ServerStats &stats);

} // namespace ServerStatsSummary
