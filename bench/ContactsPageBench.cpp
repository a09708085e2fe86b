// The contacts page at 100,000 contacts, offscreen: a filter keystroke, sorting by each column both
// ways, a scroll repaint, the editor's OK (update and new contact), the first caller-name lookup
// after a change, and the page made and shown with the list loaded.
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

#include "pages/AddDlg.h"
#include "pages/ContactsPage.h"
#include "pages/PageHost.h"
#include "phonebook/Contacts.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"

namespace {

// Drives a real page widget against an in-memory book and a host that does nothing, so telephony
// has no part in the figures. shared() builds one Page on first use, and the benchmarks up to
// BM_FirstLookupAfterAChange work on it, so what one leaves behind, such as a sort order or added
// contacts, is there for the next. BM_PageShown builds its own objects because construction is
// part of what it measures. main has to choose the Qt platform before the application exists and
// drop the shared page while it still does.
constexpr int kContacts = 100000;

// Answers the page's queries as an idle phone would: calls fail, there is no current call (-1),
// the call count is zero and the stack is not running. readLevels returns false and leaves both
// outputs untouched.
class NoHost : public PageHost
{
public:
    bool makeCall(const QString&, bool, bool, const QString&) override
    {
        return false;
    }
    bool messagesOpen(const QString&, bool, bool, const QString&) override
    {
        return false;
    }
    int currentCallId() override
    {
        return -1;
    }
    int callsCount() override
    {
        return 0;
    }
    void sendDtmfString(const QString&, int) override
    {
    }
    void hangupWithConference(int) override
    {
    }
    void hangupAllCalls() override
    {
    }
    bool stackRunning() override
    {
        return false;
    }
    void applySpeakerLevel(int) override
    {
    }
    void applyMicrophoneLevel(int, bool) override
    {
    }
    void microphoneMuteChanged(bool) override
    {
    }
    bool readLevels(int&, int&) override
    {
        return false;
    }
    void restartSaveSettingsTimer() override
    {
    }
    void selectTab(int) override
    {
    }
    void hideMainWindow() override
    {
    }
    void copyToClipboard(const QString&) override
    {
    }
    void openTransferDlg(int, const Contact*) override
    {
    }
    void callPickup(const QString&) override
    {
    }
    void runShortcut(int, bool) override
    {
    }
    void presenceSubscribe(const QString&) override
    {
    }
    void holdCurrentCall() override
    {
    }
    void conferenceMenu() override
    {
    }
    void toggleDoNotDisturb() override
    {
    }
    void toggleRecording() override
    {
    }
    void refreshStatus() override
    {
    }
};

// The index decides every field, so a contact's number is known in advance: 12345 gives
// First12345, Last621 (12345 % 977) and +49300012345, the number BM_FirstLookupAfterAChange asks
// for. At 100,000 contacts each last name occurs about 102 times.
Contact makeContact(int i)
{
    Contact c;
    c.firstname = QStringLiteral("First%1").arg(i);
    c.lastname = QStringLiteral("Last%1").arg(i % 977);
    c.name = c.firstname + u' ' + c.lastname;
    // Padding to seven digits keeps the numbers equally long, and distinct for any index below
    // 10,000,000.
    c.number = QStringLiteral("+4930%1").arg(i, 7, 10, QChar(u'0'));
    c.presence = i % 10 == 0;
    c.starred = i % 100 == 0;
    c.info = c.presence ? QStringLiteral("Online") : QString();
    return c;
}

// Members are destroyed in reverse order: the page first, then the contacts and the host it was
// made with, and the temporary directory last, so the contact file's folder outlives the book.
struct Page
{
    QTemporaryDir dir;
    NoHost host;
    Contacts contacts;
    std::unique_ptr<ContactsPage> page;

    explicit Page(int count = kContacts)
    {
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        // As the program runs it: the contact file is written off the window thread.
        contacts.setSaveOffThread(true);
        for (int i = 0; i < count; ++i) {
            contacts.AddToList(makeContact(i), false);
        }
        contacts.Sort();
        page = std::make_unique<ContactsPage>(host, contacts);
        page->resize(400, 700);
        page->show();
        // Runs the pending show and layout events now, so that they don't fall into the first
        // timed iteration.
        QCoreApplication::processEvents();
    }
};

std::unique_ptr<Page> sharedPage; // goes before the application does

// The library may call a benchmark function several times while it looks for an iteration count,
// and those calls reuse this one page. Callers fetch it before their loop, so building it is not
// timed.
Page& shared()
{
    if (!sharedPage) {
        sharedPage = std::make_unique<Page>();
    }
    return *sharedPage;
}

void BM_FilterKeystroke(benchmark::State& state)
{
    Page& p = shared();
    bool longer = false;
    for (auto _ : state) {
        longer = !longer;
        // The text has to differ each time, because QLineEdit emits textChanged only on a real
        // change. Alternating first12 and first1 acts like typing and deleting the last character.
        p.page->filterEdit()->setText(longer ? QStringLiteral("first12") : QStringLiteral("first1"));
        benchmark::DoNotOptimize(p.contacts.rowCount());
    }
    // The page is shared, so a filter left in the field would carry over to the next benchmark.
    p.page->filterEdit()->clear();
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state)
{
    Page& p = shared();
    const int column = static_cast<int>(state.range(0));
    const bool ascending = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the list in the opposite order with the clock stopped. Without this, every
        // iteration after the first would sort a column that is already in the wanted order.
        p.page->list()->SortColumn(column, !ascending);
        state.ResumeTiming();
        p.page->list()->SortColumn(column, ascending);
    }
}
BENCHMARK(BM_Sort)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond);

