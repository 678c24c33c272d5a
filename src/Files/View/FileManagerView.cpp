/*
 * Lays a remote file list, an optional local pane and their bars over one FileSession and turns
 * clicks, keys and drops into the session's coroutines. Actions start through run(), and their
 * effects come back as session signals, which the sync methods turn into button states, status
 * text and the empty-folder message. The selection is kept as a name, because a new listing
 * replaces the rows. It is stored in the session's view state along with the pane settings, so a
 * later view can take them up. Coroutines that touch the view after an await first check that it
 * still exists.
 */
#include "Files/View/FileManagerView.h"

#include "App/SessionManager.h"
#include "Files/NameBytes.h"
#include "Files/PaneSync.h"
#include "Files/View/FilePreview.h"
#include "Files/View/FileSheets.h"
#include "Files/View/GlyphButton.h"
#include "Files/View/LocalPane.h"
#include "Platform/ScreenFit.h"
#include "Platform/SymbolIcons.h"
#include "Services/AppSupportPaths.h"
#include "Services/FileSizeText.h"
#include "Views/ElidedLabel.h"
#include "Views/FileChooser.h"
#include "Views/StatusDot.h"
#include "Views/ViewStyle.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

// A question in plain text whose default and Escape answer is "Abbrechen"; true only when the
// user chose the confirming button.
bool confirmed(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
               const QString &confirm, QMessageBox::ButtonRole role)
{
    // The list holds one button, so index 0 means that it was chosen; another result counts as no.
    return FileQuestions::ask(parent, icon, title, text, {{confirm, role}}) == 0;
}

