#pragma once

#include <QLoggingCategory>

// What the files of SipEngine share and nothing else includes.

Q_DECLARE_LOGGING_CATEGORY(lcEngine)
