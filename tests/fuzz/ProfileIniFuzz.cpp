// Reads arbitrary bytes as an INI file, then writes to it and reads the result back.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "platform/ini/ProfileIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    ProfileIni::replaceFile(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    ProfileIni ini(path);
    for (const QString& section : ini.sections()) {
        for (const QString& key : ini.keys(section)) {
            (void)ini.readString(section, key, QString(), 255);
        }
    }
    ini.writeString(QStringLiteral("Settings"), QStringLiteral("k"), QStringLiteral("v\r\nx"));
    const QString before = ini.serialize();
    ProfileIni reread(path);
    if (reread.serialize() != before) {
        std::abort(); // what was written must read back the same
    }
    // A file not read cleanly was kept aside as it was, once; the copies go with this input.
    bool clean = true;
    ProfileIni::decode(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &clean);
    QDir folder(dir.path());
    const QStringList kept = folder.entryList({QStringLiteral("fuzz-backup-*.ini")}, QDir::Files);
    if (kept.size() != (clean ? 0 : 1)) {
        std::abort();
    }
    for (const QString& name : kept) {
        QFile copy(folder.filePath(name));
        if (!copy.open(QIODevice::ReadOnly)
            || copy.readAll() != QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))) {
            std::abort();
        }
        copy.close();
        folder.remove(name);
    }
    return 0;
}
