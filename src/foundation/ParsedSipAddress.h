#pragma once

#include <QString>

// A SIP address as the stack reports it, cut into its pieces. The tails keep their separators,
// so that composing what was split gives them back with one separator each.
struct ParsedSipAddress
{
    QString displayName; // without enclosing blanks, double quotes and "<"; empty for "unknown"
    QString user; // between "sip:" and "@"
    QString domain; // the host, with its port when one is given
    QString parameters; // from the first ";" (or else "?") after the host, that separator included
    QString commaTail; // only without ";" and "?": from the first "," of the host part, "," included
};

// Fills every field of parsed from an address such as "Name" <sip:user@host;transport=tcp>.
void SplitSipAddress(const QString& address, ParsedSipAddress& parsed);
// "Name" <sip:user@host;parameters>,tail (the display name and its blank only when there is one).
QString ComposeSipAddress(const ParsedSipAddress& parsed);
