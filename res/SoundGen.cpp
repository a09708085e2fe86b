// Writes the program's sounds (ringtone.wav, ringing.wav, ...) into the folder given, at build time.
#include <QString>
#include <cstdio>

#include "engine/Tones.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    QString error;
    if (!WriteProgramSounds(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "soundgen: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
