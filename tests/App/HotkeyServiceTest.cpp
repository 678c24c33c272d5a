#include "App/HotkeyService.h"
#include "Platform/X11KeyWatcher.h"

#include "fixtures/Spin.h"
#include "HotkeySteps.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Last: Xlib's macros would break the headers above.
#include "fixtures/XTestKeyboard.h"

namespace {

// Key steps and the events they must give.
struct KeyCase {
    const char *name;
    QStringList steps;
    QStringList events;
};

class HotkeyServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_keyboard.ok())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(m_service.start()) << m_service.errorText().toStdString();
        m_service.onHotkeyEvent = [this](const HotkeyEvent &event) { m_events.append(HotkeySteps::describe(event)); };
    }

    // Plays the steps ("+Control_L" presses, "-Control_L" releases, "~" holds the keys longer than
    // a combination takes to settle; see HotkeySteps) and returns what was reported.
    QStringList play(const QStringList &steps)
    {
        m_events.clear();
        HotkeySteps::play(steps, [this](const QString &key, bool down) {
            m_keyboard.key(XStringToKeysym(key.toLatin1().constData()), down);
        });
        return m_events;
    }
    void check(const std::vector<KeyCase> &cases)
    {
        for (const KeyCase &c : cases)
            EXPECT_EQ(play(c.steps), c.events) << c.name;
    }

    XTestKeyboard m_keyboard;
    HotkeyService m_service;
    QStringList m_events;
};

// The combinations are reached and left by real key presses, in the order the user makes them; a
// complete set is reported at once (the microphone opens), and counts once it has settled, so keys
// pressed one after the other reach the full set.
TEST_F(HotkeyServiceTest, ModifierSequencesBecomeDownAndUp)
{
    check({
        {"ctrl then alt then super in one go: the full set",
         {"+Control_L", "+Alt_L", "+Super_L", "~", "-Super_L", "-Alt_L", "-Control_L"},
         {"reached textImprover", "withdrawn textImprover", "reached transcription", "down transcription",
          "up transcription"}},
        {"ctrl, alt, super 300 ms apart: still the full set, not the rewrite",
         {"+Control_L", "300ms", "+Alt_L", "300ms", "+Super_L", "~", "-Super_L", "-Alt_L", "-Control_L"},
         {"reached textImprover", "withdrawn textImprover", "reached transcription", "down transcription",
          "up transcription"}},
        {"ctrl alt settled first: super added later changes nothing",
         {"+Control_L", "+Alt_L", "~", "+Super_L", "~", "-Super_L", "-Alt_L", "-Control_L"},
         {"reached textImprover", "down textImprover", "up textImprover"}},
        {"shift added to ctrl alt: the local one",
         {"+Shift_L", "+Control_R", "+Alt_L", "~", "-Control_R", "-Alt_L", "-Shift_L"},
         {"reached localTranscription", "down localTranscription", "up localTranscription"}},
        {"all four, shift let go first: still held",
         {"+Shift_L", "+Super_L", "+Control_L", "+Alt_L", "~", "-Shift_L", "-Super_L", "-Alt_L", "-Control_L"},
         {"reached emojiText", "down emojiText", "up emojiText"}},
        {"no combination: ctrl shift, alt super",
         {"+Control_L", "+Shift_L", "~", "-Shift_L", "-Control_L", "+Alt_L", "+Super_L", "~", "-Super_L", "-Alt_L"},
         {}},
        {"caps lock does not matter",
         {"+Caps_Lock", "-Caps_Lock", "+Control_L", "+Alt_L", "~", "-Alt_L", "-Control_L", "+Caps_Lock", "-Caps_Lock"},
         {"reached textImprover", "down textImprover", "up textImprover"}},
        {"left and right control count as one",
         {"+Control_L", "+Control_R", "+Alt_L", "~", "-Control_L", "-Alt_L", "-Control_R"},
         {"reached textImprover", "down textImprover", "up textImprover"}},
        {"let go before it settled: too short for a dictation in hold mode",
         {"+Control_L", "+Alt_L", "-Alt_L", "-Control_L", "~"},
         {"reached textImprover", "too short textImprover"}},
    });
}

// A combination counts only pressed alone: the desktop's own shortcuts (switch workspace, open a
// terminal, lock the screen) start nothing, however long they are held, and one that started
// before the other key came is discarded. Nothing counts again until every modifier is up.
TEST_F(HotkeyServiceTest, ShortcutsOfOtherProgramsAreNoCombination)
{
    check({
        {"ctrl alt left held long",
         {"+Control_L", "+Alt_L", "+Left", "~", "~", "-Left", "-Alt_L", "-Control_L"},
         {"reached textImprover", "withdrawn textImprover"}},
        {"ctrl alt held 600 ms, then left, left: nothing started, nothing to discard",
         {"+Control_L", "+Alt_L", "600ms", "+Left", "-Left", "+Left", "-Left", "~", "-Alt_L", "-Control_L"},
         {"reached textImprover", "withdrawn textImprover"}},
        {"ctrl alt t, modifiers held on",
         {"+Control_L", "+Alt_L", "+t", "-t", "~", "-Alt_L", "-Control_L"},
         {"reached textImprover", "withdrawn textImprover"}},
        {"ctrl alt l after the combination settled",
         {"+Control_L", "+Alt_L", "~", "+l", "-l", "~", "-Alt_L", "-Control_L"},
         {"reached textImprover", "down textImprover", "discard textImprover"}},
        {"a letter, then alt again while ctrl is held: still someone else's",
         {"+Control_L", "+Alt_L", "+Right", "-Right", "-Alt_L", "+Alt_L", "~", "-Alt_L", "-Control_L"},
         {"reached textImprover", "withdrawn textImprover"}},
        {"after all keys are up the combination counts again",
         {"+Control_L", "+Alt_L", "~", "-Alt_L", "-Control_L"},
         {"reached textImprover", "down textImprover", "up textImprover"}},
    });
}

// In toggle mode a tap counts: the set held until the first key was let go decides, at that
// release, even before it settled.
TEST_F(HotkeyServiceTest, ATapCountsAtItsReleaseInToggleMode)
{
    m_service.setMode(HotkeyMode::toggle);
    EXPECT_EQ(play({"+Control_L", "+Alt_L", "+Super_L", "-Super_L", "-Alt_L", "-Control_L", "~"}),
              (QStringList{"reached textImprover", "withdrawn textImprover", "reached transcription",
                           "down transcription", "up transcription"}));
    EXPECT_EQ(play({"+Control_L", "+Alt_L", "+t", "-t", "-Alt_L", "-Control_L", "~"}),
              (QStringList{"reached textImprover", "withdrawn textImprover"}));
}

// Escape cancels, with or without a held combination; the combination it ends reports no `up`,
// and the next press of the combination starts anew.
TEST_F(HotkeyServiceTest, EscapeCancelsAndForgetsTheCombination)
{
    EXPECT_EQ(play({"+Escape", "-Escape"}), QStringList{"cancel"});
    EXPECT_EQ(play({"+Control_L", "+Alt_L", "~", "+Escape", "-Escape"}),
              (QStringList{"reached textImprover", "down textImprover", "cancel"}));
    EXPECT_FALSE(m_service.activeCombo());
    EXPECT_EQ(play({"-Alt_L", "+Alt_L", "~"}), (QStringList{"reached textImprover", "down textImprover"}));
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
