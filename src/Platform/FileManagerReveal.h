#pragma once

#include <QStringList>

class QDBusConnection;

// Shows files selected in the desktop's file manager: org.freedesktop.FileManager1.ShowItems on the
// session bus, which file managers of every desktop answer. Where none answers, the folder of the
// first item is opened instead, so the user still lands next to it.
namespace FileManagerReveal {

void reveal(const QStringList &paths);
void reveal(const QStringList &paths, const QDBusConnection &bus);

} // namespace FileManagerReveal