// The frame drawn over the list while files are dragged over it; it takes no mouse events.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget *parent)
        : QWidget(parent)
    {
        // The frame covers the list it marks, and the pointer has to reach the list through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = SymbolIcons::accent();
        fill.setAlphaF(0.06);
        painter.setBrush(fill);
        painter.setPen(QPen(SymbolIcons::accent(), 2));
        // Moved in by one pixel because the two-pixel pen is centred on the outline and would
        // otherwise be cut off at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

// Looks at the format only. Web addresses travel as a uri-list too and are sorted out at the drop.
bool isUriDrag(const QMimeData *mime) { return mime && mime->hasFormat(QStringLiteral("text/uri-list")); }

// The remote list: a tree without branches whose drops of local files upload them, and over which
// the empty message and the drop frame are laid.
class RemoteFileList final : public QTreeView {
public:
    explicit RemoteFileList(FileManagerView *view)
        : m_view(view)
    {
    }

protected:
    // The drag handlers do not call QTreeView, since a drop here is an upload run by the view and
    // not an insertion into the model. The frame goes on at enter and must come off at both leave
    // and drop.
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // Rows of this list are not dropped back onto it: that would fetch and upload the file again.
        if (event->source() == this || !isUriDrag(event->mimeData())) {
            event->ignore();
            return;
        }
        m_view->setDropTargeted(true);
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (event->source() == this || !isUriDrag(event->mimeData())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent *event) override
    {
        m_view->setDropTargeted(false);
        event->accept();
    }
    void dropEvent(QDropEvent *event) override
    {
        // A drop ends the drag without a leave event, so the frame has to be taken off here as
        // well.
        m_view->setDropTargeted(false);
        if (event->source() == this) {
            event->ignore();
            return;
        }
        QStringList paths;
        for (const QUrl &url : event->mimeData()->urls()) {
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
        // Accepted before the upload starts, because the question about existing files may hold
        // this handler in an event loop of its own.
        event->acceptProposedAction();
        m_view->uploadDropped(paths);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QTreeView::resizeEvent(event);
        // The view creates the frame and the empty message after this list, hence the null checks.
        if (QWidget *highlight = m_view->dropHighlight())
            highlight->setGeometry(rect());
        if (QLabel *overlay = m_view->emptyOverlay()) {
            overlay->adjustSize();
            const QRect area = viewport()->rect();
            overlay->move(area.center() - QPoint(overlay->width() / 2, overlay->height() / 2));
        }
    }

private:
    FileManagerView *m_view;
};

} // namespace

// The order of the steps matters. The toolbar must exist before syncToolbar() looks its buttons up
// by name, and the list needs its model before its selection model can be connected. The saved
// view state is applied after the signals are connected, and the sync calls at the end bring the
// bars in line with a session that may already be connected and listed.
FileManagerView::FileManagerView(std::shared_ptr<FileSession> session, SessionManager *sessions, QWidget *parent)
    : QWidget(parent)
    , m_session(std::move(session))
    , m_sessions(sessions)
    , m_model(new FileListModel(m_session.get(), this))
    , m_localPane(new LocalPane(this))
{
    // At most half the screen: a small or scaled screen still holds the window around it. The
    // height is the layout's own minimum: when less room is left (an approval card above), the
    // list gives it up and the bars stay whole.
    setMinimumWidth(ScreenFit::bounded(QSize(640, 420), this, 0.5).width());
    // The dialogs are replaceable functions. Their callers treat an unset one like a dialog the
    // user cancelled: an empty answer starts nothing.
    askSavePath = [this](const QString &proposedName) {
        return QFileDialog::getSaveFileName(this, QString(), QDir::home().filePath(proposedName));
    };
    askUploadFiles = [this] {
        // Destroyed on return; as a mere child of the view each dialog would stay in memory until
        // the view goes.
        const std::unique_ptr<QFileDialog> dialog(
            FileChooser::openDialog(this, QStringLiteral("Dateien hochladen"), QFileDialog::ExistingFiles));
        return dialog->exec() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    };
    // The drag's data object can outlive this view, in which case the drop gets an empty path and
    // thus no data.
    m_model->fetchForDrag = [self = QPointer(this)](const RemoteEntry &entry) {
        return self ? self->fetchNow(entry) : QString();
    };
    // What the server refuses to overwrite unasked is asked here, over whichever sheet is open.
    m_session->askWrite = [self = QPointer(this)](FileSession::WriteQuestion question, const QString &name,
                                                  const QString &reason) {
        // The session can outlive this view. With nobody left to ask, the write is cancelled
        // rather than forced.
        if (!self)
            return FileSession::WriteAnswer::cancel;
        QWidget *over = QApplication::activeModalWidget();
        const FileSession::WriteAnswer answer =
            FileQuestions::askWrite(over && self->isAncestorOf(over) ? over : self.data(), question, name, reason);
        return answer;
    };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());
    column->addWidget(ViewStyle::divider());
    column->addWidget(buildPathBar());
    column->addWidget(ViewStyle::divider());

    m_content = new QSplitter(Qt::Horizontal);
    // Dragging the handle cannot fold a side away, so whether the local pane is visible stays in
    // step with m_showLocalPane.
    m_content->setChildrenCollapsible(false);
    m_localPaneView =
        new LocalPaneView(m_localPane, [this](const QString &path) { run(uploadFromLocalPane(path)); });
    // Hidden until the saved state, applied further down, asks for it.
    m_localPaneView->hide();
    m_content->addWidget(m_localPaneView);

    auto *list = new RemoteFileList(this);
    m_list = list;
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setAlternatingRowColors(true);
    // Lets the view compute row positions from a single height instead of measuring row after row,
    // which tells in large folders.
    m_list->setUniformRowHeights(true);
    // One row at a time: m_selection holds a single name, and the toolbar acts on that one entry.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    m_list->setDefaultDropAction(Qt::CopyAction);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *header = m_list->header();
    // The name column takes up the spare width, so the last column must not stretch as well.
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionResizeMode(FileListModel::nameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FileListModel::sizeColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(FileListModel::modifiedColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(FileListModel::permissionsColumn, QHeaderView::Fixed);
    header->resizeSection(FileListModel::sizeColumn, 90);
    header->resizeSection(FileListModel::modifiedColumn, 140);
    header->resizeSection(FileListModel::permissionsColumn, 96);
    // Maps the model's sort key back to its column, the reverse of keyOfColumn(). A new key has to
    // be added in both places.
    const auto syncHeader = [this] {
        const int column = m_model->sortKey() == FileListModel::SortKey::name   ? FileListModel::nameColumn
                           : m_model->sortKey() == FileListModel::SortKey::size ? FileListModel::sizeColumn
                                                                                 : FileListModel::modifiedColumn;
        m_list->header()->setSortIndicator(column, m_model->sortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    };
    syncHeader();
    connect(header, &QHeaderView::sectionClicked, this, [this, syncHeader](int section) {
        if (const std::optional<FileListModel::SortKey> key = FileListModel::keyOfColumn(section))
            m_model->toggleSort(*key);
        // The header flips its own mark on any click; the mark follows the model's order only.
        syncHeader();
    });

    // A child of the viewport and in no layout, so nothing positions it by itself: the list's
    // resizeEvent() and syncOverlay() centre it by hand.
    m_emptyOverlay = new QLabel(m_list->viewport());
    m_emptyOverlay->setObjectName(QStringLiteral("emptyOverlay"));
    m_emptyOverlay->setAlignment(Qt::AlignCenter);
    m_emptyOverlay->setText(QStringLiteral("Ordner ist leer"));
    m_emptyOverlay->setForegroundRole(QPalette::PlaceholderText);
    m_emptyOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A child of the list rather than of its viewport, so the frame encloses the header too.
    m_dropHighlight = new DropHighlight(m_list);
    m_content->addWidget(m_list);
    // Extra width goes to the remote list, while the local pane keeps the width it was given.
    m_content->setStretchFactor(0, 0);
    m_content->setStretchFactor(1, 1);
    m_content->setSizes({260, 640});
    // Short of room, the lists shrink to their header and one row; the bars around them stay whole.
    m_content->setMinimumHeight(m_list->header()->sizeHint().height() + m_list->fontMetrics().lineSpacing() + 8);
    column->addWidget(m_content, 1);
    column->addWidget(ViewStyle::divider());
    column->addWidget(buildStatusBar());

    connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (const std::optional<RemoteEntry> entry = entryAt(index))
            handleOpen(*entry);
    });
    connect(m_list, &QTreeView::customContextMenuRequested, this, [this](const QPoint &at) {
        const std::optional<RemoteEntry> entry = entryAt(m_list->indexAt(at));
        // A click below the last row hits no entry and opens no menu.
        if (!entry)
            return;
        QMenu *menu = rowMenu(*entry, this);
        // The menu is a child of the view, so without this each right click would leave another
        // one behind.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        // Only the list changes the selection; a new listing keeps the name.
        if (const std::optional<RemoteEntry> entry = entryAt(index)) {
            m_selection = entry->name;
            m_session->viewState().selection = m_selection;
        }
        syncToolbar();
    });
    // The connection is made after setModel(), so the list and its selection model have dealt with
    // the reset before this runs. Called earlier, restoreSelection() would have its row wiped
    // again.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        restoreSelection();
        syncOverlay();
        syncToolbar();
    });

    FileSession *observed = m_session.get();
    connect(observed, &FileSession::pathChanged, this, [this] {
        m_pathField->setText(m_session->path());
        // The history moves with the folder.
        syncToolbar();
    });
    // The empty message depends on the connection as well as on the rows, so a change of
    // connection alone has to update it.
    connect(observed, &FileSession::connectedChanged, this, [this] {
        syncToolbar();
        syncStatus();
        syncOverlay();
    });
    connect(observed, &FileSession::busyChanged, this, &FileManagerView::syncToolbar);
    connect(observed, &FileSession::statusChanged, this, &FileManagerView::syncStatus);
    connect(observed, &FileSession::transfersChanged, this, [this] {
        syncToolbar();
        syncStatus();
    });
    buildShortcuts();
    m_list->installEventFilter(this);

    // A view made anew for the same session looks as the last one was left.
    const FileSession::ViewState state = m_session->viewState();
    // If this changes the filter, the model resets and restoreSelection() runs while m_selection
    // is still unset; that is why the stored name is selected by a further call below.
    m_model->setShowHidden(state.showHidden);
    m_selection = state.selection;
    if (!state.localFolder.isEmpty())
        m_localPane->setPath(state.localFolder);
    // Connected after the stored folder was set, so putting it back is not recorded as a move by
    // the user.
    connect(m_localPane, &LocalPane::pathChanged, this,
            [this] { m_session->viewState().localFolder = m_localPane->path(); });
    if (state.showLocalPane)
        setShowLocalPane(true);
    restoreSelection();
    m_pathField->setText(m_session->path());
    syncToolbar();
    syncStatus();
    syncOverlay();
}

