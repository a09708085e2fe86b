#pragma once

#include <QString>
#include <optional>

// Values taken from headers of requests inside a call.

// The quoted text of a Reason header's text= parameter; none without text=" or a closing quote.
std::optional<QString> ReasonHeaderText(const QString& value);

// A P-Asserted-Identity or Remote-Party-Id value as kept: cut before its first ";" and trimmed when
// it holds an "@"; empty otherwise.
QString IdentityFromHeader(const QString& value);
