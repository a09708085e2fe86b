#pragma once

#include <QString>

#include "foundation/Status.h"

// The user's text for a status code: fixed texts for a few codes, the stack's own text (without
// its parenthesised name) for the others, translated. While the stack is stopped every code reads
// as "not initialized".
QString StatusText(int code);
QString StatusText(Status code);
// Shows the status text of a failure in a warning box; false (and nothing shown) for success.
bool ShowStatusError(int code);
// Checks an address before dialling: 0 when the stack takes it, else a status code.
int CheckSipAddress(const QString& address);
