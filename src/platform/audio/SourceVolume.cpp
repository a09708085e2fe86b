/*
 * Makes one blocking exchange with the sound server on a private mainloop run by the calling
 * thread. SetSourceVolume connects, asks for the default source and the source list together,
 * picks a source and sets its volume. Each step counts its open answers in Request::pending, the
 * callbacks count them down, and runUntilDone turns the loop until none is left. One clock covers
 * all steps, so the timeout limits the whole call.
 */
#include "platform/audio/SourceVolume.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <pulse/pulseaudio.h>

namespace {

struct Source
{
    QByteArray name;
    QString description;
    int channels = 0;
};

struct Request
{
    QList<Source> sources;
    QByteArray defaultSource;
    // Answers still awaited. It starts at 0, so the first runUntilDone waits only for the context
    // to become ready.
    int pending = 0;
    bool failed = false;
    bool volumeSet = false;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* request = static_cast<Request*>(data);
    // Called once per source and then once more with eol set, at the end of the list or on an
    // error; only that last call closes the request.
    if (eol != 0) {
        --request->pending;
        return;
    }
    if (info != nullptr) {
        request->sources.append({QByteArray(info->name),
                                 QString::fromUtf8(info->description != nullptr ? info->description : ""),
                                 int(info->channel_map.channels)});
    }
}

// An answer without a default still counts as an answer, leaving defaultSource empty.
void onServer(pa_context*, const pa_server_info* info, void* data)
{
    auto* request = static_cast<Request*>(data);
    if (info != nullptr && info->default_source_name != nullptr) {
        request->defaultSource = info->default_source_name;
    }
    --request->pending;
}

void onVolume(pa_context*, int success, void* data)
{
    auto* request = static_cast<Request*>(data);
    request->volumeSet = success != 0;
    --request->pending;
}

// Runs the loop until nothing is pending, the context fails or the time is up.
bool runUntilDone(
    pa_mainloop* loop, pa_context* context, const Request& request, const QElapsedTimer& clock, int timeoutMs)
{
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            return false;
        }
        if (state == PA_CONTEXT_READY && request.pending <= 0) {
            return true;
        }
        // The poll takes microseconds: with a 500 ms limit and 120 ms gone, 380 ms are left and
        // 380000 is passed. Each pass works this out anew, so many small events cannot stretch the
        // wait.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0
            || pa_mainloop_dispatch(loop) < 0) {
            return false;
        }
    }
}

// A request the server could not take counts as answered, and failed.
void track(pa_operation* operation, Request& request)
{
    // Dropping our reference does not cancel the operation; its callback still runs. A null
    // operation will never call back, so its share of pending is taken off here.
    if (operation != nullptr) {
        pa_operation_unref(operation);
    } else {
        request.failed = true;
        --request.pending;
    }
}

} // namespace

bool SetSourceVolume(const QString& device, int percent, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Velmarodin");
    Request request;
    bool done = false;
    // No autospawn: a missing server means no device volume, never a server started by us.
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
        && runUntilDone(loop, context, request, clock, timeoutMs)) {
        // Set before the requests are made, because track may already lower it.
        request.pending = 2;
        track(pa_context_get_server_info(context, &onServer, &request), request);
        track(pa_context_get_source_info_list(context, &onSource, &request), request);
        if (runUntilDone(loop, context, request, clock, timeoutMs)) {
            // The device the user chose by its text; the longest description found in it wins.
            const Source* chosen = nullptr;
            for (const Source& source : request.sources) {
                const bool named = !device.isEmpty()
                                   && ((!source.description.isEmpty() && device.contains(source.description))
                                       || device.contains(QString::fromUtf8(source.name)));
                // For the text "USB Mic Pro", sources described as "USB Mic" and "USB Mic Pro"
                // both match, and the second wins with 11 characters over 7. On equal length the
                // earlier one stays.
                if (named && (chosen == nullptr || source.description.size() > chosen->description.size())) {
                    chosen = &source;
                }
            }
            // Falls back to the default source only when the text named none.
            for (const Source& source : request.sources) {
                if (chosen == nullptr && source.name == request.defaultSource) {
                    chosen = &source;
                }
            }
            if (chosen != nullptr && chosen->channels > 0) {
                pa_cvolume volume;
                // All channels get the same level. Percent is first held to 0 to 100: 50 gives
                // half of PA_VOLUME_NORM, 130 gives the full value.
                pa_cvolume_set(&volume,
                               unsigned(chosen->channels),
                               pa_volume_t(quint64(PA_VOLUME_NORM) * quint64(qBound(0, percent, 100)) / 100));
                request.pending = 1;
                track(pa_context_set_source_volume_by_name(
                          context, chosen->name.constData(), &volume, &onVolume, &request),
                      request);
                // An answer alone is not success: the server must also have accepted the volume.
                done = runUntilDone(loop, context, request, clock, timeoutMs) && request.volumeSet;
            }
        }
    }
    // The context is built on the loop's API, so it is released before the loop is freed.
    if (context != nullptr) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return done;
}
