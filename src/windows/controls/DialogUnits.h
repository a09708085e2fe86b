#pragma once

#include <QRect>

class QFont;

// Dialog units to pixels for every window: the geometry tables are in the units of the dialog's
// font (4 horizontal units to its average character width, 8 vertical ones to its height), each
// edge converted with MulDiv's rounding, so that a control lands where its table puts it.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY);

    int baseX() const;
    int baseY() const;
    int x(int units) const;
    int y(int units) const;
    // A rectangle of the table: its edges are converted, not its size, as the resource loader does.
    QRect rect(int left, int top, int width, int height) const;

    // number x numerator / denominator in 64 bits, rounded half away from zero; -1 when the
    // denominator is 0 or the result does not fit, as MulDiv answers.
    static int mulDiv(int number, int numerator, int denominator);

private:
    int m_baseX;
    int m_baseY;
};
