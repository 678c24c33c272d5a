#include "Views/FileChooser.h"

#include "Platform/ScreenFit.h"

#include <QDir>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

namespace FileChooser {

QFileDialog *openDialog(QWidget *parent, const QString &title, QFileDialog::FileMode mode, const QString &folder)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setFileMode(mode);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setDirectory(folder.isEmpty() ? QDir::homePath() : folder);
    dialog->resize(ScreenFit::bounded(QSize(820, 520), dialog));
    // Only Qt's own dialog has columns; the desktop's (GTK's, the portal's) sizes its own.
    auto *tree = dialog->findChild<QTreeView *>();
    if (!tree)
        return dialog;
    QHeaderView *header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // On a small or magnified screen the names need the room more than the places beside them and
    // the kind, which the symbol in front of each name tells too.
    if (dialog->width() < 640) {
        header->hideSection(2);
        if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter")))
            splitter->setSizes({dialog->width() / 5, dialog->width()});
    }
    return dialog;
}

} // namespace FileChooser
