#include "Platform/X11Typist.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

// Xlib comes after Qt's headers: it defines Bool and Status as macros.
#include "Platform/X11Display.h"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// How long a sent key waits to be seen by the key watcher; one not seen by then is forgotten.
constexpr qint64 ownKeyLifetimeMs = 5000;
// How long a target gets to read a borrowed key before the code may carry another symbol.
constexpr unsigned long borrowedKeyReadMs = 40;
// How many spare key codes are lent out in turn.
constexpr int spareCodes = 8;

struct OwnKey {
    int keycode;
    bool pressed;
    qint64 sentAt;
};

std::mutex ownKeysMutex;
std::deque<OwnKey> ownKeys;

qint64 nowMs() { return QDeadlineTimer::current().deadline(); }

void sendKey(Display *display, KeyCode code, bool pressed)
{
    {
        const std::lock_guard lock(ownKeysMutex);
        ownKeys.push_back({code, pressed, nowMs()});
    }
    XTestFakeKeyEvent(display, code, pressed ? True : False, CurrentTime);
}

struct Chord {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
};

// Presses the chord's modifiers, taps its key, releases the modifiers in reverse.
void tapChord(Display *display, const Chord &chord)
{
    for (const KeyCode modifier : chord.modifiers)
        sendKey(display, modifier, true);
    sendKey(display, chord.key, true);
    sendKey(display, chord.key, false);
    for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it)
        sendKey(display, *it, false);
}

// Xlib keeps its own copy of the key mapping and renews it only from the MappingNotify events it
// reads; this connection reads none otherwise, so a layout switched since would give wrong keys.
void refreshKeymap(Display *display)
{
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}

// The key symbol of a character: Latin-1 and the named keys as themselves, the euro sign as the
// layouts name it, everything else as its Unicode key symbol.
std::vector<KeySym> keysymsFor(char32_t character)
{
    switch (character) {
    case U'\n':
        return {XK_Return};
    case U'\t':
        return {XK_Tab};
    case U'\b':
        return {XK_BackSpace};
    case U'\u20ac':
        return {XK_EuroSign, KeySym(0x1000000 | character)};
    default:
        break;
    }
    if ((character >= 0x20 && character < 0x7f) || (character >= 0xa0 && character <= 0xff))
        return {KeySym(character)};
    return {KeySym(0x1000000 | character)};
}

// The key and the modifiers that give the symbol in the keyboard's active group, from the key
// types' own level maps (Shift for level 2, AltGr for level 3 and so on, whatever the layout).
std::optional<Chord> chordFor(Display *display, XkbDescPtr keyboard, int group, KeySym symbol)
{
    for (int keycode = keyboard->min_key_code; keycode <= keyboard->max_key_code; ++keycode) {
        const int groups = XkbKeyNumGroups(keyboard, keycode);
        if (groups == 0)
            continue;
        const int keyGroup = group < groups ? group : 0;
        XkbKeyTypePtr type = XkbKeyKeyType(keyboard, keycode, keyGroup);
        for (int level = 0; level < type->num_levels; ++level) {
            if (XkbKeySymEntry(keyboard, keycode, level, keyGroup) != symbol)
                continue;
            unsigned mask = 0;
            bool found = level == 0;
            for (int i = 0; !found && i < type->map_count; ++i) {
                if (type->map[i].active && type->map[i].level == level) {
                    mask = type->map[i].mods.mask;
                    found = true;
                }
            }
            if (!found)
                continue;
            Chord chord;
            chord.key = KeyCode(keycode);
            XModifierKeymap *modifiers = XGetModifierMapping(display);
            for (int bit = 0; bit < 8 && modifiers; ++bit) {
                if (!(mask & (1u << bit)))
                    continue;
                KeyCode modifier = 0;
                for (int k = 0; k < modifiers->max_keypermod && modifier == 0; ++k)
                    modifier = modifiers->modifiermap[bit * modifiers->max_keypermod + k];
                if (modifier == 0) {
                    found = false;
                    break;
                }
                chord.modifiers.push_back(modifier);
            }
            if (modifiers)
                XFreeModifiermap(modifiers);
            if (found)
                return chord;
        }
    }
    return std::nullopt;
}

} // namespace

struct X11Typist::Connection {
    Display *display = nullptr;
    // Key codes without any symbol, lent out in turn, and the symbols each borrowed one had.
    std::vector<KeyCode> spare;
    std::size_t nextSpare = 0;
    std::vector<std::pair<KeyCode, std::vector<KeySym>>> borrowed;

    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }

    KeyCode spareKeycode()
    {
        if (spare.empty()) {
            int minCode = 0;
            int maxCode = 0;
            XDisplayKeycodes(display, &minCode, &maxCode);
            int perCode = 0;
            KeySym *map = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
            for (int code = maxCode; map && code >= minCode && int(spare.size()) < spareCodes; --code) {
                bool empty = true;
                for (int i = 0; i < perCode; ++i)
                    empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
                if (empty)
                    spare.push_back(KeyCode(code));
            }
            if (map)
                XFree(map);
            if (spare.empty())
                return 0;
        }
        // Taken in turn: a client still reading the previous characters finds them under their
        // own codes.
        const KeyCode code = spare[nextSpare++ % spare.size()];
        if (std::none_of(borrowed.begin(), borrowed.end(), [code](const auto &entry) { return entry.first == code; })) {
            int perCode = 0;
            std::vector<KeySym> before;
            if (KeySym *symbols = XGetKeyboardMapping(display, code, 1, &perCode)) {
                before.assign(symbols, symbols + perCode);
                XFree(symbols);
            }
            borrowed.emplace_back(code, before);
        }
        return code;
    }
};

