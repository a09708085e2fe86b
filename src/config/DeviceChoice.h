#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One device, camera or video-codec list of the settings dialog: "Default" (the empty setting),
// the names the stack listed, and the stored name when the stack did not list it, so that a
// device that is unplugged, or a list not filled while the stack is down, keeps its setting.
class DeviceChoice
{
public:
    struct Item
    {
        QString text;
        QString value;
    };

    // filled: whether the stack listed its names (it runs); names in the stack's order.
    static DeviceChoice make(const QStringList& names,
                             const QString& setting,
                             bool filled,
                             const QString& defaultText,
                             const QString& notPresentText);

    QList<Item> items;
    int selected = 0; // when several items carry the name, the last one
};
