#include "Terminal/TranscriptArchive.h"

#include "Services/AppSupportPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace {

const auto privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const auto privateFile = QFile::ReadOwner | QFile::WriteOwner;

// File systems take names of at most 255 bytes; a longer one could not be created at all. Well
// below that, so that a suffix added by hand or by a tool still fits.
constexpr qsizetype kMaxFolderNameBytes = 200;

// The longest start of the name, cut between two user-perceived characters, that fits the limit
// in UTF-8.
QString cutToFolderLimit(const QString &name)
{
    if (name.toUtf8().size() <= kMaxFolderNameBytes)
        return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        bytes += QStringView(name).sliced(end, next - end).toUtf8().size();
        if (bytes > kMaxFolderNameBytes)
            break;
        end = next;
    }
    return name.left(end);
}

QString transcriptsDirectory() { return AppSupportPaths::file(QStringLiteral("Transcripts")); }

// Output can hold whatever the user printed, tokens included: folders 0700, files 0600.
void makePrivateFolder(const QString &path)
{
    QDir dir;
    if (!dir.exists(path))
        dir.mkdir(path, privateFolder);
}

} // namespace

TranscriptArchive::TranscriptArchive(QString label)
    : m_label(std::move(label))
{
}

TranscriptArchive::~TranscriptArchive() { flush(); }

QString TranscriptArchive::folderName(const QString &label)
{
    QString name = label;
    for (QChar &ch : name) {
        const char16_t c = ch.unicode();
        if (c == u'/' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            ch = u'-';
    }
    name = cutToFolderLimit(name);
    if (name.isEmpty())
        return QStringLiteral("-");
    if (name.count(u'.') == name.size())
        name.fill(u'-');
    return name;
}

QString TranscriptArchive::logPath(const QString &label, const QDateTime &firstOutput)
{
    return transcriptsDirectory() + u'/' + folderName(label) + u'/' +
           firstOutput.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".log");
}

void TranscriptArchive::append(QByteArrayView text)
{
    if (text.isEmpty())
        return;
    if (m_filePath.isEmpty()) {
        m_filePath = logPath(m_label, QDateTime::currentDateTime());
        AppSupportPaths::ensureAppSupportDirectoryExists();
        makePrivateFolder(transcriptsDirectory());
        makePrivateFolder(QFileInfo(m_filePath).path());
    }
    m_buffer.append(text);
    if (m_buffer.size() > flushThreshold)
        flush();
}

void TranscriptArchive::flush()
{
    if (m_filePath.isEmpty() || m_buffer.isEmpty())
        return;
    if (!m_file) {
        // Kept open for the archive's life: a busy session flushes many times a second. Unbuffered,
        // so that each flush is in the file at once for the archive browser.
        auto file = std::make_unique<QFile>(m_filePath);
        if (file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, privateFile))
            m_file = std::move(file);
    }
    if (m_file)
        m_file->write(m_buffer);
    m_buffer.resize(0); // keeps its room for the next batch
}