FileManagerView::~FileManagerView()
{
    // While the members they call back into still exist.
    delete m_formSheet;
    delete m_infoSheet;
    delete m_editorSheet;
    delete m_transfersSheet;
}

// Starts a task and returns without waiting for its end. The view is merely the context of the
// empty continuation: its destruction does not stop the task, so a coroutine of this class must
// check a QPointer after an await before it uses members.
void FileManagerView::run(QCoro::Task<> task) { QCoro::connect(std::move(task), this, [] {}); }

// The object name given to a button is its key: syncToolbar(), the shortcuts and toolButton() find
// it by that name. syncToolbar() uses the result without a null check, so a button can be renamed
// or removed only together with its uses there.
QWidget *FileManagerView::buildToolbar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("fileToolbar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    // On a narrow or scaled screen the bar gives up its last items rather than widening the
    // window beyond the screen: the list and the path stay whole.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    bar->setMinimumHeight(36);
    static const QHash<QString, QString> signs = {
        {QStringLiteral("back"), QStringLiteral("‹")},       {QStringLiteral("forward"), QStringLiteral("›")},
        {QStringLiteral("up"), QStringLiteral("↑")},         {QStringLiteral("home"), QStringLiteral("⌂")},
        {QStringLiteral("refresh"), QStringLiteral("↻")},    {QStringLiteral("newFolder"), QStringLiteral("+")},
        {QStringLiteral("upload"), QStringLiteral("⇡")},     {QStringLiteral("download"), QStringLiteral("⇣")},
        {QStringLiteral("preview"), QStringLiteral("◎")},    {QStringLiteral("info"), QStringLiteral("i")},
        {QStringLiteral("hideHidden"), QStringLiteral("◉")}, {QStringLiteral("showHidden"), QStringLiteral("○")},
        {QStringLiteral("localPane"), QStringLiteral("◧")},  {QStringLiteral("sync"), QStringLiteral("⇄")},
    };
    // Captures locals by reference, which holds because it is called only while buildToolbar()
    // runs. The actions passed in outlive that and capture nothing but `this`.
    const auto add = [&](const QString &name, const QString &symbol, const QString &help, auto action) {
        QToolButton *button = glyphButton(symbol, help, signs.value(name));
        button->setObjectName(name);
        connect(button, &QToolButton::clicked, this, action);
        row->addWidget(button);
        return button;
    };
    add(QStringLiteral("back"), QStringLiteral("chevron.left"), QStringLiteral("Zurück"),
        [this] { run(m_session->goBack()); });
    add(QStringLiteral("forward"), QStringLiteral("chevron.right"), QStringLiteral("Vor"),
        [this] { run(m_session->goForward()); });
    add(QStringLiteral("up"), QStringLiteral("arrow.up"), QStringLiteral("Übergeordneter Ordner"),
        [this] { run(m_session->goUp()); });
    add(QStringLiteral("home"), QStringLiteral("house"), QStringLiteral("Home"), [this] { run(m_session->goHome()); });
    add(QStringLiteral("refresh"), QStringLiteral("arrow.clockwise"), QStringLiteral("Aktualisieren"),
        [this] { run(m_session->refresh()); });
    auto *separator = new QFrame;
    separator->setFrameShape(QFrame::VLine);
    separator->setFixedHeight(16);
    row->addWidget(separator);
    add(QStringLiteral("newFolder"), QStringLiteral("folder.badge.plus"), QStringLiteral("Neuer Ordner"),
        [this] { openNewFolderSheet(); });
    add(QStringLiteral("upload"), QStringLiteral("arrow.up.doc"), QStringLiteral("Hochladen…"),
        [this] { uploadViaPanel(); });
    // The entry is looked up at the click, not when the button was enabled, so a listing that
    // arrived in between is respected.
    add(QStringLiteral("download"), QStringLiteral("arrow.down.doc"), QStringLiteral("Herunterladen"), [this] {
        if (const std::optional<RemoteEntry> entry = selectedEntry())
            entry->isDirectory ? downloadFolder(*entry) : download(*entry);
    });
    add(QStringLiteral("preview"), QStringLiteral("eye"), QStringLiteral("Vorschau"), [this] {
        if (const std::optional<RemoteEntry> entry = selectedEntry())
            preview(*entry);
    });
    add(QStringLiteral("info"), QStringLiteral("info.circle"), QStringLiteral("Informationen"), [this] {
        if (const std::optional<RemoteEntry> entry = selectedEntry())
            openInfoSheet(*entry);
    });
    row->addStretch(1);
    // Two buttons, one shown at a time: the symbol and the tooltip say what a click does.
    add(QStringLiteral("hideHidden"), QStringLiteral("eye"), QStringLiteral("Versteckte Dateien ausblenden"),
        [this] { setShowHidden(false); });
    add(QStringLiteral("showHidden"), QStringLiteral("eye.slash"), QStringLiteral("Versteckte Dateien zeigen"),
        [this] { setShowHidden(true); });
    QToolButton *pane = glyphButton(QStringLiteral("rectangle.split.2x1"),
                                    QStringLiteral("Lokales Verzeichnis daneben (Dual-Pane)"), signs.value("localPane"));
    pane->setObjectName(QStringLiteral("localPane"));
    pane->setCheckable(true);
    // A checkable button flips its mark by itself on a click. setShowLocalPane() ends in
    // syncToolbar(), which sets the mark from m_showLocalPane again.
    connect(pane, &QToolButton::clicked, this, [this] { setShowLocalPane(!m_showLocalPane); });
    row->addWidget(pane);
    QToolButton *sync = glyphButton(QStringLiteral("arrow.triangle.2.circlepath"),
                                    QStringLiteral("Verzeichnisse abgleichen"), signs.value("sync"));
    sync->setObjectName(QStringLiteral("sync"));
    // The button has no action of its own; a press opens the menu at once.
    sync->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(sync);
    connect(menu->addAction(QStringLiteral("Lokal → Server (fehlende/geänderte hochladen)")), &QAction::triggered,
            this, [this] { run(syncLocalToRemote()); });
    connect(menu->addAction(QStringLiteral("Server → Lokal (fehlende/geänderte herunterladen)")), &QAction::triggered,
            this, [this] { run(syncRemoteToLocal()); });
    menu->addSeparator();
    // A disabled action serves as a line of explanation inside the menu.
    menu->addAction(QStringLiteral("Abgleich vergleicht nur das aktuelle Verzeichnis (nicht rekursiv)."))
        ->setEnabled(false);
    sync->setMenu(menu);
    row->addWidget(sync);
    m_busy = new QProgressBar;
    // An empty range makes the bar show a running animation instead of a value, since the length
    // of the work is not known.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(36, 8);
    row->addWidget(m_busy);
    QToolButton *transfers = add(QStringLiteral("transfers"), QStringLiteral("arrow.up.arrow.down.circle"),
                                 QStringLiteral("Übertragungen"), [this] { openTransfersSheet(); });
    transfers->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *dot = new StatusDot(8, StatusDot::orange());
    m_toolbarDot = dot;
    row->addWidget(dot);
    return bar;
}

