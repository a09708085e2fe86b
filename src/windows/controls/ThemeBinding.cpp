/*
 * Compares the application style's name, ignoring case; a missing style counts as classic.
 */
#include "windows/controls/ThemeBinding.h"

#include <QApplication>
#include <QStyle>

bool ThemeBinding::IsThemeActiveAndAppThemed()
{
    const QStyle* style = QApplication::style();
    return style != nullptr && style->name().compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0;
}
