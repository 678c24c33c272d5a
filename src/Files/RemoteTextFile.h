#pragma once

#include "Files/RemoteWrite.h"
#include "SSH/RemotePath.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringView>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <exception>
#include <memory>
#include <optional>

class SSHConnection;

// A remote text file as an editor holds it: the bytes and the state (stamp) it had when it was
// read, the text to edit, and the rules that write an edit back without changing anything the user
// did not touch. Both editors (the tab's and the file manager's) go through it.
//
// A plain-text editor knows lines only: it turns CR LF, a lone CR, U+2029 and the frame marks
// U+FDD0 and U+FDD1 into line breaks and gives them all back alike. So the text it is given has
// CR LF as LF when every line of the file ends so (an edit goes back with CR LF), and a file with
// any of the others (a lone CR, mixed line ends, U+2029) is written back only unedited. Bytes that
// are not UTF-8 are shown with U+FFFD and never written back.
class RemoteTextFile {
public:
    // The largest file an editor opens: a text to edit by hand; anything bigger is a log or data.
    static constexpr qsizetype sizeLimit = 8 << 20;

    RemoteTextFile() = default;
    // The file as read: its bytes and its stamp (RemoteCommand::stamp).
    RemoteTextFile(QByteArray bytes, QByteArray stamp);

    // Reads the file with its stamp; fails as SSHConnection::downloadStamped does (outputTooLarge
    // beyond sizeLimit, a German reason for what is no regular file).
    static QCoro::Task<RemoteTextFile> read(std::shared_ptr<SSHConnection> connection, RemotePath path);

    // UTF-8 that encodes back to the very same bytes (a byte-order mark stays a character): only
    // such a file is ever written back.
    bool isText() const { return m_isText; }
    // What the editor shows and, unedited, gives back.
    const QString &text() const { return m_text; }
    // Whether an edited text can go back without changing the file's line ends or characters
    // that the editor shows as plain line breaks.
    bool keepsEdits() const { return m_keepsEdits; }
    const QByteArray &stamp() const { return m_stamp; }

    // The bytes to write for the editor's text: the very bytes read when it is the text as given,
    // else its UTF-8 with the file's line ends. None when the file is no text, or when an edit would
    // change what the editor cannot hold (see keepsEdits); `reason` then says why in German.
    std::optional<QByteArray> bytesFor(const QString &editorText, QString *reason = nullptr) const;

    // Writes the editor's text over the file at `path`, whole or not at all, only while the file is
    // as it was read: a change made on the server meanwhile (or anything else the server refuses
    // that the user may overrule) is asked about (RemoteWrite). A text that may not be written
    // fails with bytesFor's reason.
    QCoro::Task<RemoteWrite::Outcome> write(std::shared_ptr<SSHConnection> connection, RemotePath path, QString name,
                                            QString editorText, RemoteWrite::Asker ask,
                                            QPointer<QObject> context) const;

private:
    QByteArray m_bytes;
    QByteArray m_stamp;
    QString m_text;
    bool m_isText = false;
    bool m_crlf = false;
    bool m_keepsEdits = false;
};