QWidget *FileManagerView::buildPathBar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);
    auto *icon = new QLabel;
    SymbolIcons::follow(icon, QStringLiteral("folder"), 16, &SymbolIcons::secondary);
    row->addWidget(icon);
    m_pathField = new QLineEdit;
    m_pathField->setObjectName(QStringLiteral("pathField"));
    m_pathField->setPlaceholderText(QStringLiteral("Pfad"));
    m_pathField->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row->addWidget(m_pathField, 1);
    auto *go = new QPushButton(QStringLiteral("Gehe zu"));
    go->setObjectName(QStringLiteral("goTo"));
    // Keeps the button from becoming the default one that Enter presses if the view stands in a
    // dialog.
    go->setAutoDefault(false);
    row->addWidget(go);
    // Enter and the button share this path. The text goes to the session as typed, and the field
    // is rewritten when pathChanged reports the folder.
    const auto navigate = [this] { run(m_session->navigate(m_pathField->text())); };
    connect(m_pathField, &QLineEdit::returnPressed, this, navigate);
    connect(go, &QPushButton::clicked, this, navigate);
    return bar;
}

QWidget *FileManagerView::buildStatusBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("fileStatusBar"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    auto *dot = new StatusDot(7, StatusDot::orange());
    m_statusDot = dot;
    row->addWidget(dot);
    // A long status neither widens the window nor is cut without "…".
    m_statusLabel = new ElidedLabel;
    m_statusLabel->setFont(ViewStyle::sized(m_statusLabel->font(), 11));
    m_statusLabel->setForegroundRole(QPalette::PlaceholderText);
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    row->addWidget(m_statusLabel, 1);
    m_transferLabel = ViewStyle::caption(QString(), 10);
    // Kept on one line, as a wrapped file name would make the bar taller.
    m_transferLabel->setWordWrap(false);
    row->addWidget(m_transferLabel);
    m_transferBar = new QProgressBar;
    // Counts in thousandths, which moves the bar in finer steps than whole percents would;
    // syncStatus() scales to this range.
    m_transferBar->setRange(0, 1000);
    m_transferBar->setTextVisible(false);
    m_transferBar->setFixedSize(90, 6);
    row->addWidget(m_transferBar);
    m_transferPercent = ViewStyle::caption(QString(), 10);
    m_transferPercent->setWordWrap(false);
    row->addWidget(m_transferPercent);
    return bar;
}

void FileManagerView::buildShortcuts()
{
    // Only while the focus is in this view: a terminal shown beside it keeps Ctrl+R, Ctrl+I and
    // the rest for the shell.
    const auto bind = [this](const QKeySequence &keys, const QString &button) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // A shortcut clicks the toolbar button instead of calling the session, so key and button
        // share one action and one enabled state: Ctrl+N with Shift does nothing while the session
        // is not connected.
        connect(shortcut, &QShortcut::activated, this, [this, button] {
            QAbstractButton *target = toolButton(button);
            if (target && target->isEnabled())
                target->click();
        });
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), QStringLiteral("back"));
    bind(QKeySequence(Qt::CTRL | Qt::Key_BracketRight), QStringLiteral("forward"));
    bind(QKeySequence(Qt::ALT | Qt::Key_Up), QStringLiteral("up"));
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), QStringLiteral("refresh"));
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), QStringLiteral("newFolder"));
    bind(QKeySequence(Qt::CTRL | Qt::Key_I), QStringLiteral("info"));
}

// `hidden` stands for whichever of the two hidden-file buttons applies at the moment. Other names
// are searched among the children, and an unknown one gives null, which callers passing a free
// name have to check.
QAbstractButton *FileManagerView::toolButton(const QString &name) const
{
    if (name == QLatin1String("hidden"))
        return toolButton(showHidden() ? QStringLiteral("hideHidden") : QStringLiteral("showHidden"));
    return findChild<QAbstractButton *>(name);
}

