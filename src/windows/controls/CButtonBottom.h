#pragma once

#include <QPushButton>

// A toggle of the keypad page's bottom bar: a flat face with a rounded grey outline, light blue
// under the pointer and blue with white text while pushed or on.
class CButtonBottom : public QPushButton
{
    Q_OBJECT

public:
    explicit CButtonBottom(const QString& text, QWidget* parent = nullptr);

    bool hot() const;
    // The face and text colours for the current state.
    QColor faceColor() const;
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHot(bool hot);

    bool m_hot = false;
};
