#pragma once

#include <QPushButton>

// A shortcut button: drawn by the style alone, with whatever icon and text the shortcut sets.
class CButtonSafe : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};
