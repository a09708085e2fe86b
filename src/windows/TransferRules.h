#pragma once

#include <QString>

class AppSettings;

// Title and buttons of the transfer dialog for an action (0 blind, 1 attended, 2 conference,
// 3 redirect). In choice mode both transfer buttons show and OK hides.
struct TransferLayout
{
    QString title;
    bool choice = false;
};
TransferLayout TransferDialogLayout(int action, const AppSettings& settings);

// The number the dialog acts on: a selected list entry's number wins over the edit text, which is
// trimmed. Empty: nothing to do.
QString TransferDialogNumber(bool itemSelected, const QString& itemNumber, const QString& editText);
