#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// One reading of a server's vitals, as the health probe reports it every 30 seconds. A plain value;
// every number is absent when the server lacked the tool that measures it.
struct ServerStats {
    std::optional<double> load1;
    std::optional<qint64> cores;
    std::optional<qint64> memUsedPercent;
    std::optional<qint64> diskPercent;
    std::optional<qint64> zombies;
    QDateTime date; // when the reading was parsed, local clock

    bool operator==(const ServerStats &) const = default;

    // The shell one-liner that prints the vitals line "H:load;cores;mem%;disk%;zombies". It runs
    // through `exec` with no input and no user-supplied part, so nothing in it needs quoting.
    static QString probeCommand();
    // The most output a probe may bring: its one line is under a hundred bytes.
    static constexpr qsizetype probeOutputLimit = 4096;

    // Reads the first line of `output` that starts with "H:"; none when there is no such line or it
    // has fewer than five fields. Fields that do not parse stay absent without spoiling the others.
    static std::optional<ServerStats> parse(QStringView output);

    // "Load 0.52 · RAM 37% · Disk 81%", plus "n Zombies" when there are any; cores never show.
    QString summary() const;
    // Disk 90 % or more, 50 zombies or more, memory 92 % or more, or load above 1.5 per processor.
    bool isCritical() const;
};
