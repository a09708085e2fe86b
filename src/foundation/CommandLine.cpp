#include "foundation/CommandLine.h"

#include <cstring>
#include <strings.h>

QString appCommandLine;

QString RedactedCommandLine(const QString& text)
{
    static const QString kPassword = QStringLiteral("/password:");
    const qsizetype at = text.indexOf(kPassword, 0, Qt::CaseInsensitive);
    if (at < 0) {
        return text;
    }
    return text.left(at + kPassword.size()) + u"***";
}

bool BlankPasswordArguments(int argc, char** argv)
{
    static constexpr char kPassword[] = "/password:";
    static constexpr size_t kLength = sizeof kPassword - 1;
    bool blanking = false;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        char* arg = argv[i];
        if (arg == nullptr) {
            continue;
        }
        if (blanking) {
            std::memset(arg, 0, std::strlen(arg));
            continue;
        }
        for (char* p = arg; *p != '\0'; ++p) {
            if (::strncasecmp(p, kPassword, kLength) == 0) {
                char* value = p + kLength;
                std::memset(value, 0, std::strlen(value));
                blanking = true;
                break;
            }
        }
    }
    return blanking;
}
