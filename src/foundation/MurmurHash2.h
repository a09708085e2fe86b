#pragma once

#include <QtGlobal>

// MurmurHash2, 32-bit, as published (multiplier 0x5bd1e995, shift 24); the key of the translation
// table.
quint32 MurmurHash2(const void* key, qsizetype length, quint32 seed);
