#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The real ssh-keygen, for making keys and checking what our code derives from them.
namespace KeyTool {

struct Result {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Result run(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ssh-keygen"), args);
    Result result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        result.err = "ssh-keygen did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// ssh-keygen refuses private key files that others may read.
inline bool writePrivate(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(text) == text.size();
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "<type> <base64>" of `ssh-keygen -y` (without the comment), or empty on failure.
inline QString publicLine(const QString &privateKeyPath)
{
    const Result r = run({QStringLiteral("-y"), QStringLiteral("-P"), QString(), QStringLiteral("-f"), privateKeyPath});
    if (r.exitCode != 0)
        return {};
    const QStringList fields = QString::fromUtf8(r.out).trimmed().split(u' ');
    return fields.size() >= 2 ? fields[0] + u' ' + fields[1] : QString();
}

// "SHA256:…" of `ssh-keygen -lf`, or empty on failure.
inline QString fingerprint(const QString &keyPath)
{
    const Result r =
        run({QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"), keyPath});
    if (r.exitCode != 0)
        return {};
    const QStringList fields = QString::fromUtf8(r.out).trimmed().split(u' ');
    return fields.size() >= 2 ? fields[1] : QString();
}

} // namespace KeyTool
