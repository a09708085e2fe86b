/*
 * Keeps a PulseAudio context on a threaded mainloop and turns its callbacks into queued calls on
 * the application's thread. start connects under the loop lock and then starts the thread; onState
 * subscribes and asks for the defaults, onEvent and onServerInfo decide what counts as a change,
 * and report passes it on. A lost or missing server arms a timer, whose callback drops the old
 * context and connects again. Once the thread runs, the state in Impl is used from its callbacks
 * or with the loop locked.
 */
#include "platform/audio/AudioDeviceWatcher.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <pulse/pulseaudio.h>

namespace {
Q_LOGGING_CATEGORY(lcAudio, "velmarodin.audio")

constexpr pa_usec_t ReconnectDelayUs = 2 * 1000 * 1000;
} // namespace

// Runs on the sound server client's own thread, except start and stop.
struct AudioDeviceWatcher::Impl
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // The waiting reconnect timer, null when there is none; scheduleRetry relies on this to keep
    // at most one.
    pa_time_event* retry = nullptr;
    QPointer<QObject> receiver;
    std::function<void()> changed;
    QByteArray defaultSink;
    QByteArray defaultSource;
    // False until the first answer after a connection, so that answer sets the baseline and is not
    // taken for a change.
    bool defaultsKnown = false;
    bool connectedOnce = false;
    bool stopping = false;
    // A missing server is tried every few seconds: the log tells when it goes and when it comes.
    bool missing = false;
    int attempts = 0;

    void report()
    {
        if (stopping) {
            return;
        }
        // The one shape for results of other threads: a queued call, the receiver checked where it lives.
        QPointer<QObject> guard = receiver;
        // Copies, because the queued call may run after stop has destroyed this Impl.
        std::function<void()> done = changed;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done] {
                if (guard) {
                    done();
                }
            },
            Qt::QueuedConnection);
    }

    // False only when no context could be made, and then no retry is planned. A refused connection
    // plans its own retry and returns true, so start succeeds even with no server running.
    bool connect()
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        context = pa_context_new(api, "Velmarodin");
        if (context == nullptr) {
            return false;
        }
        pa_context_set_state_callback(context, &Impl::onState, this);
        pa_context_set_subscribe_callback(context, &Impl::onEvent, this);
        ++attempts;
        // No autospawn: a missing server is waited for, never started by us.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            serverMissing(pa_strerror(pa_context_errno(context)));
            scheduleRetry();
            return true;
        }
        return true;
    }

    // Logs the first failure only; missing stays set until onState sees a ready context, so
    // repeated retries add no lines.
    void serverMissing(const char* why)
    {
        if (!missing) {
            missing = true;
            qCInfo(lcAudio) << "sound server not reachable:" << why << "- waiting for it";
        }
    }

    void dropContext()
    {
        if (context != nullptr) {
            // The callbacks go first: disconnecting moves the context to its terminated state, and
            // onState would otherwise plan a retry for a context dropped on purpose.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    void scheduleRetry()
    {
        // One timer is enough, so a further failure while one waits neither adds a timer nor moves
        // its time.
        if (stopping || retry != nullptr) {
            return;
        }
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        // Created without a time, the event stays idle until time_restart arms it for 2,000,000
        // microseconds, that is 2 seconds, from now.
        retry = api->time_new(api, nullptr, &Impl::onRetry, this);
        if (retry != nullptr) {
            timeval tv;
            pa_timeval_add(pa_gettimeofday(&tv), ReconnectDelayUs);
            api->time_restart(retry, &tv);
        }
    }

    void askServerInfo()
    {
        if (pa_operation* op = pa_context_get_server_info(context, &Impl::onServerInfo, this)) {
            // Gives up only our reference; the request goes on and onServerInfo still gets the
            // answer.
            pa_operation_unref(op);
        }
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        api->time_free(event);
        // Cleared before connect, since a connection refused at once calls scheduleRetry, which
        // does nothing while retry is set.
        self->retry = nullptr;
        self->dropContext();
        if (!self->stopping && !self->connect()) {
            self->scheduleRetry();
        }
    }

    static void onState(pa_context* context, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            if (self->missing) {
                self->missing = false;
                qCInfo(lcAudio) << "sound server reachable again";
            }
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                     | PA_SUBSCRIPTION_MASK_CARD | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
            // The server may have come back with other defaults; forgetting the old ones keeps
            // onServerInfo from reporting a second time what the reconnection reports below.
            self->defaultsKnown = false;
            self->askServerInfo();
            // A server back after it went away may offer other devices.
            if (self->connectedOnce) {
                self->report();
            }
            self->connectedOnce = true;
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (!self->stopping) {
                self->serverMissing(pa_strerror(pa_context_errno(context)));
                // The failed context is left in place here, as this runs inside its own callback;
                // onRetry releases it.
                self->scheduleRetry();
            }
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // Server changes include the defaults; which one changed is told by asking.
            self->askServerInfo();
            return;
        }
        // Only arrival and removal count. A volume change comes as a change event on a sink or
        // source and ends here.
        if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE
             || facility == PA_SUBSCRIPTION_EVENT_CARD)
            && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)) {
            self->report();
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        // A failed query leaves the known defaults as they were, so the next good answer is
        // compared with them.
        if (info == nullptr) {
            return;
        }
        const QByteArray sink(info->default_sink_name != nullptr ? info->default_sink_name : "");
        const QByteArray source(info->default_source_name != nullptr ? info->default_source_name : "");
        // With the baseline sink "a", an answer of "a" again is silent, while "b" is reported and
        // becomes the new baseline.
        const bool differs = self->defaultsKnown && (sink != self->defaultSink || source != self->defaultSource);
        self->defaultSink = sink;
        self->defaultSource = source;
        self->defaultsKnown = true;
        if (differs) {
            self->report();
        }
    }
};

