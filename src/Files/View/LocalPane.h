#pragma once

#include "Files/LocalEntry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QTreeView;

// A local folder beside the remote list: the folder and its listing without hidden entries,
// folders first, then by lower-cased name. It is listed only when asked to; it does not watch the
// disk.
class LocalPane final : public QAbstractTableModel {
    Q_OBJECT

public:
    // At the user's home folder, listed at once.
    explicit LocalPane(QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    const QList<LocalEntry> &entries() const { return m_entries; }
    // Goes to the folder and lists it.
    void setPath(const QString &folder);
    // Lists the folder anew; one that cannot be read lists as empty, without a word.
    void refresh();
    void goUp();
    void goHome();
    const LocalEntry *entry(const QString &path) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    void pathChanged();

private:
    QString m_path;
    QList<LocalEntry> m_entries;
};

// The local pane's view: its buttons, the folder's path and its list. The selection (an entry's
// path) is the file manager's and survives navigation; the upload button sends the selected file.
class LocalPaneView final : public QWidget {
    Q_OBJECT

public:
    LocalPaneView(LocalPane *pane, std::function<void(const QString &)> onUpload, QWidget *parent = nullptr);

    const std::optional<QString> &selection() const { return m_selection; }
    void setSelection(const std::optional<QString> &path);
    // The selected entry while it is in the current listing.
    const LocalEntry *selected() const;

    QTreeView *list() const { return m_list; }
    QToolButton *uploadButton() const { return m_upload; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();

    LocalPane *m_pane;
    std::function<void(const QString &)> m_onUpload;
    std::optional<QString> m_selection;
    QTreeView *m_list = nullptr;
    QToolButton *m_upload = nullptr;
    QLabel *m_pathLabel = nullptr;
};
