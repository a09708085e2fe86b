// Reads arbitrary bytes as a caller text and as an instant message body from the server.
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "engine/CrmPop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const CrmCaller caller = ParseCrmCaller(text);
    if (caller.queue.size() > text.size() || caller.party.size() > text.size() || caller.ticket.size() > text.size()) {
        std::abort();
    }
    // Whatever the caller sends stays inside its own query value.
    const QString url = CrmPopUrl(
        QStringLiteral("https://crm.example/p?q=$queue&p=$party&t=$ticket&id=$unique"), text, text, text, text);
    const QUrl parsed(url);
    if (!IsWebUrl(parsed) || parsed.host() != QLatin1String("crm.example") || parsed.path() != QLatin1String("/p")
        || parsed.hasFragment() || url.count(u'&') != 3) {
        std::abort();
    }
    const PagerCommand command = ReadPagerCommand(text, true, true);
    if (command.kind != PagerCommand::None && command.value.size() >= text.size()) {
        std::abort();
    }
    if (ReadPagerCommand(text, true, false).kind != PagerCommand::None) {
        std::abort(); // never from a sender outside our own server
    }
    return 0;
}