AudioDeviceWatcher::AudioDeviceWatcher() = default;

AudioDeviceWatcher::~AudioDeviceWatcher()
{
    stop();
}

bool AudioDeviceWatcher::running() const
{
    return m_impl != nullptr;
}

int AudioDeviceWatcher::connectAttempts() const
{
    if (!m_impl) {
        return 0;
    }
    // The loop's thread raises the counter on each retry, so it is read under the lock.
    pa_threaded_mainloop_lock(m_impl->loop);
    const int attempts = m_impl->attempts;
    pa_threaded_mainloop_unlock(m_impl->loop);
    return attempts;
}

// Ends an earlier watch first. m_impl is set only once the thread runs, so running() stays false
// after a failure.
bool AudioDeviceWatcher::start(QObject* context, std::function<void()> changed)
{
    stop();
    auto impl = std::make_unique<Impl>();
    impl->receiver = context;
    impl->changed = std::move(changed);
    impl->loop = pa_threaded_mainloop_new();
    if (impl->loop == nullptr) {
        return false;
    }
    pa_threaded_mainloop_lock(impl->loop);
    const bool connected = impl->connect();
    pa_threaded_mainloop_unlock(impl->loop);
    if (!connected || pa_threaded_mainloop_start(impl->loop) < 0) {
        impl->dropContext();
        pa_threaded_mainloop_free(impl->loop);
        qCWarning(lcAudio) << "cannot watch audio devices";
        return false;
    }
    m_impl = std::move(impl);
    return true;
}

void AudioDeviceWatcher::stop()
{
    if (!m_impl) {
        return;
    }
    Impl& d = *m_impl;
    pa_threaded_mainloop_lock(d.loop);
    // Set under the lock, so that no callback handled from here on reports or plans a retry.
    d.stopping = true;
    if (d.retry != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(d.loop);
        api->time_free(d.retry);
        d.retry = nullptr;
    }
    d.dropContext();
    // The lock must be free before the thread is joined: the thread needs it to leave its loop,
    // and waiting while holding it would deadlock.
    pa_threaded_mainloop_unlock(d.loop);
    // Ends and joins the client's thread.
    pa_threaded_mainloop_stop(d.loop);
    pa_threaded_mainloop_free(d.loop);
    m_impl.reset();
}
