/*
 * Paints a slider whose channel also carries a level bar, while the value and its handling stay
 * with QSlider. The setters store the selection, the style flag and the resolution and ask for a
 * repaint. paintEvent takes the groove and thumb from the style, lets LevelBar reshape them and
 * draws from back to front.
 */
#include "windows/controls/CLevelsSliderCtrl.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include "windows/controls/LevelBar.h"

CLevelsSliderCtrl::CLevelsSliderCtrl(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
}

void CLevelsSliderCtrl::setSelRangeEnabled(bool enabled)
{
    m_selRange = enabled;
    update();
}

bool CLevelsSliderCtrl::selRangeEnabled() const
{
    return m_selRange;
}

void CLevelsSliderCtrl::setSelection(int start, int end)
{
    if (start == m_selStart && end == m_selEnd) {
        return;
    }
    m_selStart = start;
    m_selEnd = end;
    update();
}

int CLevelsSliderCtrl::selStart() const
{
    return m_selStart;
}

int CLevelsSliderCtrl::selEnd() const
{
    return m_selEnd;
}

void CLevelsSliderCtrl::clearSelection()
{
    // Equal ends give an empty bar, so nothing is drawn in the channel.
    setSelection(0, 0);
}

void CLevelsSliderCtrl::setDpi(int dpi)
{
    m_dpi = dpi;
    update();
}

void CLevelsSliderCtrl::paintEvent(QPaintEvent* event)
{
    if (!m_selRange) {
        QSlider::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    const bool vertical = orientation() == Qt::Vertical;
    // The resolution that was set comes first, then the widget's own, then 96 if that is not
    // positive.
    const int dpi = m_dpi > 0 ? m_dpi : (logicalDpiY() > 0 ? logicalDpiY() : 96);
    // As thick as the system's slider with a selection range: a channel the level fits in and a
    // thumb taller than it.
    const QRect groove = LevelBar::thickened(
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this), rect(), vertical, 10, dpi);
    // Before scaling, thumb() cuts a horizontal slider's 21 to 21 - 6 - 6 = 9, and channel() cuts
    // the groove's 10 to 6, so the thumb stands out on both sides.
    const QRect handle = LevelBar::thickened(
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this), rect(), vertical, 21, dpi);

    QPainter p(this);
    const QRect channel = LevelBar::channel(groove);
    // The channel's sunken edge, so that it shows on a background of its own colour.
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(Qt::NoBrush);
    // The outline falls one pixel outside the channel on each side, so the fill below does not
    // cover it.
    p.drawRect(channel.adjusted(-1, -1, 0, 0));
    p.fillRect(channel, levelDisplay ? palette().base() : palette().window());
    const QRect bar = LevelBar::bar(channel, vertical, minimum(), maximum(), m_selStart, m_selEnd);
    if (!bar.isEmpty()) {
        const bool full = LevelBar::full(vertical, m_selStart, m_selEnd, value());
        p.fillRect(bar, full ? QColor(255, 0, 0) : palette().highlight().color());
    }
    // Drawn last, so that it lies over the level bar.
    p.fillRect(LevelBar::thumb(handle, vertical, dpi), QColor(170, 170, 170));
}
