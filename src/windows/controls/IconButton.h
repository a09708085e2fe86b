#pragma once

#include <QPushButton>

// A push button (or push-like check box) that shows only its icon, as the small call and menu
// buttons do. Its text stays its window text: translated, read by tests and screen readers, and
// shown as the tool tip when no other is set.
class IconButton : public QPushButton
{
    Q_OBJECT

public:
    explicit IconButton(const QString& text, QWidget* parent = nullptr);
    IconButton(const QString& text, const QIcon& icon, QWidget* parent = nullptr);

    // A checkable Hold button: the hold picture, or the held one while checked.
    static IconButton* holdButton(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
