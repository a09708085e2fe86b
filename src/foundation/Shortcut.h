#pragma once

#include <QList>
#include <QString>

class ProfileIni;

// One user-defined button of the keypad page and what pressing it does.
struct Shortcut
{
    QString label;
    QString number;
    QString number2; // when not empty the button toggles between number and number2
    QString type = QStringLiteral("dtmf"); // action type; a record never parsed has "dtmf"
    bool presence = false; // watch the presence of number (busy-lamp field)
    bool ringing = false; // run-time: the watched number is ringing
    int image = 0; // run-time: presence icon shown on the button
};

// The buttons in their order; at most 8 after loading.
extern QList<Shortcut> shortcuts;

// Fills the stored fields from one "label;number;type;number2;presence" value.
void ParseShortcut(const QString& value, Shortcut& shortcut);
// Appends the buttons stored under [Shortcuts] "0".."7", up to the first missing key. Once per process.
void LoadShortcuts(ProfileIni& ini);
void LoadShortcuts();
// Replaces [Shortcuts] with the entries of shortcuts.
bool SaveShortcuts(ProfileIni& ini);
