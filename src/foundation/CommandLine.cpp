#include "foundation/CommandLine.h"

QString appCommandLine;
