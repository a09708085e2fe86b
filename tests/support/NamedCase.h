#pragma once

#include <ostream>

// Names a table case in test output by its `name` field. Use it in the namespace that declares the
// case type (ADL then finds the printer), followed by a semicolon.
#define VELMARODIN_NAMED_CASE_PRINTER(CaseType)                                                                        \
    inline void PrintTo(const CaseType& c, std::ostream* os)                                                           \
    {                                                                                                                  \
        *os << c.name;                                                                                                 \
    }                                                                                                                  \
    static_assert(true)
