#include "App/HotkeyService.h"
#include "Platform/X11KeyWatcher.h"

#include "fixtures/Spin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Key presses as another program sees them: XTest on a connection of the test's own.
class Keyboard {
public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    void key(KeySym symbol, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), down ? True : False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display *m_display;
};

QString describe(const HotkeyEvent &event)
{
    switch (event.kind) {
    case HotkeyEvent::Kind::down:
        return QStringLiteral("down ") + WorkflowTypes::rawValue(*event.type);
    case HotkeyEvent::Kind::up:
        return QStringLiteral("up ") + WorkflowTypes::rawValue(*event.type);
    case HotkeyEvent::Kind::cancel:
        break;
    }
    return QStringLiteral("cancel");
}

class HotkeyServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_keyboard.ok())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(m_service.start()) << m_service.errorText().toStdString();
        m_service.onHotkeyEvent = [this](const HotkeyEvent &event) { m_events.append(describe(event)); };
    }

    // Plays the steps ("+Control_L" presses, "-Control_L" releases) and returns what was reported.
    QStringList play(const QStringList &steps)
    {
        m_events.clear();
        for (const QString &step : steps)
            m_keyboard.key(XStringToKeysym(step.mid(1).toLatin1().constData()), step.startsWith(QLatin1Char('+')));
        // Every step has reached the server; the watcher's own reading follows at once.
        Spin::wait(150);
        return m_events;
    }

    Keyboard m_keyboard;
    HotkeyService m_service;
    QStringList m_events;
};

// The combinations are reached and left by real key presses, in the order the user makes them.
TEST_F(HotkeyServiceTest, ModifierSequencesBecomeDownAndUp)
{
    struct Case {
        const char *name;
        QStringList steps;
        QStringList events;
    };
    const std::vector<Case> cases = {
        {"ctrl then alt then super: the first combination wins",
         {"+Control_L", "+Alt_L", "+Super_L", "-Super_L", "-Alt_L", "-Control_L"},
         {"down textImprover", "up textImprover"}},
        {"super held first reaches the transcription",
         {"+Super_L", "+Control_L", "+Alt_L", "-Alt_L", "-Control_L", "-Super_L"},
         {"down transcription", "up transcription"}},
        {"shift added to ctrl alt: the local one",
         {"+Shift_L", "+Control_R", "+Alt_L", "-Control_R", "-Alt_L", "-Shift_L"},
         {"down localTranscription", "up localTranscription"}},
        {"all four, shift let go first: still held",
         {"+Shift_L", "+Super_L", "+Control_L", "+Alt_L", "-Shift_L", "-Super_L", "-Alt_L", "-Control_L"},
         {"down emojiText", "up emojiText"}},
        {"no combination: ctrl shift, alt super",
         {"+Control_L", "+Shift_L", "-Shift_L", "-Control_L", "+Alt_L", "+Super_L", "-Super_L", "-Alt_L"},
         {}},
        {"caps lock and letters do not matter",
         {"+Caps_Lock", "-Caps_Lock", "+Control_L", "+Alt_L", "+a", "-a", "-Alt_L", "-Control_L", "+Caps_Lock",
          "-Caps_Lock"},
         {"down textImprover", "up textImprover"}},
        {"left and right control count as one",
         {"+Control_L", "+Control_R", "+Alt_L", "-Control_L", "-Alt_L", "-Control_R"},
         {"down textImprover", "up textImprover"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(play(c.steps), c.events) << c.name;
}

// Escape cancels, with or without a held combination; the combination it ends reports no `up`,
// and the next press of the combination starts anew.
TEST_F(HotkeyServiceTest, EscapeCancelsAndForgetsTheCombination)
{
    EXPECT_EQ(play({"+Escape", "-Escape"}), QStringList{"cancel"});
    EXPECT_EQ(play({"+Control_L", "+Alt_L", "+Escape", "-Escape"}),
              (QStringList{"down textImprover", "cancel"}));
    EXPECT_FALSE(m_service.activeCombo());
    EXPECT_EQ(play({"-Alt_L", "+Alt_L"}), QStringList{"down textImprover"});
    EXPECT_EQ(play({"-Alt_L", "-Control_L"}), QStringList{"up textImprover"});
}

// Escape typed into one of the program's own windows belongs to that window.
TEST_F(HotkeyServiceTest, EscapeInTheProgramsOwnWindowIsNotReported)
{
    bool ownWindowActive = true;
    m_service.isOwnWindowActive = [&] { return ownWindowActive; };
    EXPECT_TRUE(play({"+Escape", "-Escape"}).isEmpty());
    ownWindowActive = false;
    EXPECT_EQ(play({"+Escape", "-Escape"}), QStringList{"cancel"});
}

TEST(HotkeyLabelTest, CombinationsInGermanKeyNames)
{
    EXPECT_EQ(HotkeyService::label(WorkflowType::transcription), QStringLiteral("Strg + Alt + Super"));
    EXPECT_EQ(HotkeyService::label(WorkflowType::localTranscription), QStringLiteral("Strg + Alt + Umschalt"));
    EXPECT_EQ(HotkeyService::label(WorkflowType::textImprover), QStringLiteral("Strg + Alt"));
    EXPECT_EQ(HotkeyService::label(WorkflowType::emojiText), QStringLiteral("Strg + Alt + Umschalt + Super"));
    EXPECT_TRUE(HotkeyService::label(WorkflowType::dampfAblassen).isEmpty());
}

} // namespace
