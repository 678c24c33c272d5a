/*
 * Decodes the names of a listing, judges names and exit statuses, and makes the keys that
 * sortFoldersFirst compares. Names are checked after decoding, since an escape can itself yield a
 * slash or a NUL.
 */
#include "SSH/RemoteListing.h"

namespace RemoteListing {

QByteArray unescape(QByteArrayView escaped)
{
    QByteArray bytes;
    bytes.reserve(escaped.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        // A backslash that ends the name has nothing to escape and stays.
        if (c != '\\' || i + 1 == escaped.size()) {
            bytes.append(c);
            continue;
        }
        const char next = escaped[++i];
        // Here i is at the first digit: "\303" gives 3 * 64 + 0 * 8 + 3 = 195, and i then moves to
        // the last digit.
        if (i + 2 < escaped.size() && isOctal(next) && isOctal(escaped[i + 1]) && isOctal(escaped[i + 2])) {
            bytes.append(char(((next - '0') << 6) | ((escaped[i + 1] - '0') << 3) | (escaped[i + 2] - '0')));
            i += 2;
            continue;
        }
        switch (next) {
        case 'a': bytes.append('\a'); break;
        case 'b': bytes.append('\b'); break;
        case 'e': bytes.append('\x1b'); break;
        case 'f': bytes.append('\f'); break;
        case 'n': bytes.append('\n'); break;
        case 'r': bytes.append('\r'); break;
        case 't': bytes.append('\t'); break;
        case 'v': bytes.append('\v'); break;
        default: bytes.append(next); break;
        }
    }
    return bytes;
}

bool isEntryName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

bool isListing(const SSHCommandResult &result)
{
    // An empty folder prints nothing and exits with 0, so missing output counts only against
    // status 1.
    return result.exitStatus == 0 || (result.exitStatus == 1 && !result.standardOutput.isEmpty());
}

QList<uint> sortKey(const QString &name) { return name.toLower().normalized(QString::NormalizationForm_C).toUcs4(); }

} // namespace RemoteListing
