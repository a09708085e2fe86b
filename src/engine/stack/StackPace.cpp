#include "engine/stack/StackPace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A transaction of ours that retransmits on its own timer stays waiting this long at most (64 T1,
// then a little): one whose end the log never told is forgotten then.
constexpr qint64 WaitingForgottenMs = 40000;
constexpr qint64 RefreshForgottenMs = 60000;
constexpr size_t MaxTimerStarts = 1024;
constexpr size_t MaxRefreshers = 256;
constexpr size_t MaxWaiting = 256;
constexpr long MaxRefreshMs = 7L * 24 * 3600 * 1000;

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The object address in "[0x55930d08d8c0]" right at text; 0 when there is none.
quint64 objectAt(const char* text)
{
    if (text == nullptr || *text != '[') {
        return 0;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text + 1, &end, 16);
    return end != nullptr && *end == ']' ? quint64(value) : 0;
}

// The text between the brackets that open at text ("[TRYING]" -> TRYING), compared with word.
bool bracketIs(const char* text, const char* word)
{
    const size_t length = std::strlen(word);
    return text != nullptr && *text == '[' && std::strncmp(text + 1, word, length) == 0 && text[length + 1] == ']';
}

} // namespace

void StackPace::setKeepAlivePeriod(int periodMs)
{
    m_keepAliveMs = periodMs > 0 ? periodMs : 0;
}

void StackPace::feed(const char* line, qint64 nowMs)
{
    if (line == nullptr) {
        return;
    }
    // Only what the SIP layer says at the start of its own lines counts: a received message is
    // logged too, and its text is the peer's.
    static const char channel[] = "channel [";
    if (startsWith(line, channel)) {
        const char* end = std::strchr(line + sizeof(channel) - 1, ']');
        if (end != nullptr && startsWith(end, "]: keep alive sent to")) {
            m_keepAliveInTurn = true; // the keep-alive's own timer: its next comes a period later
            return;
        }
    }
    m_workInTurn = true;
    // "Refresher[0x...]: scheduling next timer in 270000 ms for purpose [normal refresh]"
    static const char scheduling[] = "]: scheduling next timer in ";
    if (startsWith(line, "Refresher[")) {
        const quint64 refresher = objectAt(line + 9);
        const char* end = std::strchr(line, ']');
        if (refresher != 0 && end != nullptr && startsWith(end, scheduling)) {
            const long ms = std::strtol(end + sizeof(scheduling) - 1, nullptr, 10);
            if (ms >= 0 && ms <= MaxRefreshMs
                && (m_refreshDue.size() < MaxRefreshers || m_refreshDue.count(refresher) != 0)) {
                m_refreshDue[refresher] = nowMs + ms + MarginMs;
            }
        }
        return;
    }
    // "Refresher [0x...] stopped."
    if (startsWith(line, "Refresher [")) {
        const char* end = std::strchr(line, ']');
        if (end != nullptr && startsWith(end, "] stopped")) {
            m_refreshDue.erase(objectAt(line + 10));
        }
        return;
    }
    // "Changing [client] [MESSAGE] transaction [0x...], from state [INIT] to [TRYING]"
    if (startsWith(line, "Changing [")) {
        const char* side = line + 9;
        const char* method = std::strchr(side + 1, '[');
        const char* object = std::strstr(line, "transaction [");
        const char* to = std::strstr(line, " to [");
        if (method == nullptr || object == nullptr || to == nullptr) {
            return;
        }
        const quint64 transaction = objectAt(object + 12);
        const char* state = to + 4;
        // Requests of ours are sent again until answered; an answer to an INVITE of the peer is
        // sent again until its ACK comes.
        const bool retransmits =
            bracketIs(side, "client")
                ? bracketIs(state, "TRYING") || bracketIs(state, "PROCEEDING") || bracketIs(state, "CALLING")
                : bracketIs(method, "INVITE") && bracketIs(state, "COMPLETED");
        if (transaction == 0) {
            return;
        }
        if (!retransmits) {
            m_waiting.erase(transaction);
        } else if (m_waiting.size() < MaxWaiting || m_waiting.count(transaction) != 0) {
            m_waiting[transaction] = nowMs;
        }
    }
}

void StackPace::turnEnded(qint64 nowMs)
{
    if (m_keepAliveInTurn && m_keepAliveMs > 0) {
        m_timerStarts.push_back(nowMs);
    }
    if (m_workInTurn) {
        worked(nowMs);
    }
    m_workInTurn = false;
    m_keepAliveInTurn = false;
    prune(nowMs);
}

void StackPace::handedWork(qint64 nowMs)
{
    worked(nowMs);
    prune(nowMs);
}

void StackPace::worked(qint64 nowMs)
{
    m_lastWork = nowMs;
    m_hasWorked = true;
    if (m_keepAliveMs <= 0) {
        return;
    }
    // A timer started in this work runs from now at the latest. Starts closer than a busy turn
    // count as one, at the later moment: its timer then comes at most that much late.
    if (!m_timerStarts.empty() && nowMs - m_timerStarts.back() < BusyMs) {
        m_timerStarts.back() = nowMs;
    } else {
        m_timerStarts.push_back(nowMs);
    }
}

void StackPace::prune(qint64 nowMs)
{
    while (!m_timerStarts.empty()
           && (m_timerStarts.front() + m_keepAliveMs + MarginMs <= nowMs || m_timerStarts.size() > MaxTimerStarts)) {
        m_timerStarts.pop_front();
    }
    std::erase_if(m_waiting, [nowMs](const auto& entry) { return nowMs - entry.second > WaitingForgottenMs; });
    std::erase_if(m_refreshDue, [nowMs](const auto& entry) { return nowMs - entry.second > RefreshForgottenMs; });
}

int StackPace::nextTurnMs(qint64 nowMs) const
{
    if (!m_waiting.empty() || (m_hasWorked && nowMs - m_lastWork < LingerMs)) {
        return BusyMs;
    }
    qint64 due = nowMs + IdleMaxMs;
    for (const auto& entry : m_refreshDue) {
        if (entry.second > nowMs && entry.second < due) {
            due = entry.second;
        }
    }
    if (m_keepAliveMs > 0) {
        for (const qint64 start : m_timerStarts) {
            const qint64 keepAlive = start + m_keepAliveMs + MarginMs;
            if (keepAlive > nowMs) {
                due = qMin(due, keepAlive);
                break; // the starts are in order
            }
        }
    }
    return int(std::clamp<qint64>(due - nowMs, 1, IdleMaxMs));
}

void StackPace::clear()
{
    *this = StackPace();
}
