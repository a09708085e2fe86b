#pragma once

#include <QVariantMap>
#include <functional>

class QObject;
class QUrl;
class QWidget;

// The web view of the customer-relations window. The browser engine behind it is large (its
// libraries alone double the program's memory and lengthen every start), so it comes from a
// module that is loaded at the first pop-up, never at start.
class CrmWebView
{
public:
    virtual ~CrmWebView() = default;

    // The view's widget, owned by the parent it was made with.
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    // Runs a script in a world of the window's own, apart from the page's scripts; the result
    // comes back on the window thread, and only while context lives.
    virtual void look(const QString& script, QObject* context, std::function<void(const QVariant&)> done) = 0;
};

// What the module exports (extern "C"): a view for the parent; its page leaves for no address
// that allowUrl refuses, and runs watchScript in the window's world on every document.
using CreateCrmWebViewFunction = CrmWebView* (*)(QWidget* parent,
                                                 bool (*allowUrl)(const QUrl&),
                                                 const QString& watchScript,
                                                 const QString& firstPage);
inline constexpr char CreateCrmWebViewSymbol[] = "velmarodinCreateCrmWebView";

// The module's file name, and the folders where it is looked for: beside the executable (a
// portable copy) and in ../lib/velmarodin from it (an installation, and the build tree).
QString crmWebModuleName();
QStringList crmWebModuleFolders();
// A view from the module, or null (logged) when the module cannot be loaded.
CrmWebView*
createCrmWebView(QWidget* parent, bool (*allowUrl)(const QUrl&), const QString& watchScript, const QString& firstPage);
