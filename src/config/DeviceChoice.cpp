/*
 * Builds the rows of a device list and picks the selected one. Each row keeps its shown text apart
 * from its value, so that a decorated text never ends up in the setting.
 */
#include "config/DeviceChoice.h"

DeviceChoice DeviceChoice::make(const QStringList& names,
                                const QString& setting,
                                bool filled,
                                const QString& defaultText,
                                const QString& notPresentText)
{
    DeviceChoice choice;
    choice.items.append({defaultText, QString()});
    bool found = false;
    for (const QString& name : names) {
        choice.items.append({name, name});
        if (name == setting && !setting.isEmpty()) {
            choice.selected = static_cast<int>(choice.items.size()) - 1;
            found = true;
        }
    }
    // With setting "USB" missing from a filled list, the row reads "USB (not present)" but still
    // carries "USB".
    if (!setting.isEmpty() && !found) {
        // Kept as chosen: the stack may list it again at its next start.
        const QString text = filled ? QStringLiteral("%1 (%2)").arg(setting, notPresentText) : setting;
        choice.items.append({text, setting});
        choice.selected = static_cast<int>(choice.items.size()) - 1;
    }
    return choice;
}
