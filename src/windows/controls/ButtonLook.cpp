/*
 * Answers the painting code's questions about sizes, colours and states with static functions that
 * keep no state. Lengths go through scaled, so the outline, the text columns and the letter font
 * grow together with the device's resolution. The keypad texts and the button states are mapped
 * here too, which leaves the widgets only the drawing.
 */
#include "windows/controls/ButtonLook.h"

#include "windows/controls/DialogUnits.h"

QColor ButtonLook::background()
{
    return QColor(190, 213, 228);
}

QColor ButtonLook::outline()
{
    return QColor(150, 150, 150);
}

QColor ButtonLook::keyText()
{
    return QColor(127, 127, 127);
}

QColor ButtonLook::roundText()
{
    return QColor(50, 50, 50);
}

int ButtonLook::scaled(int pixels, int dpi)
{
    // A dpi of zero or less counts as 96. At 144, 14 pixels become 14 * 144 / 96 = 21.
    return DialogUnits::mulDiv(pixels, dpi > 0 ? dpi : 96, 96);
}

int ButtonLook::outlineWidth(int dpi)
{
    return qMax(1, scaled(1, dpi));
}

std::optional<QString> ButtonLook::dialerLetters(const QString& text)
{
    static const struct
    {
        const char* key;
        const char* letters;
    } kTable[] = {{"2", "ABC"},
                  {"3", "DEF"},
                  {"4", "GHI"},
                  {"5", "JKL"},
                  {"6", "MNO"},
                  {"7", "PQRS"},
                  {"8", "TUV"},
                  {"9", "WXYZ"},
                  {"1", ""},
                  {"0", ""},
                  {"*", ""},
                  {"#", ""}};
    for (const auto& row : kTable) {
        if (text == QLatin1String(row.key)) {
            return QString::fromLatin1(row.letters);
        }
    }
    // No row is a different answer from a row without letters: only here does the key draw its
    // text centred.
    return std::nullopt;
}

ButtonLook::DialerText ButtonLook::dialerText(const QRect& button, int dpi)
{
    DialerText text;
    const int digitLeft = button.left() + scaled(14, dpi);
    const int lettersLeft = digitLeft + scaled(12, dpi);
    // At 96 per inch, a button 60 wide at 0 has its digit from 14 to 26 and its letters from 26 to
    // 56. At a width of 20 the right edge is 16, left of the letters, and their width is held at
    // 0.
    const int right = button.left() + button.width() - scaled(4, dpi);
    text.digit = QRect(digitLeft, button.top(), qMax(0, lettersLeft - digitLeft), button.height());
    text.letters = QRect(lettersLeft, button.top(), qMax(0, right - lettersLeft), button.height());
    return text;
}

int ButtonLook::letterFontPixels(int dpi)
{
    return scaled(12, dpi);
}

int ButtonLook::pushState(bool pressed, bool hot)
{
    if (pressed) {
        return 3;
    }
    return hot ? 2 : 1;
}

ButtonLook::Colours ButtonLook::bottomColours(bool pushed, bool checked, bool hot)
{
    // Pushed or on wins over hot, so a toggle that is on looks the same under the pointer.
    if (pushed || checked) {
        return {QColor(92, 145, 219), QColor(Qt::white)};
    }
    if (hot) {
        return {QColor(224, 238, 249), QColor(Qt::black)};
    }
    return {QColor(250, 250, 250), QColor(Qt::black)};
}
