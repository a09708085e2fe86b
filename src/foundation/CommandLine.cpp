/*
 * Masks passwords in command texts, finds the program's own options and supplies the texts printed
 * for them. The log form and the blanking both cut at the password switch and take everything
 * behind it as the password. No function here keeps state between calls, but the blanking writes
 * into the caller's strings, so code that still needs the password has to copy it out first.
 */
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
    // "call /PASSWORD:abc def" becomes "call /PASSWORD:***": the switch keeps the case it was
    // typed in, and the fixed three stars do not show how long the password is.
    return text.left(at + kPassword.size()) + u"***";
}

bool BlankPasswordArguments(int argc, char** argv)
{
    static constexpr char kPassword[] = "/password:";
    // sizeof counts the closing NUL, so one is taken off and 10 characters are compared.
    static constexpr size_t kLength = sizeof kPassword - 1;
    bool blanking = false;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        char* arg = argv[i];
        if (arg == nullptr) {
            continue;
        }
        // A password with blanks can arrive as several arguments: after "/password:my" the
        // argument "secret" has no switch of its own and is cleared here as a whole.
        if (blanking) {
            std::memset(arg, 0, std::strlen(arg));
            continue;
        }
        // The switch is looked for at every position, since one argument can hold a whole command
        // such as "/account:2 /password:x". What stands before the value stays readable.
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

ProgramOption RequestedProgramOption(int argc, char** argv)
{
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) {
            continue;
        }
        // The match is exact, case included: "--Help" gives None here and is left for
        // UnknownProgramOption to report.
        if (std::strcmp(argv[i], "--help") == 0) {
            return ProgramOption::Help;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            return ProgramOption::Version;
        }
    }
    return ProgramOption::None;
}

QString UnknownProgramOption(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        // "--help" and "--version" match too, so the result means an unknown option only after
        // RequestedProgramOption has returned None.
        if (argument.startsWith(u"--")) {
            return argument;
        }
    }
    return QString();
}

QString ProgramHelpText()
{
    return QStringLiteral("Usage: velmarodin [COMMAND]\n"
                          "A SIP softphone. When a copy already runs, the command goes to it.\n"
                          "\n"
                          "  NUMBER or ADDRESS    call it (also tel:, sip:, callto:, dialpad:, dial: links)\n"
                          "  NUMBER TEXT          send TEXT to NUMBER as a message\n"
                          "  /answer              answer the ringing call\n"
                          "  /hangupall           hang up all calls\n"
                          "  /hangupincoming      hang up the incoming calls still ringing\n"
                          "  /hangupcalling       hang up the outgoing calls not yet answered\n"
                          "  /dtmf:DIGITS         send DIGITS on the current call\n"
                          "  /transfer:NUMBER     transfer the current call to NUMBER\n"
                          "  /account:N           use account N (with a number or command after it)\n"
                          "  /password:PASSWORD   the password for this run's registration\n"
                          "  /minimized           start without showing the window\n"
                          "  /exit                close the running copy\n"
                          "  /reset               delete user data and settings, after asking\n"
                          "  /resetnoask          delete user data and settings without asking\n"
                          "  --help               show this help and exit\n"
                          "  --version            show the version and exit\n");
}

QString ProgramVersionText()
{
    return QStringLiteral("Velmarodin " VELMARODIN_VERSION "\n");
}
