#pragma once

#include <QStringView>

// Reads a decimal integer the way the C library does: leading white space and one sign, then digits
// up to the first other character; 0 when there are none. Values beyond int are clamped.
int DecimalPrefix(QStringView text);