void BM_ScrollRepaint(benchmark::State& state)
{
    Page& p = shared();
    QScrollBar* bar = p.page->list()->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        // A long stride that wraps round: with a maximum of 100,000 the thirteenth step reaches
        // 102,947 and becomes 2,947. qMax keeps the divisor from being zero when there is nothing
        // to scroll.
        step = (step + 7919) % qMax(1, bar->maximum());
        bar->setValue(step);
        // repaint() paints before it returns, while update() would only post an event and leave
        // the painting outside the measurement.
        p.page->list()->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollRepaint)->Unit(benchmark::kMillisecond);

void BM_EditorOkUpdate(benchmark::State& state)
{
    Page& p = shared();
    AddDlg* editor = p.page->editor();
    const Contact* c = &p.contacts.rowContact(500);
    // Passing the handle ties the editor to the existing row 500, so OK updates it. BM_EditorOkNew
    // loads without a handle to get a new contact.
    editor->LoadContact(*c, p.contacts.handleOf(c));
    int n = 0;
    for (auto _ : state) {
        // The counter gives each OK a comment that differs from the previous one, so there is a
        // change to store. The field is found by its control id, used as the object name.
        editor->findChild<QLineEdit*>(QString::number(AddDlg::IDC_COMMENT))->setText(QString::number(++n));
        editor->OnOK();
    }
}
BENCHMARK(BM_EditorOkUpdate)->Unit(benchmark::kMillisecond);

void BM_EditorOkNew(benchmark::State& state)
{
    Page& p = shared();
    AddDlg* editor = p.page->editor();
    int n = 0;
    for (auto _ : state) {
        Contact c;
        c.number = QStringLiteral("+4989%1").arg(++n, 7, 10, QChar(u'0'));
        c.name = QStringLiteral("New %1").arg(n);
        editor->LoadContact(c);
        editor->OnOK();
    }
}
BENCHMARK(BM_EditorOkNew)->Unit(benchmark::kMillisecond);

// What a save still does on the window thread: the list in row order made into the file's bytes.
void BM_SaveOnTheWindowThread(benchmark::State& state)
{
    Page& p = shared();
    for (auto _ : state) {
        p.contacts.SaveXml();
    }
    p.contacts.finishSaving();
}
BENCHMARK(BM_SaveOnTheWindowThread)->Unit(benchmark::kMillisecond);

void BM_SnapshotCopy(benchmark::State& state)
{
    Page& p = shared();
    for (auto _ : state) {
        std::vector<Contact> copy;
        // Reserving up front keeps reallocation out of the figure, which then covers one
        // allocation, the row copies and freeing them at the end of the iteration.
        copy.reserve(static_cast<size_t>(p.contacts.rowCount()));
        for (int row = 0; row < p.contacts.rowCount(); ++row) {
            copy.push_back(p.contacts.rowContact(row));
        }
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMillisecond);

// The whole write as it was on the window thread before: for comparison only.
void BM_SaveWholeWrite(benchmark::State& state)
{
    Page& p = shared();
    p.contacts.setSaveOffThread(false);
    for (auto _ : state) {
        p.contacts.SaveXml();
    }
    // The setting belongs to the shared book, so it is put back for the benchmarks that follow.
    p.contacts.setSaveOffThread(true);
}
BENCHMARK(BM_SaveWholeWrite)->Unit(benchmark::kMillisecond);

void BM_FirstLookupAfterAChange(benchmark::State& state)
{
    Page& p = shared();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Contact c;
        c.number = QStringLiteral("+4940%1").arg(++n, 7, 10, QChar(u'0'));
        c.name = QStringLiteral("Lookup %1").arg(n);
        // The change is made with the clock stopped, so only the lookup that has to cope with it
        // is timed. The book grows by one contact per iteration.
        p.contacts.AddToList(c, false);
        state.ResumeTiming();
        benchmark::DoNotOptimize(p.contacts.GetNameByNumber(QStringLiteral("+49300012345")));
    }
}
BENCHMARK(BM_FirstLookupAfterAChange)->Unit(benchmark::kMillisecond);

void BM_PageShown(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        NoHost host;
        Contacts contacts;
        contacts.setContactFile(dir.filePath("Contacts.xml"));
        for (int i = 0; i < count; ++i) {
            contacts.AddToList(makeContact(i), false);
        }
        contacts.Sort();
        state.ResumeTiming();
        // The page and the objects above it go out of scope with the clock running, so the result
        // covers construction, the first paint and destruction.
        ContactsPage page(host, contacts);
        page.resize(400, 700);
        page.show();
        QCoreApplication::processEvents();
        page.list()->viewport()->repaint();
    }
}
// The run with no contacts gives the fixed cost of a page to set against the full list. Three
// iterations are enforced because each one fills a new book first, which costs real time even
// though it isn't counted.
BENCHMARK(BM_PageShown)->Arg(0)->Arg(kContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first. A value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Widgets must be gone before QApplication is. Left to static destruction, the page would
    // outlive app, which dies when main returns.
    sharedPage.reset();
    return 0;
}
