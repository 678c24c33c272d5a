#pragma once

#include "Platform/TextKeysyms.h"

#include <QString>

#include <memory>
#include <vector>

// Typing into whatever has the keyboard focus of the X display, through XTest, on a connection of
// its own: dictated text where no paste keystroke works, the paste keystroke itself, and the phone
// link's keys. Characters go in the keyboard layout of the moment (with Shift, AltGr or whatever
// level the layout puts them on); a character the layout lacks is lent a spare key code (one that
// carries no symbol) for the moment, and the borrowed codes get their old symbols back on
// giveBackKeys() and when the typist ends.
//
// Every key event it sends is noted for a few seconds, so that the key watcher of the hotkeys can
// tell our own keys from the user's (isOwnKey).
class X11Typist {
public:
    X11Typist();
    ~X11Typist();
    X11Typist(const X11Typist &) = delete;
    X11Typist &operator=(const X11Typist &) = delete;

    // An X display with XTest.
    bool isAvailable() const;

    // Holds the modifiers (key symbols) in order, taps the key, lets go of the modifiers in
    // reverse. False when a key is not on the keyboard.
    bool tap(unsigned long keysym, const std::vector<unsigned long> &modifiers = {});
    // Types the text key by key; a line break as `lineBreaks` says. False when a character could
    // not be typed (the rest is not typed either).
    bool typeText(const QString &text, TextKeysyms::LineBreaks lineBreaks);
    // Puts the borrowed key codes back as they were.
    void giveBackKeys();

    // Whether Ctrl, Alt, Shift or Super is down on the keyboard now.
    bool modifiersHeld();

    // Whether a key event (an X key code, pressed or let go) that came from the XTest device is one
    // that a typist of this process sent in the last seconds; a match is used up.
    static bool isOwnKey(int keycode, bool pressed);

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};
