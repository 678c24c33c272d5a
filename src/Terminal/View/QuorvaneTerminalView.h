#pragma once

#include "Terminal/TerminalSessionController.h"
#include "Terminal/View/TerminalView.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>

class QMimeData;

// The terminal view of every SSH session: a TerminalView with two hooks that let the session take
// pastes and file drops first (its paste bridge uploads images and files to the server and types
// their remote paths). When a hook declines, the view's own paste and drop run.
class QuorvaneTerminalView : public TerminalView {
    Q_OBJECT

public:
    explicit QuorvaneTerminalView(QWidget *parent = nullptr);
    // Shows the controller's emulator, routes pastes and file drops to its paste bridge (through a
    // weak link: with the controller gone they decline), and opens web links that are clicked.
    explicit QuorvaneTerminalView(TerminalSessionController *controller, QWidget *parent = nullptr);

    // Asked first on every paste; true means the paste was handled.
    std::function<bool()> pasteInterceptor;
    // Asked on a drop that carries local files; true means the drop was handled.
    std::function<bool(const QList<QUrl> &)> fileDropHandler;

    TerminalSessionController *controller() const { return m_controller; }

    // The one view of a controller, made on first use and gone with the controller, so that the
    // screen, scrollback and selection survive the surrounding layout being rebuilt. The view takes
    // the keyboard focus on the next turn of the event loop, if it is in a window by then.
    static QuorvaneTerminalView *forController(TerminalSessionController *controller);
    // The controller's view if one was made, without making one and without moving the focus: for
    // controls beside the terminal (the find bar) that act on it while they keep the keyboard.
    static QuorvaneTerminalView *existingFor(TerminalSessionController *controller);

    // Gives sessions the desktop's clipboard and beep (TerminalSessionController::Desktop); the
    // application calls it once at start-up.
    static void installDesktop();

public slots:
    void paste() override;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    static QList<QUrl> localFiles(const QMimeData *mime);

    QPointer<TerminalSessionController> m_controller;
};
