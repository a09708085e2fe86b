/*
 * Measures a font once for its two base units and converts dialog units to pixels with them, every
 * conversion going through mulDiv.
 */
#include "windows/controls/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <limits>

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width of the 52 letters, rounded, as the system measures a dialog font.
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halving the width per letter pair rounds the average: a total of 390 gives 15, then 16 / 2 =
    // 8 for an average of 7.5.
    m_baseX = (width / 26 + 1) / 2;
    m_baseY = metrics.height();
}

DialogUnits::DialogUnits(int baseX, int baseY)
    : m_baseX(baseX)
    , m_baseY(baseY)
{
}

int DialogUnits::baseX() const
{
    return m_baseX;
}

int DialogUnits::baseY() const
{
    return m_baseY;
}

int DialogUnits::x(int units) const
{
    return mulDiv(units, m_baseX, 4);
}

int DialogUnits::y(int units) const
{
    return mulDiv(units, m_baseY, 8);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const
{
    const int l = x(left);
    const int t = y(top);
    // With a base of 6, left 1 and width 1 give edges 2 and 3, so a width of 1; converting the
    // width alone would give 2.
    return QRect(l, t, x(left + width) - l, y(top + height) - t);
}

int DialogUnits::mulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) {
        return -1;
    }
    const qint64 product = qint64(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // Rounding works on the magnitude: -6 / 4 becomes (6 + 2) / 4 = 2, then -2.
    const qint64 magnitude = product < 0 ? -product : product;
    const qint64 divisor = denominator < 0 ? -qint64(denominator) : qint64(denominator);
    const qint64 rounded = (magnitude + divisor / 2) / divisor;
    const qint64 result = negative ? -rounded : rounded;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
        return -1;
    }
    return int(result);
}
