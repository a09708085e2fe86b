#pragma once

#include <QStringList>

// The fixed value tables of the configuration dialogs: the English texts shown (after translation)
// and the values stored, at the same index.

extern const QStringList defaultActionLabels;
extern const QStringList defaultActionValues;
extern const QStringList transportLabels;
extern const QStringList transportValues;
extern const QStringList autoAnswerCallsLabels;
extern const QStringList autoAnswerCallsValues;
extern const QStringList shortcutTypeLabels;
extern const QStringList shortcutTypeValues;

// The index of the first entry equal to value (exact, case-sensitive); 0 when none is.
int IndexOfValue(const QStringList& values, const QString& value);

// The longest texts that the next load reads back whole (the INI reader cuts longer ones).
inline constexpr int kSettingsTextMax = 255;
inline constexpr int kAudioCodecsMax = 511;
inline constexpr int kAccountLongTextMax = 1040; // server, proxy, domain, user name, login, name
// A password whose stored form (encrypted, hexadecimal) still fits in the 1040 characters read back.
inline constexpr int kAccountPasswordMax = 254;

// The value of the leading decimal digits after optional white space and sign; 0 when there are
// none (what a number typed into a field is stored as).
int DecimalValue(const QString& text);
