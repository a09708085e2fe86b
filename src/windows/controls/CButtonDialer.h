#pragma once

#include <QPushButton>

// A keypad key: a rounded key on the light-blue background, the digit with the letters of the
// telephone keypad beside it, hot under the pointer. Quick repeated presses are separate clicks.
class CButtonDialer : public QPushButton
{
    Q_OBJECT

public:
    explicit CButtonDialer(const QString& text, QWidget* parent = nullptr);

    bool hot() const;
    // The device's pixels per inch the key is drawn for (96 when it cannot be told).
    int dpi() const;
    void setDpi(int dpi);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHot(bool hot);

    bool m_hot = false;
    int m_dpi = 0;
};
