#pragma once

#include "App/MenuBarStatus.h"
#include "Services/StepClock.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class TrayIcon;

// Draws the tray icon for the dictation's state: the program's icon with a small coloured dot in
// its bottom-right corner (red and blinking while recording, blue and pulsing with a pulsing icon
// while processing, steady green after success, steady orange after an error, none at rest), and
// names the workflow and its state in the tooltip. The two running states step through four frames
// on a repeating clock step; the static ones draw once. Main thread only.
class MenuBarStatusController : public QObject {
    Q_OBJECT

public:
    // Seconds between two frames of the running states.
    static constexpr double recordingInterval = 0.5;
    static constexpr double processingInterval = 0.22;
    // The icon's side in device-independent pixels.
    static constexpr int iconSize = 18;
    static constexpr qreal dotSize = 7.5;

    explicit MenuBarStatusController(QObject *parent = nullptr);
    ~MenuBarStatusController() override;

    // The clock of the animation; the system's unless a test puts its own. Set before the first
    // status. Not owned.
    void setClock(StepClock *clock) { m_clock = clock; }

    // The tray icon to draw on (not owned; it may go away); the current state shows at once.
    void attach(TrayIcon *button);
    // Every call starts again at frame 0, also with the status shown already.
    void setStatus(const MenuBarStatus &status);

    const MenuBarStatus &status() const { return m_status; }
    int frame() const { return m_frame; }
    bool isAnimating() const { return m_step.has_value(); }

    // The icon of a state and frame, drawn at the pixel ratio given; frames count modulo 4.
    static QImage makeImage(const MenuBarStatus &status, int frame, qreal devicePixelRatio = 1);
    // The dot's colour; none at rest.
    static std::optional<QColor> dotColor(const MenuBarStatus &status, int frame);
    static qreal iconOpacity(const MenuBarStatus &status, int frame);
    static QString tooltip(const MenuBarStatus &status);
    // A second line of the tooltip in every state (the approvals that wait); empty for none.
    void setNote(const QString &note);

private:
    void configureAnimation();
    void schedule(double interval);
    void tick();
    void render();

    QPointer<TrayIcon> m_button;
    StepClock *m_clock = &StepClock::system();
    std::optional<StepClock::Id> m_step;
    int m_frame = 0;
    QString m_note;
    MenuBarStatus m_status;
};
