#include "windows/controls/JumpList.h"

#include <QGuiApplication>

void JumpList::Build()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryId));
}
