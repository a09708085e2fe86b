#include "windows/frmCrmWeb.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "engine/CrmPop.h"
#include "foundation/LanguagePack.h"

namespace {

// Our script world: the page's script cannot see or change what runs here; it shares only the
// document. Clicks are noted by element id, at most a few between two looks.
constexpr char watchScript[] = R"(
(function () {
    if (window.velmarodinClicks !== undefined) return;
    window.velmarodinClicks = [];
    document.addEventListener('click', function (e) {
        var id = e.target && e.target.id;
        if ((id === 'ButtonCancel' || id === 'fld:4:1:68:fc') && window.velmarodinClicks.length < 16)
            window.velmarodinClicks.push(id);
    }, true);
})();
)";

constexpr char lookScript[] = R"(
(function () {
    var clicks = window.velmarodinClicks || [];
    window.velmarodinClicks = [];
    var field = document.getElementById('fld:4:1:68:fc');
    return { clicks: clicks, value: field ? String(field.value) : null };
})();
)";

constexpr char firstPage[] =
    "<html><body style='background:#d4d4d4'><table align='right'><tr>"
    "<td><button id='ButtonOK'>OK</button></td><td><button id='ButtonCancel'>Cancel</button></td>"
    "</tr></table><p>&nbsp;</p></body></html>";

// A page that can neither ask with dialogs nor fill the log, and leaves the web for nothing else.
class CrmPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl&, const QString&) override
    {
    }
    bool javaScriptConfirm(const QUrl&, const QString&) override
    {
        return false;
    }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override
    {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override
    {
    }
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        return IsWebUrl(url) || url.scheme() == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank"));
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        return nullptr; // no pop-ups of the page's own
    }
};

} // namespace

frmCrmWeb::frmCrmWeb(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(LookupTranslation(QStringLiteral("Velmar Crm ")));
    resize(515, 400);
    m_view = new QWebEngineView(this);
    auto* page = new CrmPage(m_view);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    QWebEngineScript watch;
    watch.setName(QStringLiteral("watch"));
    watch.setSourceCode(QString::fromLatin1(watchScript));
    watch.setWorldId(QWebEngineScript::ApplicationWorld);
    watch.setInjectionPoint(QWebEngineScript::DocumentReady);
    watch.setRunsOnSubFrames(false);
    page->scripts().insert(watch);
    m_view->setPage(page);
    page->setHtml(QString::fromLatin1(firstPage));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &frmCrmWeb::OnTimer);
    connect(this, &QDialog::finished, m_poll, &QTimer::stop);
}

frmCrmWeb::~frmCrmWeb() = default;

bool frmCrmWeb::Navigate(const QUrl& url)
{
    if (!IsWebUrl(url)) {
        return false;
    }
    pageUrl = url;
    m_saveWatch = false;
    m_view->load(url);
    show();
    raise();
    m_poll->start();
    return true;
}

void frmCrmWeb::OnTimer()
{
    if (!isVisible()) {
        m_poll->stop();
        return;
    }
    QPointer<frmCrmWeb> self(this);
    m_view->page()->runJavaScript(
        QString::fromLatin1(lookScript), QWebEngineScript::ApplicationWorld, [self](const QVariant& result) {
            if (!self) {
                return;
            }
            const QVariantMap look = result.toMap();
            const QStringList clicks = look.value(QStringLiteral("clicks")).toStringList();
            if (clicks.contains(QStringLiteral("ButtonCancel"))) {
                self->reject();
                return;
            }
            if (clicks.contains(QStringLiteral("fld:4:1:68:fc"))) {
                self->m_saveWatch = true;
            }
            const QVariant value = look.value(QStringLiteral("value"));
            if (self->m_saveWatch && value.typeId() == QMetaType::QString
                && value.toString() == QLatin1String("salvato")) {
                self->m_saveWatch = false;
                self->accept();
            }
        });
}

bool frmCrmWeb::saveWatchActive() const
{
    return m_saveWatch;
}

QWebEngineView* frmCrmWeb::view() const
{
    return m_view;
}
