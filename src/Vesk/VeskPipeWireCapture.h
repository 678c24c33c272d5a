#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

// The picture of one screen-cast stream from PipeWire, on the thread the object lives on (its loop
// is driven by that thread's event loop). Raw video in one of the 32-bit RGB layouts, in shared
// memory, which is read where PipeWire mapped it: each frame is handed to `frame` while its buffer
// is held, and given back right after.
class VeskPipeWireCapture : public QObject {
public:
    // Byte order of a pixel in memory.
    enum class Layout { bgrx, bgra, rgbx, rgba };

    struct Frame {
        const unsigned char *pixels = nullptr;
        int stride = 0;
        QSize size;
        Layout layout = Layout::bgrx;
    };

    VeskPipeWireCapture();
    ~VeskPipeWireCapture() override;

    // Connects through the portal's PipeWire descriptor (taken over, also on failure) to the
    // stream's node. False with `error` set when PipeWire could not be reached.
    bool open(int pipeWireFd, unsigned nodeId, QString *error);

    // The size of the picture, each time the stream (re)negotiates its format.
    std::function<void(QSize size)> negotiated;
    std::function<void(const Frame &frame)> frame;
    // The stream ended or broke: German, for the page.
    std::function<void(const QString &description)> failed;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