X11Typist::X11Typist()
    : m_x(std::make_unique<Connection>())
{
    m_x->display = X11Display::open();
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (m_x->display && !XTestQueryExtension(m_x->display, &event, &error, &major, &minor)) {
        XCloseDisplay(m_x->display);
        m_x->display = nullptr;
    }
}

X11Typist::~X11Typist() { giveBackKeys(); }

bool X11Typist::isAvailable() const { return m_x->display != nullptr; }

bool X11Typist::tap(unsigned long keysym, const std::vector<unsigned long> &modifiers)
{
    Display *display = m_x->display;
    if (!display)
        return false;
    refreshKeymap(display);
    Chord chord;
    chord.key = XKeysymToKeycode(display, KeySym(keysym));
    for (const unsigned long modifier : modifiers) {
        const KeyCode code = XKeysymToKeycode(display, KeySym(modifier));
        if (code == 0)
            return false;
        if (std::find(chord.modifiers.begin(), chord.modifiers.end(), code) == chord.modifiers.end())
            chord.modifiers.push_back(code);
    }
    if (chord.key == 0)
        return false;
    tapChord(display, chord);
    XFlush(display);
    return true;
}

bool X11Typist::typeText(const QString &text, TextKeysyms::LineBreaks lineBreaks)
{
    Display *display = m_x->display;
    if (!display)
        return false;
    refreshKeymap(display);
    XkbDescPtr keyboard = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard)
        return false;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    bool complete = true;
    const std::u32string characters = text.toStdU32String();
    for (std::size_t i = 0; i < characters.size(); ++i) {
        char32_t character = characters[i];
        bool shifted = false;
        if (character == U'\r' || character == U'\n') {
            if (character == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n')
                ++i;
            shifted = lineBreaks == TextKeysyms::LineBreaks::shiftReturn;
            character = lineBreaks == TextKeysyms::LineBreaks::space ? U' ' : U'\n';
        }
        std::optional<Chord> chord;
        const std::vector<KeySym> symbols = keysymsFor(character);
        for (const KeySym symbol : symbols) {
            if ((chord = chordFor(display, keyboard, state.group, symbol)))
                break;
        }
        if (chord && shifted && shift != 0 &&
            std::find(chord->modifiers.begin(), chord->modifiers.end(), shift) == chord->modifiers.end())
            chord->modifiers.insert(chord->modifiers.begin(), shift);
        if (chord) {
            tapChord(display, *chord);
            continue;
        }
        const KeyCode spare = m_x->spareKeycode();
        if (spare == 0) {
            complete = false;
            break;
        }
        // The layout lacks the character: a spare key carries it on both levels for this press. The
        // target reads the mapping when it handles the press, so it stays until it had time.
        KeySym lent[2] = {symbols.back(), symbols.back()};
        XChangeKeyboardMapping(display, spare, 2, lent, 1);
        XSync(display, False);
        sendKey(display, spare, true);
        sendKey(display, spare, false);
        XSync(display, False);
        QThread::msleep(borrowedKeyReadMs);
    }
    XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True);
    XFlush(display);
    return complete;
}

void X11Typist::giveBackKeys()
{
    Display *display = m_x->display;
    if (!display || m_x->borrowed.empty())
        return;
    for (auto &[code, before] : m_x->borrowed) {
        if (before.empty())
            before.push_back(NoSymbol);
        XChangeKeyboardMapping(display, code, int(before.size()), before.data(), 1);
    }
    m_x->borrowed.clear();
    XSync(display, False);
}

bool X11Typist::modifiersHeld()
{
    Display *display = m_x->display;
    if (!display)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (const KeySym symbol : {XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_Shift_L,
                                XK_Shift_R, XK_Super_L, XK_Super_R}) {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

bool X11Typist::isOwnKey(int keycode, bool pressed)
{
    const std::lock_guard lock(ownKeysMutex);
    const qint64 now = nowMs();
    while (!ownKeys.empty() && now - ownKeys.front().sentAt > ownKeyLifetimeMs)
        ownKeys.pop_front();
    const auto found = std::find_if(ownKeys.begin(), ownKeys.end(), [&](const OwnKey &key) {
        return key.keycode == keycode && key.pressed == pressed;
    });
    if (found == ownKeys.end())
        return false;
    ownKeys.erase(found);
    return true;
}
