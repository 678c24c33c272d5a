#pragma once

#include "Terminal/Engine/TerminalEmulator.h"
#include "Terminal/View/TerminalPainter.h"
#include "Terminal/View/TerminalSelection.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QScrollBar;

// The widget that shows a TerminalEmulator and takes the user's input for it. It reads the
// emulator only through its const getters; typed keys, pastes, mouse and focus reports and size
// changes leave as signals, which setEmulator() connects to the emulator. The emulator belongs
// to its session; the view may be shown, hidden and moved without losing anything.
//
// Keys: plain Ctrl chords go to the shell; the view's own shortcuts are Ctrl+Shift+C (copy) and
// Ctrl+Shift+V (paste), plus Shift+Insert (paste) and Shift+PageUp/PageDown (scroll back).
// Mouse: drag selects (double click: word, triple: line); while the program takes the mouse,
// Shift+drag still selects. Ctrl+click opens a link under the pointer through linkActivated.
class TerminalView : public QWidget {
    Q_OBJECT

public:
    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    // Shows `emulator` (not owned; nullptr shows nothing) and connects the input signals to it.
    // The emulator takes the view's size at once.
    void setEmulator(TerminalEmulator *emulator);
    TerminalEmulator *emulator() const { return m_emulator; }

    // A monospaced font: DejaVu Sans Mono or whatever the system offers for the TypeWriter hint.
    static QFont defaultFont();

    // Theme colours. The font is the widget's own (QWidget::setFont).
    QColor foregroundColor() const { return m_style.foreground; }
    QColor backgroundColor() const { return m_style.background; }
    QColor caretColor() const { return m_style.caret; }
    void setForegroundColor(const QColor &color);
    void setBackgroundColor(const QColor &color);
    void setCaretColor(const QColor &color);

    // While false, mouse events never go to the program, even when it asks for them.
    void setMouseReportingAllowed(bool allowed);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    QSize cellSize() const { return {m_style.cellWidth, m_style.cellHeight}; }
    // The area of the cells, left of the scroll bar.
    QRect terminalArea() const;

    // How many lines the view shows above the live screen; 0 follows the output.
    int scrollOffset() const { return m_scrollOffset; }
    void scrollLines(int lines); // positive goes back in time
    void scrollToBottom();

    bool hasSelection() const { return !m_selection.isEmpty(); }
    QString selectedText() const;
    // Selects the next (previous) match after (before) the selection, or from the top (bottom)
    // of the view without one, and scrolls it into view when asked. False when nothing matches.
    bool findNext(const QString &term, const TerminalSearchOptions &options = {}, bool scrollToResult = true);
    bool findPrevious(const QString &term, const TerminalSearchOptions &options = {}, bool scrollToResult = true);

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Frames at most this often: a flood of output repaints once per frame, not once per read.
    static constexpr int frameIntervalMs = 16;

public slots:
    void copy();
    // The normal paste: the clipboard's text. A subclass may intercept it (images, files).
    virtual void paste();
    void pasteText(const QString &text);

signals:
    void keyInput(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    void textInput(const QString &text);
    void pasteInput(const QString &text);
    void mouseMoveInput(int row, int column, Qt::KeyboardModifiers modifiers);
    void mouseButtonInput(int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers);
    void focusInput(bool focused);
    void terminalSizeChanged(int rows, int columns);
    void linkActivated(const QString &url);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    // Drops: local files are pasted as shell-quoted paths, text as text.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void damaged(const QRect &cells);
    void modesChanged();
    void scheduleRepaint();
    void repaintNow();
    void updateGrid();
    void announceSize();
    void syncScrollBar();
    void restartBlink();
    int firstVisibleLine() const;
    qint64 historyEnd() const;
    // Cell under a point of the widget, clamped to the grid; `boundary` rounds to the nearest edge.
    QPoint cellAt(const QPointF &position, bool boundary = false) const;
    TerminalSelection::Point selectionPoint(const QPointF &position, bool boundary) const;
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    void selectionPress(QMouseEvent *event, TerminalSelection::Mode mode);
    QString linkAt(const QPointF &position) const;
    bool find(const QString &term, const TerminalSearchOptions &options, bool scrollToResult, bool backwards);

    QPointer<TerminalEmulator> m_emulator;
    TerminalPaintStyle m_style;
    TerminalPainter m_painter;
    TerminalSelection m_selection;
    QScrollBar *m_scrollBar = nullptr;
    int m_rows = 24;
    int m_columns = 80;
    QSize m_announcedGrid;
    int m_scrollOffset = 0;
    qint64 m_knownHistoryEnd = 0; // lines ever pushed into the scrollback, at the last look
    bool m_mouseReportingAllowed = true;
    bool m_selecting = false;
    bool m_cursorOn = true;
    int m_wheelRemainder = 0;
    int m_clickCount = 0;
    QPointF m_lastClickPosition;
    QElapsedTimer m_lastClick;
    QTimer m_frameTimer;
    QTimer m_blinkTimer;
    QElapsedTimer m_sinceLastFrame;
    QRect m_pendingCells;
    bool m_pendingFull = false;
};
