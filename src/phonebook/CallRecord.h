#pragma once

#include <QString>

// Kinds of call-history entries, as stored.
enum CallType : int
{
    CallTypeOutgoing = 0,
    CallTypeIncoming = 1,
    CallTypeMissed = 2,
    CallTypeAnsweredElsewhere = 3,
};

// One call-history entry.
struct CallRecord
{
    int key = 0; // key in [Calls], 0 to 999
    QString callId; // SIP Call-ID of the call that made it; never stored
    QString name;
    QString number;
    int type = CallTypeOutgoing;
    int time = 0; // start, seconds since 1970
    int duration = 0; // seconds; 0 until the call ends
    QString info; // end reason or other note
};

// The stored value "number;name;type;time;duration;info". "%" and ";" inside the texts are written as
// "%25" and "%3B" and line breaks as blanks, so that text from a peer never shifts or splits fields.
QString FormatCallRecord(const CallRecord& record);
// Fills number, name, type, time, duration and info from a stored value, as far as its fields reach.
void ParseCallRecord(const QString& value, CallRecord& record);
// "out", "in", "miss", else "else".
QString CallTypeWord(int type);
