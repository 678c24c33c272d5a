#include "Services/StoreFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

StoreFile::StoreFile(QString path)
    : m_path(std::move(path))
{
}

std::optional<QByteArray> StoreFile::read()
{
    removeLeftoverTemporaries();
    QFile file(m_path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        m_writable = false;
        m_readError = file.errorString();
        return std::nullopt;
    }
    // A copy from an older version or another tool may be readable by others; it holds the
    // user's data, so it is narrowed to its owner like every file this store writes.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    if (file.permissions() & others)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_writable = false;
        m_readError = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

void StoreFile::removeLeftoverTemporaries() const
{
    // QSaveFile writes into "<name>.XXXXXX" (six letters or digits) beside the file and renames it
    // over the file on commit; where the file system cannot create unnamed files, a save that
    // never got to its commit leaves that copy behind.
    const QFileInfo info(m_path);
    const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
    const QDir dir = info.absoluteDir();
    for (const QFileInfo &entry : dir.entryInfoList({info.fileName() + QStringLiteral(".??????")},
                                                    QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.isSymLink() && entry.isFile() && temporary.match(entry.fileName()).hasMatch())
            QFile::remove(entry.absoluteFilePath());
    }
}

std::optional<QString> StoreFile::setAside()
{
    if (m_writable)
        return std::nullopt;
    const QFileInfo info(m_path);
    const QString name = asideName(info.fileName(), QDateTime::currentDateTime());
    const QFileInfo aside(name);
    const QString suffix = aside.suffix().isEmpty() ? QString() : QLatin1Char('.') + aside.suffix();
    const QString stem = info.absolutePath() + QLatin1Char('/') + aside.completeBaseName();
    // A second damaged file within the same second gets a counter rather than replacing the first.
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString target = stem + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) + suffix;
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (!QFile::rename(m_path, target))
            return std::nullopt;
        m_writable = true;
        m_readError.clear();
        return target;
    }
    return std::nullopt;
}

QString StoreFile::asideName(const QString &fileName, const QDateTime &when)
{
    const QFileInfo info(fileName);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.completeBaseName() + QStringLiteral(".defekt-") +
           when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + suffix;
}

bool StoreFile::write(const QByteArray &bytes)
{
    if (!m_writable)
        return false;
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir(dir).exists()) {
        if (!QDir().mkpath(dir))
            return false;
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Restrict before the first byte lands, so the content is never readable by others.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
