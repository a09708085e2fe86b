#pragma once

#include <QSlider>

// The keypad page's speaker and microphone slider: the position is the volume setting, the
// selection range the live signal level, drawn as a bar in the channel that turns red when the
// level reaches the setting. The thumb is a thin grey bar.
class CLevelsSliderCtrl : public QSlider
{
    Q_OBJECT

public:
    explicit CLevelsSliderCtrl(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The selection-range style: without it the slider is drawn as any other.
    void setSelRangeEnabled(bool enabled);
    bool selRangeEnabled() const;
    void setSelection(int start, int end);
    int selStart() const;
    int selEnd() const;
    void clearSelection();

    // Set while a call's level is live: the channel shows the window colour, else the dialog's.
    bool levelDisplay = false;

    // The device's pixels per inch the thumb is sized for (0: the widget's own).
    void setDpi(int dpi);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selRange = true;
    int m_selStart = 0;
    int m_selEnd = 0;
    int m_dpi = 0;
};
