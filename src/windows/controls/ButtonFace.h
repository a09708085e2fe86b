#pragma once

class QAbstractButton;
class QPainter;
class QRect;

// The part the keypad keys and the round buttons share: the rounded light-blue corner and the
// button's face, through the style when themed and as a classic frame otherwise.
class ButtonFace
{
public:
    // Clips the painter to the inner rounded rectangle and draws the face there.
    static void draw(QPainter& p, const QAbstractButton* button, bool hot);
    // The focus frame, inset pixels inside the button.
    static void drawFocus(QPainter& p, const QAbstractButton* button, int inset);
};
