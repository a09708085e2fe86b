/*
 * Finds the web view module, loads it on the first request and hands each request to the factory
 * function it exports. The outcome of that first search, a null included, stays in a static, so a
 * failed search is not repeated until the program restarts.
 */
#include "windows/CrmWebView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QStringList>

namespace {
Q_LOGGING_CATEGORY(lcCrmWeb, "velmarodin.crm")
} // namespace

QString crmWebModuleName()
{
    return QStringLiteral("libvelmarodin_crmweb.so");
}

QStringList crmWebModuleFolders()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir, dir + QStringLiteral("/../lib/velmarodin")};
}

CrmWebView*
createCrmWebView(QWidget* parent, bool (*allowUrl)(const QUrl&), const QString& watchScript, const QString& firstPage)
{
    // Loaded once and kept: the views it makes live until the end of the program.
    static CreateCrmWebViewFunction create = [] {
        for (const QString& folder : crmWebModuleFolders()) {
            const QString path = folder + u'/' + crmWebModuleName();
            QLibrary module(path);
            if (QFileInfo::exists(path) && module.load()) {
                // QLibrary's destructor does not unload, so the function found stays valid after
                // module goes out of scope here.
                if (auto found = reinterpret_cast<CreateCrmWebViewFunction>(module.resolve(CreateCrmWebViewSymbol))) {
                    qCInfo(lcCrmWeb).noquote() << "web view module" << path;
                    return found;
                }
                qCWarning(lcCrmWeb).noquote() << "web view module" << path << "has no view";
                // A file without the symbol is let go, and the search goes on with the next
                // folder.
                module.unload();
            }
        }
        qCWarning(lcCrmWeb) << "no web view module: pop-up pages open in the browser";
        return CreateCrmWebViewFunction(nullptr);
    }();
    return create != nullptr ? create(parent, allowUrl, watchScript, firstPage) : nullptr;
}
