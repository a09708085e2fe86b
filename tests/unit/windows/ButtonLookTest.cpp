/*
 * Pins down the values used to draw dialer keys and buttons: letters, text offsets, push states
 * and colours. The functions take plain values, and no test here creates a window.
 */
#include "windows/controls/ButtonLook.h"

#include <gtest/gtest.h>

namespace {

TEST(ButtonLook, KeypadLetters)
{
    EXPECT_EQ(ButtonLook::dialerLetters("2"), QString("ABC"));
    EXPECT_EQ(ButtonLook::dialerLetters("7"), QString("PQRS"));
    EXPECT_EQ(ButtonLook::dialerLetters("9"), QString("WXYZ"));
    // In the table without letters: the digit stands left, alone.
    for (const char* key : {"1", "0", "*", "#"}) {
        // An empty string is a value here: a missing entry would compare unequal, which keeps
        // these keys apart from the ones below.
        EXPECT_EQ(ButtonLook::dialerLetters(key), QString("")) << key;
    }
    // Not in the table: a plain key, its text centred.
    for (const char* key : {"+", "C", "", "22"}) {
        EXPECT_FALSE(ButtonLook::dialerLetters(key).has_value()) << key;
    }
}

TEST(ButtonLook, OffsetsGrowWithTheScreen)
{
    const QRect key(0, 0, 80, 40);
    const ButtonLook::DialerText at96 = ButtonLook::dialerText(key, 96);
    EXPECT_EQ(at96.digit.left(), 14);
    EXPECT_EQ(at96.letters.left(), 26);
    // The right margin scales too: 80 - 76 is 4 pixels here and 80 - 74 is 6 at 144 dpi, while the
    // key keeps its width.
    EXPECT_EQ(at96.letters.left() + at96.letters.width(), 76);
    // At 144 dpi by half again, and the letter font is 18 pixels high.
    const ButtonLook::DialerText at144 = ButtonLook::dialerText(key, 144);
    EXPECT_EQ(at144.digit.left(), 21);
    EXPECT_EQ(at144.letters.left(), 39);
    EXPECT_EQ(at144.letters.left() + at144.letters.width(), 74);
    EXPECT_EQ(ButtonLook::letterFontPixels(144), 18);
    EXPECT_EQ(ButtonLook::letterFontPixels(96), 12);
    // Scaling one pixel from 96 to 72 dpi gives 0.75, yet the outline is still 1 wide.
    EXPECT_EQ(ButtonLook::outlineWidth(72), 1);
    EXPECT_EQ(ButtonLook::outlineWidth(192), 2);
}

TEST(ButtonLook, PushStates)
{
    // The first flag wins over the second.
    EXPECT_EQ(ButtonLook::pushState(true, true), 3);
    EXPECT_EQ(ButtonLook::pushState(false, true), 2);
    EXPECT_EQ(ButtonLook::pushState(false, false), 1);
}

TEST(ButtonLook, BottomColours)
{
    EXPECT_EQ(ButtonLook::bottomColours(false, false, false).face, QColor(250, 250, 250));
    EXPECT_EQ(ButtonLook::bottomColours(false, false, true).face, QColor(224, 238, 249));
    EXPECT_EQ(ButtonLook::bottomColours(false, true, false).face, QColor(92, 145, 219));
    EXPECT_EQ(ButtonLook::bottomColours(true, false, true).text, QColor(Qt::white));
    EXPECT_EQ(ButtonLook::bottomColours(false, false, true).text, QColor(Qt::black));
}

} // namespace
