// The codec of an answer chosen by our own priorities ("Force Codec for Incoming").

#include <QByteArrayList>
#include <QHash>
#include <vector>

#include "engine/stack/StackImpl.h"

namespace {

// Codecs are compared by name and clock rate alone, so the channel count of an rtpmap plays no
// part.
struct Format
{
    QByteArray name; // lower case
    int rate = 0;
};

// The audio formats of an SDP offer, in its order. Static payload types may come without rtpmap.
std::vector<Format> offeredAudio(const QByteArray& sdp)
{
    // Used only for numbers the offer leaves unmapped; an rtpmap for the same number wins. G722 is
    // listed at 8000 because that is its RTP clock rate, although it samples at 16 kHz.
    static const QHash<int, Format> statics = {
        {0, {"pcmu", 8000}}, {3, {"gsm", 8000}}, {8, {"pcma", 8000}}, {9, {"g722", 8000}}, {18, {"g729", 8000}}};
    QList<int> numbers;
    QHash<int, Format> mapped;
    bool inAudio = false;
    for (QByteArray line : sdp.split('\n')) {
        line = line.trimmed();
        if (line.startsWith("m=")) {
            // Any other m= line ends the section, so the rtpmaps of a video stream are not mixed
            // in. Once one audio line has given numbers, later audio sections are skipped.
            inAudio = line.startsWith("m=audio ") && numbers.isEmpty();
            if (inAudio) {
                const QByteArrayList words = line.split(' ');
                // The first three words are the media, port and profile: "m=audio 4000 RTP/AVP 8
                // 0" gives 8 and 0.
                for (qsizetype i = 3; i < words.size(); ++i) {
                    bool ok = false;
                    const int number = words[i].toInt(&ok);
                    if (ok) {
                        numbers.append(number);
                    }
                }
            }
        } else if (inAudio && line.startsWith("a=rtpmap:")) {
            const qsizetype space = line.indexOf(' ');
            bool ok = false;
            // The number starts after the nine characters of "a=rtpmap:". In "a=rtpmap:96
            // opus/48000/2" the space is at 11, so two characters are read: 96.
            const int number = line.mid(9, space - 9).toInt(&ok);
            if (ok && space > 0) {
                const QByteArrayList parts = line.mid(space + 1).split('/');
                mapped.insert(number, {parts.value(0).toLower(), parts.value(1).toInt()});
            }
        }
    }
    std::vector<Format> result;
    for (int number : numbers) {
        // A number with neither an rtpmap nor a static entry gets an empty name and is dropped.
        const Format format = mapped.value(number, statics.value(number));
        if (!format.name.isEmpty()) {
            result.push_back(format);
        }
    }
    return result;
}

bool offered(const std::vector<Format>& formats, const LinphonePayloadType* pt)
{
    const QByteArray name = QByteArray(linphone_payload_type_get_mime_type(pt)).toLower();
    const int rate = linphone_payload_type_get_clock_rate(pt);
    for (const Format& f : formats) {
        if (f.name == name && f.rate == rate) {
            return true;
        }
    }
    return false;
}

// Telephone events and comfort noise accompany a speech codec: they are neither chosen as the
// codec nor switched off with the others.
bool signalling(const LinphonePayloadType* pt)
{
    const QByteArray name = QByteArray(linphone_payload_type_get_mime_type(pt)).toLower();
    return name == "telephone-event" || name == "cn";
}

} // namespace

Status SipStack::preferLocalCodecOrder(int callId) noexcept
{
    if (!running() || !callValid(callId)) {
        return StackStatus::NotFound;
    }
    // Only marks the call; acceptCall reads the mark, so it has to be set before the answer.
    m_impl->calls[size_t(callId)].localCodecOrder = true;
    return Status::Success;
}

int SipStack::Impl::acceptCall(int index, const LinphoneCallParams* params)
{
    LinphoneCall* call = callAt(index);
    if (!calls[size_t(index)].localCodecOrder) {
        return linphone_call_accept_with_params(call, params);
    }
    const TappedMessage* invite = tap.findRequest(sipCallId(call), QStringLiteral("INVITE"));
    // Without a recorded INVITE the list is empty, nothing is chosen and the call is accepted with
    // all enabled codecs.
    const std::vector<Format> formats = invite != nullptr ? offeredAudio(invite->body) : std::vector<Format>();
    const StackList<> list(linphone_core_get_audio_payload_types(core.get()));
    LinphonePayloadType* chosen = nullptr;
    // The first match in our list wins, whatever its place in the offer: with pcma before pcmu on
    // our side, an offer of "0 8" is answered with pcma.
    for (bctbx_list_t* it = list.get(); it != nullptr && chosen == nullptr; it = it->next) {
        auto* pt = static_cast<LinphonePayloadType*>(it->data);
        if (linphone_payload_type_enabled(pt) && !signalling(pt) && offered(formats, pt)) {
            chosen = pt;
        }
    }
    // The answer is made inside the accept: for that moment, our other codecs are off.
    std::vector<LinphonePayloadType*> narrowed;
    if (chosen != nullptr) {
        for (bctbx_list_t* it = list.get(); it != nullptr; it = it->next) {
            auto* pt = static_cast<LinphonePayloadType*>(it->data);
            if (pt != chosen && linphone_payload_type_enabled(pt) && !signalling(pt)) {
                linphone_payload_type_enable(pt, FALSE);
                narrowed.push_back(pt);
            }
        }
    }
    const int result = linphone_call_accept_with_params(call, params);
    // The payload types belong to the core, not the call, so they are restored whether or not the
    // accept succeeded. Only those switched off above are listed; codecs already disabled stay so.
    for (LinphonePayloadType* pt : narrowed) {
        linphone_payload_type_enable(pt, TRUE);
    }
    return result;
}
