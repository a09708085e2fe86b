// The customer-relations window's web view, built as a module of its own (see CrmWebView.h).
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "windows/CrmWebView.h"

namespace {

// A page that can neither ask with dialogs nor fill the log, and leaves for nothing but the
// addresses the program allows.
class CrmPage : public QWebEnginePage
{
public:
    // allowUrl is a plain function pointer, called without a null check for each navigation
    // request, so it must be a valid function for as long as the page lives.
    CrmPage(bool (*allowUrl)(const QUrl&), QObject* parent)
        : QWebEnginePage(parent)
        , m_allowUrl(allowUrl)
    {
    }

protected:
    void javaScriptAlert(const QUrl&, const QString&) override
    {
    }
    bool javaScriptConfirm(const QUrl&, const QString&) override
    {
        // The script sees the same answer as if the user had pressed Cancel; the prompt below does
        // likewise.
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
        // setHtml loads its text as a data: address, so without that exception the first page
        // could be refused by allowUrl.
        return m_allowUrl(url) || url.scheme() == QLatin1String("data") || url == QUrl(QStringLiteral("about:blank"));
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        return nullptr; // no pop-ups of the page's own
    }

private:
    bool (*m_allowUrl)(const QUrl&);
};

class CrmWebEngineView : public QWebEngineView, public CrmWebView
{
public:
    CrmWebEngineView(QWidget* parent, bool (*allowUrl)(const QUrl&), const QString& watchScript, const QString& first)
        : QWebEngineView(parent)
    {
        auto* page = new CrmPage(allowUrl, this);
        QWebEngineSettings* settings = page->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        // The watch script goes in before setHtml, so the first page gets it too. It runs once a
        // document is ready, in the main frame only, and in a script world whose variables the
        // page's own scripts cannot see or change.
        QWebEngineScript watch;
        watch.setName(QStringLiteral("watch"));
        watch.setSourceCode(watchScript);
        watch.setWorldId(QWebEngineScript::ApplicationWorld);
        watch.setInjectionPoint(QWebEngineScript::DocumentReady);
        watch.setRunsOnSubFrames(false);
        page->scripts().insert(watch);
        setPage(page);
        page->setHtml(first);
    }

    QWidget* widget() override
    {
        return this;
    }
    void load(const QUrl& url) override
    {
        // The qualified name calls the Qt view's load; a plain load(url) would call this override
        // again without end.
        QWebEngineView::load(url);
    }
    void look(const QString& script, QObject* context, std::function<void(const QVariant&)> done) override
    {
        // The result arrives later, when context may already be destroyed. The guarded pointer
        // then reads as null and the answer is dropped, so done may use context freely. A null
        // context means done is never called.
        QPointer<QObject> alive(context);
        page()->runJavaScript(
            script, QWebEngineScript::ApplicationWorld, [alive, done = std::move(done)](const QVariant& result) {
                if (alive) {
                    done(result);
                }
            });
    }
};

} // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by that name at run time.
// The view belongs to parent as any Qt child widget does; with a null parent the caller must
// delete it.
extern "C" Q_DECL_EXPORT CrmWebView* velmarodinCreateCrmWebView(QWidget* parent,
                                                                bool (*allowUrl)(const QUrl&),
                                                                const QString& watchScript,
                                                                const QString& firstPage)
{
    return new CrmWebEngineView(parent, allowUrl, watchScript, firstPage);
}
