#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The microphone as the recorder and the live capture open it: the sound server's default source
// (PulseAudio, or PipeWire's Pulse service) at 16 kHz mono in 16-bit samples, through libpulse's
// simple interface on a reading thread of its own. Each opening connects to the sound server anew:
// a server that went away and came back (a restart of the sound service) is reached again with the
// next recording, without a restart of the program. Main thread only, except what the reading
// thread keeps to itself.
class Microphone final : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleRate = 16000;

    // The open microphone, or none with the German reason why it cannot be opened (and what helps).
    static std::unique_ptr<Microphone> open(QString *failure);
    // Stops reading and lets the sound server go; what was read and not taken is dropped.
    ~Microphone() override;

    // The samples read since the last call: 16-bit, in the machine's byte order.
    QByteArray readAll();
    // Whether the sound server ended the recording (it went away or dropped the source).
    bool broken() const;

    // Whether a Pulse sound server answers at the address clients use (PULSE_SERVER, else the user's
    // runtime folder); none where that address is not a local socket. Answers without blocking.
    static std::optional<bool> soundServerAnswers();

signals:
    // New samples are there to read.
    void readyRead();
    // The sound server ended the recording; what was read before stays to be taken.
    void brokeOff();

private:
    struct Reader;
    explicit Microphone(std::shared_ptr<Reader> reader);

    std::shared_ptr<Reader> m_reader;
};
