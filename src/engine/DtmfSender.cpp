/*
 * Chooses how digits enter a call and whether the user also hears them locally; every stack
 * operation goes through DtmfMedia.
 */
#include "engine/DtmfSender.h"

#include "foundation/AppSettings.h"

void SendDtmfString(DtmfMedia& media, const AppSettings& settings, const QByteArray& digits, int callId)
{
    if (!media.running()) {
        return;
    }
    bool echo = true;
    if (callId != -1 && media.callMediaActive(callId)) {
        switch (settings.DTMFMethod) {
        case DtmfInBand:
            echo = !media.playInBand(callId, digits);
            break;
        case DtmfRfc2833:
            media.sendRfc2833(callId, digits);
            break;
        case DtmfSipInfo:
            media.sendInfo(callId, digits);
            break;
        default:
            // Automatic mode, and any unlisted value: telephone events first, in-band tones only
            // when those are refused. In-band success drops the local echo.
            if (!media.sendRfc2833(callId, digits)) {
                echo = !media.playInBand(callId, digits);
            }
            break;
        }
    }
    if (echo && settings.localDTMF) {
        media.selectOutputDevice();
        media.playLocal(digits);
    }
}
