/*
 * Keeps the list of keypad buttons in step with the [Shortcuts] section of the ini file. Each
 * button is one value under a numbered key, its fields joined by ";". Loading stops at the first
 * empty value, so the keys must run without gaps; saving ensures that by using the list index as
 * the key.
 */
#include "foundation/Shortcut.h"

#include "foundation/AppSettings.h"
#include "platform/ini/ProfileIni.h"

QList<Shortcut> shortcuts;

namespace {

const QString kSection = QStringLiteral("Shortcuts");
constexpr int kMaxShortcuts = 8;
constexpr int kMaxValueChars = 1023;

// The text from start up to the next ";" (or the end); end gets that ";"'s position or -1.
QString fieldFrom(const QString& value, qsizetype start, qsizetype& end)
{
    // A start at the very end of the value is allowed and gives an empty field.
    end = value.indexOf(u';', start);
    return end < 0 ? value.mid(start) : value.mid(start, end - start);
}

} // namespace

void ParseShortcut(const QString& value, Shortcut& shortcut)
{
    // LoadShortcuts reuses one record, so leftovers of the previous button must go first.
    shortcut.label.clear();
    shortcut.number.clear();
    shortcut.number2.clear();
    shortcut.type = QStringLiteral("dtmf");
    shortcut.presence = false;

    const qsizetype first = value.indexOf(u';');
    if (first < 0) {
        return;
    }
    shortcut.label = value.left(first);
    // The number counts only when its own ";" follows it.
    const qsizetype second = value.indexOf(u';', first + 1);
    if (second < 0) {
        return;
    }
    shortcut.number = value.mid(first + 1, second - first - 1);

    qsizetype third = -1;
    // "Desk;201;1;;1" gives the type "1", which becomes "video" below, an empty number2 and
    // presence on. Fields missing at the end keep their defaults.
    shortcut.type = fieldFrom(value, second + 1, third);
    if (third >= 0) {
        qsizetype fourth = -1;
        shortcut.number2 = fieldFrom(value, third + 1, fourth);
        if (fourth >= 0) {
            qsizetype fifth = -1;
            shortcut.presence = fieldFrom(value, fourth + 1, fifth) == u"1";
        }
    }

    // Types stored as numbers by older versions.
    static const char16_t* const legacyTypes[] = {u"call", u"video", u"message", u"dtmf", u"transfer"};
    if (shortcut.type.size() == 1 && shortcut.type[0] >= u'0' && shortcut.type[0] <= u'4') {
        shortcut.type = QString::fromUtf16(legacyTypes[shortcut.type[0].unicode() - u'0']);
    }
}

void LoadShortcuts(ProfileIni& ini)
{
    Shortcut shortcut;
    for (int n = 0; n < kMaxShortcuts; ++n) {
        const QString value = ini.readString(kSection, QString::number(n), QString(), kMaxValueChars);
        if (value.isEmpty()) {
            break;
        }
        ParseShortcut(value, shortcut);
        shortcuts.append(shortcut);
    }
}

void LoadShortcuts()
{
    const auto ini = ProfileIni::open(appSettings.iniFile);
    LoadShortcuts(*ini);
}

bool SaveShortcuts(ProfileIni& ini)
{
    // One replacement of the file, so that a failure never leaves half a section.
    ini.beginBatch();
    // Deleting first removes surplus keys: after going from five buttons to three, "3" and "4"
    // would otherwise load again.
    bool ok = ini.deleteSection(kSection);
    for (qsizetype n = 0; n < shortcuts.size(); ++n) {
        const Shortcut& shortcut = shortcuts[n];
        const QString value = shortcut.label % u';' % shortcut.number % u';' % shortcut.type % u';' % shortcut.number2
                              % u';' % (shortcut.presence ? u'1' : u'0');
        // The write stands before "&& ok" so that it runs even after an earlier failure;
        // endBatch() comes first below for the same reason.
        ok = ini.writeString(kSection, QString::number(n), value) && ok;
    }
    return ini.endBatch() && ok;
}
