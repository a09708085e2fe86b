/*
 * Passes a message box request to the one installed handler, or logs it and answers without a
 * window.
 */
#include "foundation/UserMessage.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcUserMessage, "velmarodin.message")
} // namespace

namespace UserMessage {

namespace {
Handler& handler()
{
    // Created on first use, so installing a handler does not depend on static initialisation
    // order.
    static Handler instance;
    return instance;
}
} // namespace

void setHandler(Handler h)
{
    handler() = std::move(h);
}

Answer show(const Box& box)
{
    if (handler()) {
        return handler()(box);
    }
    qCWarning(lcUserMessage) << "no window to show:" << box.text;
    return box.buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
}

} // namespace UserMessage
