#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <linphone/factory.h>

#include "engine/stack/SipStack.h"

namespace {
// The system's media plugin folder (the stack's default).
constexpr char systemPlugins[] = "/usr/lib/x86_64-linux-gnu/mediastreamer/plugins";
} // namespace

void SipStack::usePluginsOf(const QString& dataDir) noexcept
{
    // The Qt 5 QML video display plugin clashes with the Qt 6 QML libraries that the web window
    // brings into the process: the stack loads the system's plugins from a folder of its own that
    // leaves that one out.
    const QDir system(QString::fromLatin1(systemPlugins));
    if (!system.exists()) {
        return; // another layout: the stack's own default stands
    }
    const QString own = QDir(dataDir).filePath(QStringLiteral("plugins"));
    QDir().mkpath(own);
    for (const QFileInfo& plugin : system.entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
        if (plugin.fileName() == QLatin1String("libmsqogl.so")) {
            continue;
        }
        const QString link = QDir(own).filePath(plugin.fileName());
        if (!QFileInfo::exists(link)) {
            QFile::link(plugin.absoluteFilePath(), link);
        }
    }
    linphone_factory_set_msplugins_dir(linphone_factory_get(), QFile::encodeName(own).constData());
}
