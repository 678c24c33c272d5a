#pragma once

#include "Services/QuorvaneError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The replacement of an installed tree by a verified, staged one. It runs as the program's own
// installer mode (`quorvane --install-update <pid> <staged tree> <installed tree>`, every value its
// own argument, never pasted into script text), after the updating process has ended. The swap is
// two renames within one folder, so a failure at any step leaves the old version in place; the old
// or new version is started again, and the outcome is left in update-result.json for the next start.
namespace UpdateInstaller {

inline constexpr auto modeArgument = "--install-update";

// The German error of a staging or installation step.
class Error : public QuorvaneError {
public:
    explicit Error(QString description)
        : m_description(std::move(description))
    {}
    QString description() const override { return m_description; }

private:
    QString m_description;
};

struct Result {
    bool ok = false;
    QString message; // German, for "Update fehlgeschlagen: " + message
};

// Unpacks the verified tarball into a new private folder (mkdtemp, mode 700) beside `installedTree`,
// on the same file system so that the swap is a rename. Returns the staged tree; throws Error.
QString stage(const QByteArray &tarball, const QString &installedTree);

// The installer mode. `launch` starts a program detached (the default runs it on its own).
// Returns the process's exit status.
int run(const QStringList &arguments, const std::function<bool(const QString &program)> &launch = {});

QString resultPath();
// Writes the result whole or not at all. A failure is reported to SaveFailures, and the result is
// kept in this process's environment instead, where the program that the installer starts next
// finds it. False then.
bool writeResult(const Result &result);
// Reads and removes the result of the last installation (from the environment or the file); none
// when there is none.
std::optional<Result> takeResult();

} // namespace UpdateInstaller
