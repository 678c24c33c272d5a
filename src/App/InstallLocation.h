#pragma once

#include "Services/QuorvaneError.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where the running program is installed, and the copy of a loose build into the per-user prefix.
// An installed tree is <prefix>/bin/quorvane with its desktop entry and icon under <prefix>/share.
namespace InstallLocation {

enum class Kind {
    system,     // under /usr: the package manager's (or the administrator's); never moved or replaced
    userPrefix, // ~/.local/opt/quorvane: the user's own installation
    prefix,     // <prefix>/bin under a prefix whose desktop entry names it (`cmake --install`, to
                // ~/.local or /usr/local say): installed by the user, not moved
    elsewhere,  // anywhere else, a build folder for instance: the copy to the per-user prefix is offered
    unknown,    // the executable is gone
};

// An installed tree, the package manager's or the user's own, as against a loose copy.
inline bool isInstalled(Kind kind)
{
    return kind == Kind::system || kind == Kind::userPrefix || kind == Kind::prefix;
}

struct Location {
    Kind kind = Kind::unknown;
    QString executable; // links resolved
    QString prefix;     // the folder above bin/ for an installed tree; the executable's folder elsewhere
};

// The error of a copy, with a German description.
class MoveError : public QuorvaneError {
public:
    enum class Kind { sourceMissing, destinationExists, notWritable, copyFailed };
    MoveError(Kind kind, QString description)
        : m_kind(kind)
        , m_description(std::move(description))
    {}
    Kind kind() const { return m_kind; }
    QString description() const override { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

// ~/.local/opt/quorvane
QString userPrefix(const QString &home);
Location locate(const QString &executable, const QString &home);
// The running program, in the current user's home.
Location current();
// Other installed copies of the program (system, /usr/local, per-user), without the running one.
QStringList otherInstalledCopies(const QString &executable, const QString &home);

// Copies the executable to <per-user prefix>/bin/quorvane (through a temporary name and a rename, so
// a failed copy leaves nothing half written) and writes the desktop entry that makes it open
// "quorvane:" links. Returns the new executable. An existing copy is replaced only when asked.
QString copyToUserPrefix(const QString &executable, const QString &home, const QString &dataHome,
                         bool replacingExisting);
// The copy, then the end of this run; main() starts the copy in this process's place once the
// event loop has ended (so the single-instance name is free for it). The end is asked about first
// (QuitRequest); nothing is copied when the user keeps the run. Returns whether the run ends;
// throws MoveError.
bool copyToUserPrefixAndRelaunch(bool replacingExisting);
// The program main() starts after the run, if any.
std::optional<QString> pendingRelaunch();

// The desktop entry of an installed executable: name, icon, and the "quorvane:" URL scheme.
QString desktopEntry(const QString &executable);

} // namespace InstallLocation
