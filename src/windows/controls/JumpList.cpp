/*
 * Sets Qt's desktop file name, given without the ".desktop" suffix.
 */
#include "windows/controls/JumpList.h"

#include <QGuiApplication>

void JumpList::build()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryId));
}
