/*
 * Shows a web page in a dialog and looks at it once a second for what the user did there. The
 * constructor hands the view a script that notes clicks, and Navigate() loads the address and
 * starts the timer. Each tick runs a second script that collects the noted clicks and the save
 * field's value; its answer comes to a callback, which rejects or accepts the dialog. Finishing
 * the dialog either way stops the timer.
 */
#include "windows/frmCrmWeb.h"

#include <QTimer>
#include <QVBoxLayout>

#include "engine/CrmPop.h"
#include "foundation/LanguagePack.h"
#include "windows/CrmWebView.h"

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

// Putting an empty list in place of the old one reports each click once. The value is null when
// the page has no save field.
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

} // namespace

frmCrmWeb::frmCrmWeb(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(LookupTranslation(QStringLiteral("Velmar Crm ")));
    resize(515, 400);
    m_view = createCrmWebView(this, &IsWebUrl, QString::fromLatin1(watchScript), QString::fromLatin1(firstPage));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_view != nullptr) {
        layout->addWidget(m_view->widget());
    }

    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &frmCrmWeb::OnTimer);
    connect(this, &QDialog::finished, m_poll, &QTimer::stop);
}

frmCrmWeb::~frmCrmWeb() = default;

bool frmCrmWeb::Navigate(const QUrl& url)
{
    if (!IsWebUrl(url) || m_view == nullptr) {
        return false;
    }
    pageUrl = url;
    // A save watch left from the former page must not close the window on the new one.
    m_saveWatch = false;
    m_view->load(url);
    show();
    raise();
    m_poll->start();
    return true;
}

void frmCrmWeb::OnTimer()
{
    // Covers a window hidden without finishing, where the finished signal has not stopped the
    // timer.
    if (!isVisible()) {
        m_poll->stop();
        return;
    }
    if (m_view == nullptr) {
        return;
    }
    m_view->look(QString::fromLatin1(lookScript), this, [this](const QVariant& result) {
        const QVariantMap look = result.toMap();
        const QStringList clicks = look.value(QStringLiteral("clicks")).toStringList();
        // Cancel is looked at first, so it wins when both clicks fall between the same two looks.
        if (clicks.contains(QStringLiteral("ButtonCancel"))) {
            reject();
            return;
        }
        // The watch lasts over later ticks, since the field may change well after the click. A
        // field that already reads "salvato" closes nothing until it is clicked.
        if (clicks.contains(QStringLiteral("fld:4:1:68:fc"))) {
            m_saveWatch = true;
        }
        const QVariant value = look.value(QStringLiteral("value"));
        if (m_saveWatch && value.typeId() == QMetaType::QString && value.toString() == QLatin1String("salvato")) {
            m_saveWatch = false;
            accept();
        }
    });
}

bool frmCrmWeb::saveWatchActive() const
{
    return m_saveWatch;
}

QWidget* frmCrmWeb::view() const
{
    return m_view != nullptr ? m_view->widget() : nullptr;
}