// Works the toolbar out afresh from the session, the model and m_selection instead of patching
// single buttons, so a caller need not say what has changed. It relies on buildToolbar() having
// run.
void FileManagerView::syncToolbar()
{
    const bool connected = m_session->connected();
    const std::optional<RemoteEntry> selected = selectedEntry();
    toolButton(QStringLiteral("back"))->setEnabled(!m_session->backStack().isEmpty());
    toolButton(QStringLiteral("forward"))->setEnabled(!m_session->forwardStack().isEmpty());
    toolButton(QStringLiteral("newFolder"))->setEnabled(connected);
    toolButton(QStringLiteral("upload"))->setEnabled(connected);
    toolButton(QStringLiteral("download"))->setEnabled(selected.has_value());
    toolButton(QStringLiteral("preview"))->setEnabled(selected && !selected->isDirectory);
    toolButton(QStringLiteral("info"))->setEnabled(selected.has_value());
    toolButton(QStringLiteral("hideHidden"))->setVisible(showHidden());
    toolButton(QStringLiteral("showHidden"))->setVisible(!showHidden());
    toolButton(QStringLiteral("localPane"))->setChecked(m_showLocalPane);
    QAbstractButton *sync = toolButton(QStringLiteral("sync"));
    sync->setVisible(m_showLocalPane);
    sync->setEnabled(connected);
    m_busy->setVisible(m_session->busy());
    const qsizetype count = m_session->transfers().size();
    // Beside the symbol, or beside its stand-in sign where the icon theme has no picture. The button
    // has no stand-in of its own, which a change of palette would write over the count.
    QAbstractButton *transfers = toolButton(QStringLiteral("transfers"));
    const QString number = count ? QString::number(count) : QString();
    // With 3 transfers the text is "⇅ 3" without a picture and "3" with one. With no transfers
    // trimmed() takes the space off, leaving "⇅" or nothing.
    transfers->setText(transfers->icon().isNull() ? (QStringLiteral("⇅ ") + number).trimmed() : number);
    m_toolbarDot->setColour(connected ? StatusDot::green() : StatusDot::orange());
}

// Shows the session's status and at most one transfer. With none running the three transfer
// widgets are hidden and their old contents stay in place unseen.
void FileManagerView::syncStatus()
{
    m_statusDot->setColour(m_session->connected() ? StatusDot::green() : StatusDot::orange());
    m_statusLabel->setFullText(m_session->status());
    // The newest running transfer: the list holds the most recent first.
    const FileSession::Transfer *running = nullptr;
    for (const FileSession::Transfer &transfer : m_session->transfers()) {
        if (transfer.state == FileSession::Transfer::State::running) {
            running = &transfer;
            break;
        }
    }
    m_transferLabel->setVisible(running);
    m_transferBar->setVisible(running);
    m_transferPercent->setVisible(running);
    if (!running)
        return;
    m_transferLabel->setText((running->isUpload ? QStringLiteral("↑ ") : QStringLiteral("↓ ")) + running->name);
    // The bar runs from 0 to 1000, so a fraction of 0.375 becomes 375.
    m_transferBar->setValue(int(TransferFigures::fraction(*running) * 1000.0));
    m_transferPercent->setText(QString::number(TransferFigures::percent(*running)) + QStringLiteral(" %"));
}

// Judges by the rows shown, not by the session's entries, so a folder holding nothing but dot
// files also counts as empty while those are hidden.
void FileManagerView::syncOverlay()
{
    // A session not yet connected has no folder to call empty.
    m_emptyOverlay->setVisible(m_model->rows().isEmpty() && m_session->connected());
    m_emptyOverlay->adjustSize();
    const QRect area = m_list->viewport()->rect();
    // A viewport 400 wide has its centre at 199, so a label 100 wide starts at 149.
    m_emptyOverlay->move(area.center() - QPoint(m_emptyOverlay->width() / 2, m_emptyOverlay->height() / 2));
}

// The geometry is set anew on each call because the frame is in no layout, and raise() puts it
// above the list's other children.
void FileManagerView::setDropTargeted(bool value)
{
    m_dropTargeted = value;
    m_dropHighlight->setGeometry(m_list->rect());
    m_dropHighlight->setVisible(value);
    m_dropHighlight->raise();
}

// Gives a copy, or none for an invalid or outdated index. The copy matters to callers that go on
// to open a menu or a dialog, during which a new listing can replace the model's rows.
std::optional<RemoteEntry> FileManagerView::entryAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_model->rows().size())
        return std::nullopt;
    return m_model->rows()[index.row()];
}

