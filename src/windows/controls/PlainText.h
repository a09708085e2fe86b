#pragma once

#include <QString>

class QLabel;

// Text from outside (a registrar, a peer, a file) shown as it is: labels and tool tips would
// otherwise guess rich text and run "<b>" or "<img src=...>" as markup.
namespace PlainText {

// Sets the label to plain-text format before the text.
void setLabel(QLabel* label, const QString& text);
// A tool tip that shows the text literally, line breaks and blanks kept.
QString toolTip(const QString& text);

} // namespace PlainText
