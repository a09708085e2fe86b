#pragma once

#include <QPushButton>

// A circular button of the conversation window and the keypad's message button: the button's
// face inside a rounded light-blue corner, its text centred in dark grey, hot under the pointer.
class CButtonRound : public QPushButton
{
    Q_OBJECT

public:
    explicit CButtonRound(const QString& text, QWidget* parent = nullptr);

    bool hot() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A button that shows its icon tells its text as the tool tip.
    bool event(QEvent* event) override;

private:
    void setHot(bool hot);

    bool m_hot = false;
};
