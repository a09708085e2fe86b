#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <optional>

// The measures and colours of the owner-drawn buttons, apart from any painting: sizes given for
// 96 pixels per inch and scaled to the device, the keypad's letters, the states and colours.
class ButtonLook
{
public:
    // The keys' and round buttons' corner background (the main window's colour).
    static QColor background();
    static QColor outline();
    // A plain key's text, the keypad letters, the round buttons' text.
    static QColor keyText();
    static QColor roundText();

    // Pixels at 96 per inch scaled to dpi, rounded half up.
    static int scaled(int pixels, int dpi);
    // The outline pen: one scaled pixel, at least 1.
    static int outlineWidth(int dpi);

    // The letters of a keypad key by its text ("" for "1", "0", "*" and "#"); none for a plain key
    // such as "+" or the clear key, which shows its text centred.
    static std::optional<QString> dialerLetters(const QString& text);

    // Where a lettered key draws its digit and its letters inside the button rectangle.
    struct DialerText
    {
        QRect digit;
        QRect letters;
    };
    static DialerText dialerText(const QRect& button, int dpi);
    // The letter font's pixel height.
    static int letterFontPixels(int dpi);

    // The theme state of a push button: 3 pressed, 2 hot, 1 normal.
    static int pushState(bool pressed, bool hot);

    // A bottom-bar toggle: pushed or on, hot, normal.
    struct Colours
    {
        QColor face;
        QColor text;
    };
    static Colours bottomColours(bool pushed, bool checked, bool hot);
};
