#pragma once

#include <QPushButton>

// The keypad's Call and End buttons: a push button in the colours the page gives it, drawn by the
// style without the hover highlight, so the colours stay as set.
class CButtonEx : public QPushButton
{
    Q_OBJECT

public:
    explicit CButtonEx(const QString& text, QWidget* parent = nullptr);

    void setFaceColor(const QColor& colour);
    void setTextColor(const QColor& colour);
};
