/*
 * Asks the configured server for a newer program version and tells the user the outcome.
 * CheckUpdates() starts an HTTP request whose answer comes back to this object as an event;
 * event() unpacks it and OnUpdateCheckResult() shows the fitting message. The request's tag
 * carries whether the user asked, since an automatic check speaks up only when there is a newer
 * version. checkEnded() follows once a result has been dealt with, or at once when no usable
 * server is set.
 */
#include "windows/UpdateCheck.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QWidget>

#include "engine/HttpRequest.h"
#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "foundation/ExternalCommands.h"
#include "foundation/LanguagePack.h"
#include "foundation/UpdateNotice.h"
#include "windows/MessageBox.h"

namespace {
Q_LOGGING_CATEGORY(lcUpdate, "velmarodin.update")
} // namespace

namespace {

const QString kProduct = QStringLiteral("Velmarodin");
constexpr int kManual = 1;

} // namespace

UpdateCheck::UpdateCheck(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

// Gives an empty string for an address that cannot be used, which CheckUpdates() takes as no
// server. All trailing slashes go first, so that the fixed path does not follow a double one.
QString UpdateCheck::requestUrl(const QString& server)
{
    QString base = server.trimmed();
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    const QUrl url(base, QUrl::StrictMode);
    // The scheme must be written out: a bare host name parses as a path and is refused here. QUrl
    // lowers the scheme's case, so "HTTPS" passes.
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty()) {
        return QString();
    }
    return base
           + QStringLiteral("/downloads/softphone-update.txt?version=%1&client=%2")
                 .arg(QString::fromLatin1(kProgramVersion), UrlEncode(kProduct));
}

void UpdateCheck::CheckUpdates(bool manual)
{
    const QString url = requestUrl(appSettings.updatesServer);
    if (url.isEmpty()) {
        qCInfo(lcUpdate) << "no update server set";
        if (manual) {
            tellNoUpdate(true);
        }
        // Emitted before CheckUpdates() returns in this case, so listeners must be connected
        // before the call.
        Q_EMIT checkEnded();
        return;
    }
    auto request = std::make_unique<HttpRequest>();
    // Names this object as the receiver of the result, which is why event() is overridden.
    request->window = this;
    request->message = UM_UPDATE_RESULT;
    request->url = url;
    request->tag = manual ? kManual : 0;
    request->silenceTimeoutMs = silenceTimeoutMs;
    qCInfo(lcUpdate) << "checking" << (manual ? "on request" : "automatically");
    StartHttpRequest(std::move(request));
}

bool UpdateCheck::event(QEvent* e)
{
    // The type test must come before the cast below, which relies on it.
    if (e->type() != MainMessage::eventType()) {
        return QObject::event(e);
    }
    const auto* message = static_cast<MainMessage*>(e);
    if (message->message == UM_UPDATE_RESULT) {
        if (const auto request = httpRequestOf(*message)) {
            OnUpdateCheckResult(*request);
            // Comes after the result is handled, so when a question is shown, it has been answered
            // by then.
            Q_EMIT checkEnded();
        }
    }
    return true;
}

void UpdateCheck::OnUpdateCheckResult(const HttpRequest& request)
{
    const bool manual = request.tag == kManual;
    // The domain setting is read when the answer arrives, so a change made during the request
    // already counts.
    const UpdateNotice notice = UpdateNotice::read(
        request.status, request.response, QString::fromLatin1(kProgramVersion), appSettings.updatesDomain);
    switch (notice.result) {
    case UpdateNotice::Result::Newer: {
        qCInfo(lcUpdate).noquote() << "version" << notice.version << "offered";
        UserMessage::Box box;
        box.caption = kProduct + u' ' + LookupTranslation(QStringLiteral("Update Available"));
        box.text = LookupTranslation(QStringLiteral("Do you want to update now?"));
        // Notes go below the question after an empty line; without notes the question stands
        // alone.
        if (!notice.notes.isEmpty()) {
            box.text += u"\n\n" + notice.notes;
        }
        box.icon = UserMessage::Icon::Question;
        box.buttons = UserMessage::Buttons::YesNo;
        // Nothing is installed from here: Yes opens the notice's address in the browser, and any
        // other answer leaves things as they are.
        if (MessageBox::show(box, m_window) == MessageBox::Answer::Yes) {
            OpenInBrowser(notice.url);
        }
        return;
    }
    case UpdateNotice::Result::NotNewer:
        qCInfo(lcUpdate) << "no newer version";
        if (manual) {
            tellNoUpdate(false);
        }
        return;
    case UpdateNotice::Result::Failed:
        qCInfo(lcUpdate).noquote() << "check failed:" << notice.problem;
        // A failed automatic check is only logged, so a user who is offline is not disturbed.
        if (manual) {
            tellNoUpdate(true);
        }
        return;
    }
}

// Tells a failed check, shown as a warning, from a successful one that found nothing, shown as
// information.
void UpdateCheck::tellNoUpdate(bool failed)
{
    UserMessage::Box box;
    if (failed) {
        box.text = LookupTranslation(QStringLiteral("Could not check for updates."));
        box.icon = UserMessage::Icon::Warning;
    } else {
        box.text = LookupTranslation(QStringLiteral("No new version found"));
        box.icon = UserMessage::Icon::Information;
    }
    MessageBox::show(box, m_window);
}
