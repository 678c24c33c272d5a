#pragma once

#include "Vesk/VeskProtocol.h"

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

typedef struct _XDisplay Display;

// Turns the phone's input events into synthesized pointer and keyboard events of the X11 display
// through XTest. Positions are fractions of the captured monitor, which lies at its place on the X
// screen. Characters that no key carries are typed on borrowed spare key codes, which go back to
// the key map (with the symbols they had before) on giveBackKeys() and when the injector ends.
class VeskInjector {
public:
    VeskInjector();
    ~VeskInjector();
    VeskInjector(const VeskInjector &) = delete;
    VeskInjector &operator=(const VeskInjector &) = delete;

    void inject(const RemoteInput &input, QRect monitor);
    void giveBackKeys();

    // The X keysym of a key name of the phone's table (exact spelling); none for other names.
    static std::optional<unsigned long> keySym(const QString &name);
    // A fraction of a length as a pixel coordinate; none for a value that is not finite. Far-off
    // values are held to the range X coordinates can carry.
    static std::optional<int> coordinate(double fraction, int length);
    // A scroll amount truncated to a whole number; none when not finite or outside 32 bits.
    static std::optional<qint32> wheel(double amount);

private:
    bool ensureDisplay();
    void moveTo(int x, int y);
    void button(unsigned int number, bool press);
    void scroll(qint32 vertical, qint32 horizontal);
    void typeScalar(char32_t scalar);
    unsigned char spareKeyCode();
    void key(unsigned long keysym, const RemoteInput &input);

    Display *m_display = nullptr;
    bool m_tried = false;
    QList<unsigned char> m_spareCodes;
    // Borrowed key codes and the symbols they carried before.
    QList<std::pair<unsigned char, QList<unsigned long>>> m_borrowed;
    int m_nextSpare = 0;
    double m_scrollRestX = 0;
    double m_scrollRestY = 0;
};
