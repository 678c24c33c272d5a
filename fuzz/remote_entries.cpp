// A detailed remote folder listing as the server prints it (ls -lApn in escape style, the ids line,
// the rows again with links followed).

#include "SSH/RemoteEntry.h"
#include "SSH/RemoteListing.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const RemotePath folder(QByteArrayLiteral("/srv/x"));
    const QList<RemoteEntry> entries =
        RemoteEntry::parseListing(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), folder);
    bool filesBegun = false;
    for (const RemoteEntry &entry : entries) {
        // Every name stays inside its folder, and its text is the bytes' display form.
        require(RemoteListing::isEntryName(entry.rawName));
        require(entry.path().bytes() == folder.bytes() + '/' + entry.rawName);
        require(entry.name == QString::fromUtf8(entry.rawName));
        require(entry.folder == folder);
        require(entry.permissions.size() == 9);
        require(!entry.displaySize().isEmpty());
        // A link that is not followed is no folder to enter, and only a link has a target.
        require(!entry.isForeignLink || (entry.isSymlink && entry.type == 'l' && !entry.isDirectory));
        require(entry.isSymlink || entry.linkTarget.isEmpty());
        // Folders first.
        require(!(filesBegun && entry.isDirectory));
        filesBegun = filesBegun || !entry.isDirectory;
    }
    return 0;
}
