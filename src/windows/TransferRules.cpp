/*
 * Holds the transfer dialog's decisions apart from its widgets: title and buttons, which contacts
 * to list, and which number counts. The functions work on their arguments alone and keep no state.
 */
#include "windows/TransferRules.h"

#include "foundation/AppSettings.h"

TransferLayout TransferDialogLayout(int action, const AppSettings& settings)
{
    TransferLayout layout;
    // The switch alone is not enough: with an empty code, action 0 still gets the title "Blind
    // Transfer" and a single OK button.
    const bool attendedCode = settings.enableFeatureCodeAT && !settings.featureCodeAT.isEmpty();
    switch (action) {
    case 0:
    case 1:
        if (attendedCode) {
            layout.title = QStringLiteral("Call Transfer");
            layout.choice = true;
        } else {
            layout.title = action == 0 ? QStringLiteral("Blind Transfer") : QStringLiteral("Attended Transfer");
        }
        break;
    case 2:
        layout.title = QStringLiteral("Invite to Conference");
        break;
    default:
        layout.title = QStringLiteral("Call Transfer");
        break;
    }
    return layout;
}

QList<TransferEntry> TransferListEntries(const QList<TransferEntry>& contacts)
{
    QList<TransferEntry> starred;
    for (const TransferEntry& entry : contacts) {
        if (entry.starred) {
            starred.append(entry);
        }
    }
    return starred.isEmpty() ? contacts : starred;
}

// Only the edit text is trimmed, so " 555 " gives "555", while an entry's number is returned as
// stored.
QString TransferDialogNumber(bool itemSelected, const QString& itemNumber, const QString& editText)
{
    return itemSelected ? itemNumber : editText.trimmed();
}
