#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

// The dialogs that choose files of this computer: a key to import, files to upload.
namespace FileChooser {

// A dialog that opens existing files (`mode` ExistingFile or ExistingFiles), in `folder`, or in the
// home folder when that is empty: never in the program's working folder, which is wherever the
// desktop started it. In the detail view with size, kind and date as wide as they need and the
// name taking the rest, as large as the screen allows up to 820 × 520. The caller owns it.
QFileDialog *openDialog(QWidget *parent, const QString &title, QFileDialog::FileMode mode,
                        const QString &folder = QString());

} // namespace FileChooser
