#pragma once

#include "Services/RemoteInput.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

class RemoteVideoTrack;

// The other computer's screen: draws the newest frame scaled to fit, centred, with its aspect kept,
// on black, and turns mouse, wheel and key events into RemoteInput records at positions relative
// to the picture. Frames arrive on the media thread; only finished images cross to the main thread,
// and only the newest one waits there.
class RemoteScreenView : public QWidget {
    Q_OBJECT

public:
    explicit RemoteScreenView(QWidget *parent = nullptr);
    ~RemoteScreenView() override;

    std::function<void(const RemoteInput &)> onInput;

    void setTrack(std::shared_ptr<RemoteVideoTrack> track);
    const std::shared_ptr<RemoteVideoTrack> &track() const { return m_track; }
    // The size of the last frame shown; empty until the first one.
    QSize frameSize() const { return m_frame.size(); }
    const QImage &frame() const { return m_frame; }
    // Frames that reached the main thread and were painted.
    quint64 framesShown() const { return m_framesShown; }

    // The fit of the picture in `bounds`: the position as fractions of the picture, each clamped to
    // 0…1 (a point in the black bars goes to the nearest edge). Before the first frame, fractions of
    // the bounds.
    static QPointF normalized(QPointF position, QSizeF bounds, QSizeF frame);
    // The widget's fit of its own size and frame.
    QPointF norm(QPointF position) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void takePending();
    void emitInput(const RemoteInput &input);

    std::shared_ptr<RemoteVideoTrack> m_track;
    int m_renderer = 0;
    QImage m_frame;
    bool m_unpainted = false;
    quint64 m_framesShown = 0;

    // The newest converted frame, handed from the media thread to the main thread.
    std::mutex m_pendingMutex;
    QImage m_pending;
    bool m_posted = false;
};
