/*
 * Shows a push button's icon without its text, which the button still keeps. Painting removes the
 * text from the style's option only, so the tool tip handler can still read it from the button.
 */
#include "windows/controls/IconButton.h"

#include <QHelpEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolTip>

#include "windows/StatusIcons.h"
#include "windows/controls/PlainText.h"

IconButton::IconButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

IconButton::IconButton(const QString& text, const QIcon& icon, QWidget* parent)
    : IconButton(text, parent)
{
    setIcon(icon);
}

IconButton* IconButton::holdButton(const QString& text, QWidget* parent)
{
    auto* button = new IconButton(text, StatusIcons::icon(StatusIcons::HoldIcon), parent);
    button->setCheckable(true);
    // The button is also the connection's context, so the lambda cannot run after the button is
    // gone. The icon follows the checked state, whether a click or code changed it.
    connect(button, &QPushButton::toggled, button, [button](bool held) {
        button->setIcon(StatusIcons::icon(held ? StatusIcons::HeldIcon : StatusIcons::HoldIcon));
    });
    return button;
}

void IconButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);
}

bool IconButton::event(QEvent* event)
{
    // With a tool tip of its own, or no text, the button leaves the event to the base class.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && !text().isEmpty()) {
        // A translation is outside text: shown as it is.
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PlainText::toolTip(text()), this);
        return true;
    }
    return QPushButton::event(event);
}