// Selects the row that now carries the remembered name. If that name is not shown, the list's
// selection is cleared but m_selection stays, so the entry is selected again once it reappears,
// for example when hidden files are shown.
void FileManagerView::restoreSelection()
{
    const int row = m_selection ? m_model->rowOf(*m_selection) : -1;
    QItemSelectionModel *selection = m_list->selectionModel();
    // Otherwise the currentChanged handler would take this for a choice by the user, store it and
    // update the toolbar once more.
    const QSignalBlocker block(selection);
    if (row < 0) {
        selection->clear();
        return;
    }
    selection->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Looks in the session's entries rather than in the model's rows, so the result does not depend on
// the hidden-file filter. A name that is no longer listed gives none, which disables the buttons
// that need an entry.
std::optional<RemoteEntry> FileManagerView::selectedEntry() const
{
    if (!m_selection)
        return std::nullopt;
    for (const RemoteEntry &entry : m_session->entries()) {
        if (entry.name == *m_selection)
            return entry;
    }
    return std::nullopt;
}

void FileManagerView::setSelection(const std::optional<QString> &name)
{
    m_selection = name;
    // Stored here as well, because restoreSelection() blocks the signal whose handler would
    // otherwise do it.
    m_session->viewState().selection = name;
    restoreSelection();
    syncToolbar();
}

bool FileManagerView::showHidden() const { return m_model->showHidden(); }

void FileManagerView::setShowHidden(bool value)
{
    // If the value changes, the model resets, and the modelReset handler finds the selection and
    // the empty message anew.
    m_model->setShowHidden(value);
    m_session->viewState().showHidden = value;
    syncToolbar();
}

void FileManagerView::setShowLocalPane(bool value)
{
    m_showLocalPane = value;
    m_session->viewState().showLocalPane = value;
    m_localPaneView->setVisible(value);
    // Each showing lists the folder anew; hiding lists nothing.
    if (value)
        m_localPane->refresh();
    syncToolbar();
}

// A folder is deleted only after a yes, anything else at once. The question runs an event loop in
// which the listing may change, so `entry` must not refer to one of the model's rows; the callers
// here pass copies.
void FileManagerView::removeAsked(const RemoteEntry &entry)
{
    if (entry.isDirectory) {
        const bool yes = confirmed(this, QMessageBox::Warning, QStringLiteral("Ordner löschen"),
                                   QStringLiteral("Den Ordner „%1“ mit seinem ganzen Inhalt löschen?").arg(entry.name),
                                   QStringLiteral("Löschen"), QMessageBox::DestructiveRole);
        // The keyboard goes back to the list the question came from.
        activateWindow();
        m_list->setFocus();
        if (!yes)
            return;
    }
    run(m_session->remove(entry));
}

// Has three outcomes: an empty list when none of the files is there yet, the names to replace
// after a yes, and no value when the user declines. The callers give the list to upload(); no
// value calls off the whole batch, including files that would be new.
std::optional<QStringList> FileManagerView::replaceAllowed(const QStringList &localPaths)
{
    QStringList existing;
    // A link is named with the file it leads to: that file is what an upload replaces.
    QStringList shown;
    for (const QString &localPath : localPaths) {
        const QFileInfo info(localPath);
        // Folders and paths that no longer exist raise no question here, but they stay in the
        // caller's list.
        if (!info.isFile())
            continue;
        // Compared as bytes, because two server names that are not valid UTF-8 can look the same
        // as text.
        const QByteArray raw = QFile::encodeName(info.fileName());
        for (const RemoteEntry &entry : m_session->entries()) {
            if (entry.rawName == raw) {
                existing.append(info.fileName());
                // Both names go into one arg() call, so a "%2" inside the first is not taken for a
                // placeholder.
                shown.append(
                    entry.isSymlink
                        ? QStringLiteral("„%1“ (Verknüpfung auf „%2“)").arg(info.fileName(), entry.linkTargetText())
                        : QStringLiteral("„%1“").arg(info.fileName()));
                break;
            }
        }
    }
    if (existing.isEmpty())
        return existing;
    // The count goes in before the names: a "%1" within a file name then meets no later arg() that
    // would replace it.
    const QString text = existing.size() == 1
                             ? QStringLiteral("%1 gibt es in diesem Ordner schon. Ersetzen?").arg(shown.first())
                             : QStringLiteral("%1 Dateien gibt es in diesem Ordner schon: %2. Ersetzen?")
                                   .arg(existing.size())
                                   .arg(shown.join(QStringLiteral(", ")));
    if (!confirmed(this, QMessageBox::Question, QStringLiteral("Ersetzen?"), text, QStringLiteral("Ersetzen"),
                   QMessageBox::AcceptRole))
        return std::nullopt;
    return existing;
}

bool FileManagerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as
        // plain. With Ctrl, Shift or Alt held the key goes on to the list.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const std::optional<RemoteEntry> entry = entryAt(m_list->currentIndex());
        if (plain && entry && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            handleOpen(*entry);
            // Stops the event here, so that QTreeView does not act on the same key again.
            return true;
        }
        if (plain && entry && key->key() == Qt::Key_Delete) {
            removeAsked(*entry);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Double click and Return both end here: a folder is entered, a file is saved under a path the
// user picks.
void FileManagerView::handleOpen(const RemoteEntry &entry)
{
    if (entry.isDirectory)
        run(m_session->open(entry));
    else
        download(entry);
}

// The save dialog runs an event loop before the download starts, so `entry` has to stay valid
// across it. An empty path means the dialog was cancelled.
void FileManagerView::download(const RemoteEntry &entry)
{
    const QString target = askSavePath ? askSavePath(entry.name) : QString();
    if (!target.isEmpty())
        run(m_session->download(entry, target));
}

void FileManagerView::downloadFolder(const RemoteEntry &entry)
{
    // Proposes `logs.tar.gz` for a folder named `logs`.
    const QString target = askSavePath ? askSavePath(entry.name + QStringLiteral(".tar.gz")) : QString();
    if (!target.isEmpty())
        run(m_session->downloadFolder(entry, target));
}

void FileManagerView::uploadViaPanel()
{
    const QStringList files = askUploadFiles ? askUploadFiles() : QStringList();
    if (files.isEmpty())
        return;
    // No value means the user said no, which is not the same as an empty list: that one lets the
    // upload run with nothing to replace.
    if (const std::optional<QStringList> replace = replaceAllowed(files))
        run(m_session->upload(files, *replace));
}

void FileManagerView::uploadDropped(const QStringList &localPaths)
{
    if (localPaths.isEmpty())
        return;
    if (const std::optional<QStringList> replace = replaceAllowed(localPaths))
        run(m_session->upload(localPaths, *replace));
}

// Downloads one file while the caller waits and gives its local path, or an empty string on
// failure. The drag's data object comes here when a drop target asks for its data. The nested
// event loop keeps delivering events meanwhile, so other handlers of this view can run before it
// returns.
QString FileManagerView::fetchNow(const RemoteEntry &entry)
{
    if (entry.isDirectory)
        return {};
    if (!m_session->connected()) {
        // The drop target only learns that there is no data; the reason has to go to the status
        // line.
        m_session->setStatus(QStringLiteral("Download fehlgeschlagen: keine Verbindung zum Server"));
        return {};
    }
    const QString folder = AppSupportPaths::newPrivateDownloadFolder();
    if (folder.isEmpty()) {
        m_session->setStatus(QStringLiteral("Download fehlgeschlagen: kein privater Ordner im Cache anlegbar"));
        return {};
    }
    const QString target = QDir(folder).filePath(entry.name);
    // The drop target waits for the data, so the download runs to its end here.
    QEventLoop loop;
    bool finished = false;
    // The continuation writes to locals by reference. They stay alive because this function does
    // not return before the loop has ended.
    QCoro::connect(m_session->download(entry, target), &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A download that has already ended called quit() on a loop that was not running, which has no
    // effect; exec() would then wait without end.
    if (!finished)
        loop.exec();
    // The download's outcome is not handed back, so the file on disk is the test of success.
    return QFileInfo(target).isFile() ? target : QString();
}

void FileManagerView::preview(const RemoteEntry &entry)
{
    if (entry.isDirectory)
        return;
    run(fetchAndPreview(entry));
}

// The path is taken by value: a reference could dangle once the coroutine has suspended and its
// caller has returned.
QCoro::Task<> FileManagerView::uploadFromLocalPane(QString localPath)
{
    QPointer self(this);
    // Built before the await: GCC cannot keep a braced list alive across a suspension.
    QStringList files;
    files.append(localPath);
    const std::optional<QStringList> replace = replaceAllowed(files);
    if (!replace)
        co_return;
    co_await m_session->upload(files, *replace);
    // The view may have been destroyed during the await, and the pane is reached through its
    // members.
    if (self)
        m_localPane->refresh();
}

QCoro::Task<> FileManagerView::fetchAndPreview(RemoteEntry entry)
{
    QPointer self(this);
    // Held by the coroutine itself, so the session lives until the download has ended, even if the
    // view is closed; in that case no preview opens.
    const std::shared_ptr<FileSession> session = m_session;
    {
        const QString folder = AppSupportPaths::newPrivateDownloadFolder();
        if (folder.isEmpty()) {
            session->setStatus(QStringLiteral("Download fehlgeschlagen: kein privater Ordner im Cache anlegbar"));
            co_return;
        }
        const QString target = QDir(folder).filePath(entry.name);
        co_await session->download(entry, target);
        // A failed download has said why in the status line; there is nothing to show.
        if (self && QFileInfo(target).isFile())
            FilePreview::shared()->showFile(target);
    }
}

// Joins folder and name without doubling the slash: both `/srv` and `/srv/` with `a.txt` give
// `/srv/a.txt`. A path with a control character gives none, since a terminal would act on it, a
// line break for instance like the Enter key.
std::optional<QString> FileManagerView::terminalPath(const QString &folder, const QString &name)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += name;
    if (SessionManager::holdsControlCharacter(path))
        return std::nullopt;
    return path;
}

// Hands the entry's full path to a terminal of the session's host. Where that is not possible the
// reason goes to the status line, and nothing is sent.
void FileManagerView::sendToClaude(const RemoteEntry &entry)
{
    const std::optional<QString> path = terminalPath(m_session->path(), entry.name);
    if (!path) {
        m_session->setStatus(QStringLiteral("Pfad enthält Steuerzeichen — nicht an das Terminal gesendet."));
        return;
    }
    if (!m_sessions) {
        noTerminalFor(m_session.get());
        return;
    }
    // The hand-over switches a tab to its terminal, which takes this view away: it runs once the
    // menu or key that asked for it has returned, never inside this view's own signal.
    QMetaObject::invokeMethod(
        m_sessions,
        [sessions = m_sessions, session = std::weak_ptr<FileSession>(m_session), path = *path] {
            // The queued call holds the session weakly and so does not prolong its life. If the
            // session or the manager is gone by the time it runs, nothing happens.
            const std::shared_ptr<FileSession> files = session.lock();
            if (!sessions || !files)
                return;
            if (!sessions->giveToTerminal(path, files->host()))
                noTerminalFor(files.get());
        },
        Qt::QueuedConnection);
}

// Takes the session instead of using the view's member, because the queued call in sendToClaude()
// can run when the view no longer exists.
void FileManagerView::noTerminalFor(FileSession *session)
{
    session->setStatus(QStringLiteral("Kein Terminal für ") + session->host().displayName() +
                       QStringLiteral(" offen — öffne ein Terminal und starte claude."));
}

// Builds the menu without showing it; when it is deleted is up to the caller. Each action captures
// its own copy of the entry, because the menu stays open while new listings may replace the rows.
QMenu *FileManagerView::rowMenu(const RemoteEntry &entry, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const auto item = [&](const QString &text, auto action) {
        QAction *added = menu->addAction(text);
        connect(added, &QAction::triggered, this, action);
        return added;
    };
    item(QStringLiteral("An Claude senden"), [this, entry] { sendToClaude(entry); });
    menu->addSeparator();
    if (entry.isDirectory) {
        item(QStringLiteral("Öffnen"), [this, entry] { run(m_session->open(entry)); });
        item(QStringLiteral("Als .tar.gz laden…"), [this, entry] { downloadFolder(entry); });
    } else {
        item(QStringLiteral("Vorschau"), [this, entry] { preview(entry); });
        item(QStringLiteral("Herunterladen…"), [this, entry] { download(entry); });
        QAction *edit = item(QStringLiteral("Bearbeiten…"), [this, entry] { openEditorSheet(entry); });
        // The action stays enabled for a file that is too large; the tooltip names the limit, and
        // openEditorSheet() refuses with a status text.
        if (entry.size > RemoteTextFile::sizeLimit)
            edit->setToolTip(
                QStringLiteral("Zu groß für den Editor (höchstens %1)").arg(fileSizeText(RemoteTextFile::sizeLimit)));
    }
    menu->addSeparator();
    item(QStringLiteral("Umbenennen…"), [this, entry] { openRenameSheet(entry); });
    item(QStringLiteral("Rechte ändern…"), [this, entry] { openModeSheet(entry); });
    menu->addSeparator();
    // As the Delete key: a folder only after the question.
    item(QStringLiteral("Löschen"), [this, entry] { removeAsked(entry); });
    // QMenu does not show the tooltips of its actions unless told to.
    menu->setToolTipsVisible(true);
    return menu;
}

// Shows a sheet without waiting for it and remembers it in `slot`. The sheet that was there is
// deleted first, so a slot holds one at most; the new folder, rename and mode sheets share
// m_formSheet and replace one another. Closing deletes the sheet, and the QPointer then becomes
// null by itself. Since open() returns at once, a sheet's callbacks must hold copies rather than
// references to the caller's locals.
template <typename Sheet> void FileManagerView::present(Sheet *sheet, QPointer<Sheet> &slot)
{
    delete slot;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    slot = sheet;
    sheet->open();
}

void FileManagerView::openNewFolderSheet()
{
    auto *sheet = new FormSheet(QStringLiteral("Neuer Ordner"), QStringLiteral("Name"), m_newFolderName,
                                QStringLiteral("Anlegen"), [this](const QString &name) {
                                    // The next opening starts empty; a cancelled name is offered again.
                                    m_newFolderName.clear();
                                    run(m_session->makeDirectory(name));
                                },
                                this);
    // textEdited reports typing but not text set by the program, so the field's initial name does
    // not come back through here.
    connect(sheet->field(), &QLineEdit::textEdited, this, [this](const QString &text) { m_newFolderName = text; });
    present(sheet, m_formSheet);
}

void FileManagerView::openRenameSheet(const RemoteEntry &entry)
{
    // Taken from the raw bytes, as this is the text NameBytes::apply() measures an edit against to
    // keep the bytes of unchanged parts.
    const QString name = NameBytes::text(entry.rawName);
    auto *sheet = new FormSheet(QStringLiteral("Umbenennen"), QStringLiteral("Neuer Name"), name,
                                QStringLiteral("Umbenennen"),
                                [this, entry](const QString &typed) { run(m_session->rename(entry, typed)); }, this);
    // The name without its extension is selected, ready to be typed over.
    const qsizetype dot = entry.isDirectory ? -1 : name.lastIndexOf(QLatin1Char('.'));
    // `notes.txt` has its first 5 characters selected and `a.tar.gz` the part `a.tar`. In
    // `.bashrc` the dot stands at 0, so the whole name is selected, as it is for a folder.
    sheet->field()->setSelection(0, int(dot > 0 ? dot : name.size()));
    present(sheet, m_formSheet);
}

void FileManagerView::openModeSheet(const RemoteEntry &entry)
{
    auto *sheet = new FormSheet(QStringLiteral("Rechte ändern (chmod)"), QStringLiteral("Modus (z. B. 644)"),
                                QStringLiteral("644"), QStringLiteral("Anwenden"),
                                [this, entry](const QString &mode) { run(m_session->chmod(entry, mode)); }, this);
    // The field starts with a fixed 644, so the current rights stand beside it as a note.
    sheet->addNote(QStringLiteral("Aktuell: ") + entry.permissions);
    // A link has no rights of its own: the sheet changes those of the file it names.
    if (entry.isSymlink)
        sheet->addNote(QStringLiteral("„%1“ ist eine Verknüpfung: Geändert werden die Rechte ihres Ziels „%2“.")
                           .arg(entry.name, entry.linkTargetText()));
    present(sheet, m_formSheet);
}

void FileManagerView::openInfoSheet(const RemoteEntry &entry)
{
    // The mode sheet is opened from the event loop, after the info sheet's own handler has
    // returned. The view is checked first because it may be gone, and as the context of the queued
    // call it takes that call with it when destroyed in between.
    present(new InfoSheet(entry, m_session->path(),
                          [self = QPointer(this), entry] {
                              if (self)
                                  QMetaObject::invokeMethod(
                                      self, [self, entry] { self->openModeSheet(entry); }, Qt::QueuedConnection);
                          },
                          this),
            m_infoSheet);
}

void FileManagerView::openEditorSheet(const RemoteEntry &entry)
{
    // A large file would hold the window while the widget lays it out, and take its size many times
    // over in memory.
    if (entry.size > RemoteTextFile::sizeLimit) {
        // The limit itself still passes: 8388608 bytes open, 8388609 are refused.
        m_session->setStatus(QStringLiteral("„%1“ ist mit %2 zu groß für den Editor (höchstens %3).")
                                 .arg(entry.name, fileSizeText(entry.size), fileSizeText(RemoteTextFile::sizeLimit)));
        return;
    }
    present(new EditorSheet(m_session.get(), entry, this), m_editorSheet);
}

void FileManagerView::openTransfersSheet() { present(new TransfersSheet(m_session.get(), this), m_transfersSheet); }

// Uploads the differing files one after the other. After the first await the loop uses only
// `session` and its own list, so it carries on when the view is closed; the pane is refreshed only
// if the view is still there.
QCoro::Task<> FileManagerView::syncLocalToRemote()
{
    QPointer self(this);
    const std::shared_ptr<FileSession> session = m_session;
    // The list is worked out once, before the first await, so listings that arrive during the sync
    // do not change it.
    for (const PaneSync::Upload &upload : PaneSync::toRemote(m_localPane->entries(), session->entries())) {
        // A changed file is replaced, as the sync means to; one that appeared on the server since
        // the listing is asked about.
        QStringList replace;
        if (upload.replaces)
            replace.append(upload.file.name);
        co_await session->upload(QStringList(upload.file.path), replace);
    }
    // Lists the server's folder once more after the last upload, whether or not there was anything
    // to send.
    co_await session->refresh();
    if (self)
        m_localPane->refresh();
}

// Downloads the differing files one after the other, from a list fixed before the first await.
QCoro::Task<> FileManagerView::syncRemoteToLocal()
{
    QPointer self(this);
    const std::shared_ptr<FileSession> session = m_session;
    for (const RemoteEntry &entry : PaneSync::toLocal(session->entries(), m_localPane->entries())) {
        // Unlike the other direction, this one needs the view for the target folder of each file,
        // so it ends with the view and leaves the remaining files out.
        if (!self)
            co_return;
        // The pane's folder as it is now: moving the pane during a sync sends the rest there.
        co_await session->download(entry, QDir(m_localPane->path()).filePath(entry.name));
    }
    if (self)
        m_localPane->refresh();
}
