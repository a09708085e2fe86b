#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "foundation/Status.h"

// The user's text for a status code: fixed texts for a few codes, the stack's own text (without
// its parenthesised name) for the others, translated. While the stack is stopped every code reads
// as "not initialized".
QString StatusText(int code);
QString StatusText(Status code);
// The stack's own text for a code, with its parenthesised name: "URI is too long (PJSIP_EURITOOLONG)".
QString stackErrorText(int code);
// A stack text as the user reads it: cut to whole characters within the stack's text buffer (79
// bytes of its 8-bit form), then without its parenthesised name.
QString userStackText(QString text);
// Shows the status text of a failure in a warning box; false (and nothing shown) for success.
bool ShowStatusError(int code);
// Checks an address before dialling: 0 when the stack takes it, else a status code. stackCheck is
// the running stack's own check of the 8-bit form (0 valid); without one the syntax the stack
// accepts is checked here.
int CheckSipAddress(const QString& address, const std::function<int(const QByteArray& url)>& stackCheck = {});
