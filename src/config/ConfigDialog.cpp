/*
 * Gives the configuration dialogs their shared parts: clickable links made from rich-text labels,
 * and keys that press the OK and Cancel buttons. A link only emits linkActivated; addHelpLink
 * connects it to its topic, while a caller of addLink has to connect it itself.
 */
#include "config/ConfigDialog.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>

#include "engine/UrlTemplates.h"
#include "foundation/LanguagePack.h"

void ConfigDialog::FocusCurrentTab()
{
}

bool ConfigDialog::GotoTab(int index)
{
    Q_UNUSED(index)
    return false;
}

QLabel* ConfigDialog::addLink(int id, const QString& text, int x, int y, int width)
{
    auto* link = placeControl(new QLabel(this), id, x, y, width, 10);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(LookupTranslation(text).toHtmlEscaped()));
    return link;
}

QLabel* ConfigDialog::addHelpLink(int id, const QString& topic, int x, int y)
{
    auto* link = placeControl(new QLabel(QStringLiteral("<a href=\"#\">?</a>"), this), id, x, y, 6, 10);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link, &QLabel::linkActivated, this, [topic] { openHelpTopic(topic); });
    return link;
}

QLabel* ConfigDialog::addHelpLinkBeside(int id, const QString& topic, int besideId)
{
    // The control besideId must already be placed, since its geometry is read next. The link is
    // created at 0, 0 and gets its real position below.
    QLabel* link = addHelpLink(id, topic, 0, 0);
    const QRect beside = dlgItem(besideId)->geometry();
    // At the dialog's right edge the link keeps to it: the "?" needs less than its full room.
    link->setGeometry(QRect(beside.right() + 3, beside.top(), dialogUnits().x(6), beside.height()).intersected(rect()));
    return link;
}

void ConfigDialog::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const int id = key == Qt::Key_Escape ? IDCANCEL : (key == Qt::Key_Return || key == Qt::Key_Enter) ? IDOK : 0;
    if (id != 0 && event->modifiers() == Qt::NoModifier) {
        // Going through click() runs the same handlers as the mouse would. A dialog without a
        // button under that id leaves the key to the base class.
        if (auto* button = qobject_cast<QAbstractButton*>(dlgItem(id))) {
            button->click();
            event->accept();
            return;
        }
    }
    CBaseDialog::keyPressEvent(event);
}
