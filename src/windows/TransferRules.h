#pragma once

#include <QList>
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

// A phone-book entry the dialog can offer.
struct TransferEntry
{
    QString name;
    QString number;
    bool starred = false;
};
// The dialog's list: only the starred entries when there are any, else all, in their order.
QList<TransferEntry> TransferListEntries(const QList<TransferEntry>& contacts);

// The number the dialog acts on: a selected list entry's number wins over the edit text, which is
// trimmed. Empty: nothing to do.
QString TransferDialogNumber(bool itemSelected, const QString& itemNumber, const QString& editText);
