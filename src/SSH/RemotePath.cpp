/*
 * Joins bytes without decoding them: "/" and "etc" give "/etc".
 */
#include "SSH/RemotePath.h"

RemotePath RemotePath::child(const QByteArray &name) const
{
    if (m_bytes.isEmpty())
        return RemotePath(name);
    if (m_bytes.endsWith('/'))
        return RemotePath(m_bytes + name);
    return RemotePath(m_bytes + '/' + name);
}
