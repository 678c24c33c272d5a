#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The clipboard as the compositor holds it, read through its data control protocol
// (zwlr_data_control_manager_v1, which wlroots compositors such as sway and KWin offer; GNOME does
// not). The toolkit's own clipboard answers from what this program offered, also where the
// compositor refused it to a program that has had no input (wlroots does): only the compositor
// tells what another program would paste.
//
// Each read is a connection of its own to the compositor, bounded in time and in size. It runs the
// calling thread's event loop (without user input) while it waits: the program that hands the text
// over may be this one.
class WaylandClipboard {
public:
    // Connects to the compositor named (a socket name or path) at each read; empty: WAYLAND_DISPLAY.
    explicit WaylandClipboard(const QString &display = {});

    // The clipboard's text now, as UTF-8; none where the clipboard is empty, holds no text, holds
    // more than `maxBytes` bytes, or did not come within `timeoutMs`.
    std::optional<QByteArray> text(qsizetype maxBytes, int timeoutMs);
    // Whether the compositor offers data control: known once a read asked (false before).
    bool offered() const { return m_offered; }

    // The type a text is asked for as, out of those the clipboard offers (UTF-8 where named); empty
    // where none is text.
    static QByteArray textType(const QList<QByteArray> &offeredTypes);

private:
    QByteArray m_display;
    bool m_offered = false;
};
