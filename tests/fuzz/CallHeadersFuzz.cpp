// Reads arbitrary bytes as the header values of a received INVITE, CANCEL, UPDATE or REFER.
#include <cstdint>
#include <cstdlib>

#include "engine/CallTransfer.h"
#include "engine/InDialogHeaders.h"
#include "engine/IncomingCallPolicy.h"

// Gives the same text to each header reader in turn. Where a result is cast to void, the call only
// has to return; the others abort once a bound is broken.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QString agent = ShortenUserAgent(value);
    if (!value.startsWith(agent)) {
        std::abort(); // shortening only cuts the end
    }
    (void)DiversionFromHeader(value);
    const AutoAnswerRequest request = readAutoAnswerHeaders(value, value);
    // A missing delay is fine; one that is given must lie between 0 and the timer's limit.
    if (request.delay && (*request.delay < 0 || *request.delay > kMaxTimerDelaySeconds)) {
        std::abort();
    }
    // The delay is at least 0 here, so a negative result could only come from the conversion to
    // milliseconds.
    if (timerDelayMs(request.delay.value_or(0)) < 0) {
        std::abort();
    }
    (void)autoAnswerNumberMatches(value, value);
    if (const std::optional<QString> text = ReasonHeaderText(value)) {
        if (text->contains(u'"')) {
            std::abort();
        }
    }
    (void)IdentityFromHeader(value);
    (void)TransferShownNumber(value, 1, QStringLiteral("pbx.example"));
    TransferRequest refer;
    refer.callConfirmed = true;
    refer.target = value;
    refer.parties = QStringList{value};
    (void)TransferRequestCode(202, refer);
    return 0;
}
