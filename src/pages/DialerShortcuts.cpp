// The keypad page's shortcut buttons: building them, their presence and their blinking.
#include <QPushButton>
#include <QTimer>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/Shortcut.h"
#include "pages/Dialer.h"
#include "pages/PageHost.h"
#include "pages/PresenceImages.h"
#include "windows/ShortcutPanel.h"
#include "windows/controls/CButtonSafe.h"
#include "windows/controls/DialogUnits.h"

// --- shortcut buttons ---

QSize Dialer::shortcutPanel() const
{
    // A logical DPI of zero or below is replaced by 96, the same fallback that the rebuild uses
    // for its own sizes.
    return ShortcutPanel::extra(appSettings.enableShortcuts,
                                appSettings.shortcutsBottom,
                                int(shortcuts.size()),
                                logicalDpiY() > 0 ? logicalDpiY() : 96);
}

// Replaces the buttons from the current shortcuts list and leaves none when shortcuts are
// disabled. A later rebuild lays out at m_initialSize, because the cells come from width() and
// height(), and goes back to the current size at the end.
void Dialer::RebuildShortcutButtons(bool firstBuild)
{
    if (!firstBuild) {
        for (const QPointer<CButtonSafe>& b : m_shortcutButtons) {
            delete b.data();
        }
        // Both lists share the button's index, so they are emptied together.
        m_shortcutButtons.clear();
        m_shortcutImages.clear();
    }
    if (!appSettings.enableShortcuts) {
        return;
    }
    const QSize current = size();
    if (!firstBuild) {
        resize(m_initialSize);
    }
    const int n = static_cast<int>(shortcuts.size());
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    const int e = dialogUnits().x(4);
    int l = 0;
    int t = 0;
    int r = width();
    int b = height();
    const bool bottom = appSettings.shortcutsBottom;
    int rowHeight = DialogUnits::mulDiv(25, dpi, 96);
    int s = 0;
    if (bottom) {
        t = m_marker->geometry().bottom() + 1;
        l += e;
        r -= e;
    } else {
        t += dialogUnits().y(2);
        b -= dialogUnits().y(1);
        l = r - shortcutPanel().width();
        r -= e;
        // Up to 12 shortcuts take one row each; above that two share a row, so 13 give 6 + 1 = 7
        // rows. The minimum of 1 keeps the division below defined for an empty list.
        const int rows = n <= 12 ? qMax(1, n) : n / 2 + n % 2;
        rowHeight = (b - t) / rows;
        // Integer division leaves spare pixels, and half of them go above the first row: 500
        // pixels in 7 rows give 71 each, 3 spare, and t moves down by 1.
        t += ((b - t) - rows * rowHeight) / 2;
        s = 100 / rows;
    }
    const int threshold = bottom ? 4 : 12;
    for (int i = 0; i < n; ++i) {
        const Shortcut& sc = shortcuts[i];
        auto* button = new CButtonSafe(LookupTranslation(sc.label), this);
        setControlId(button, IDC_SHORTCUT_FIRST + i);
        button->setCheckable(!sc.number2.isEmpty());
        QRect cell;
        if (n <= threshold) {
            // QRect includes both corner points, hence the -1 on the right and bottom edges.
            cell = QRect(QPoint(l, t), QPoint(r - 1, t + rowHeight - 1));
            t += rowHeight;
        } else {
            const int c = i % 2;
            // At the bottom the two columns split the width: l = 4 and r = 204 give q = 100, so
            // the cells span 4 to 103 and 104 to 203.
            const int q = bottom ? (r - l) / 2 : DialogUnits::mulDiv(97, dpi, 96);
            cell = c == 0 ? QRect(QPoint(l, t), QPoint(r - q - 1, t + rowHeight - 1))
                          : QRect(QPoint(l + q, t), QPoint(r - 1, t + rowHeight - 1));
            // Both cells of a pair use the same t, so it advances after the right one.
            if (c == 1) {
                t += rowHeight;
            }
        }
        button->setGeometry(cell);
        button->show();
        if (bottom) {
            AddAnchorWnd(button, n <= threshold || i % 2 == 0 ? 0 : 50, 100, n <= threshold ? 100 : 50, 0);
        } else {
            // The row number is scaled by s: with 13 shortcuts s is 14, so button 5 is in row 2
            // and gets 28.
            AddAnchorWnd(button, 100, (n <= threshold ? i : i / 2) * s, 0, s);
        }
        const int index = i;
        connect(button, &QPushButton::clicked, this, [this, index] {
            // The captured index refers to the list as it was at build time; if the sizes differ,
            // it could pick another shortcut.
            if (shortcuts.size() != m_shortcutButtons.size()) {
                return;
            }
            CButtonSafe* clicked = m_shortcutButtons.value(index);
            // Qt toggles a checkable button before emitting clicked, so its first click passes
            // false and the next one true.
            m_host.runShortcut(index, clicked == nullptr || !clicked->isChecked());
        });
        m_shortcutButtons.append(button);
        // The entry must exist before setShortcutImage writes to it.
        m_shortcutImages.append(-1);
        if (sc.presence) {
            setShortcutImage(i, 7);
        }
    }
    // Runs after the loop because it does nothing until there is a button for every shortcut.
    SubscribeShortcutPresence();
    if (!firstBuild) {
        resize(current);
    }
}

void Dialer::SubscribeShortcutPresence()
{
    if (shortcuts.size() != m_shortcutButtons.size()) {
        return;
    }
    for (const Shortcut& sc : std::as_const(shortcuts)) {
        if (sc.presence) {
            m_host.presenceSubscribe(sc.number);
        }
    }
}

void Dialer::setShortcutImage(int index, int image)
{
    // The QPointer test covers a button that was destroyed while its entry stayed in the list.
    if (index < 0 || index >= m_shortcutButtons.size() || !m_shortcutButtons[index]) {
        return;
    }
    m_shortcutImages[index] = image;
    m_shortcutButtons[index]->setIcon(PresenceImages::icon(image));
    m_shortcutButtons[index]->update();
}

int Dialer::shortcutButtonCount() const
{
    return static_cast<int>(m_shortcutButtons.size());
}

int Dialer::shortcutButtonImage(int index) const
{
    return m_shortcutImages.value(index, -1);
}

bool Dialer::blinkTimerActive() const
{
    return m_blinkTimer->isActive();
}

// With rawMatch the address is compared with the stored number and the presence flag is ignored;
// otherwise only presence shortcuts count, compared by SIP URI. Duplicates of a number are all
// updated.
void Dialer::UpdateShortcutState(const QString& address, int image, bool ringing, bool rawMatch)
{
    if (shortcuts.size() != m_shortcutButtons.size()) {
        return;
    }
    bool anyRinging = false;
    for (int i = 0; i < shortcuts.size(); ++i) {
        Shortcut& sc = shortcuts[i];
        if (!sc.presence && !rawMatch) {
            continue;
        }
        const QString key = rawMatch ? sc.number : m_numberToSipUri(sc.number);
        if (key != address) {
            continue;
        }
        anyRinging = anyRinging || ringing;
        sc.ringing = ringing;
        sc.image = image;
        setShortcutImage(i, image);
    }
    if (anyRinging && !m_blinkTimer->isActive()) {
        // The timer starts first because BlinkShortcuts returns at once when it is inactive.
        m_blinkTimer->start();
        BlinkShortcuts();
    }
}

// Alternates ringing buttons between image 0 and their stored image, starting with 0. The tick
// that finds nothing ringing, or lists of different sizes, stops the timer and resets the phase.
void Dialer::BlinkShortcuts()
{
    if (!m_blinkTimer->isActive()) {
        return;
    }
    bool any = false;
    if (shortcuts.size() == m_shortcutButtons.size()) {
        for (int i = 0; i < shortcuts.size(); ++i) {
            const Shortcut& sc = shortcuts[i];
            if (sc.ringing && m_shortcutButtons[i]) {
                any = true;
                setShortcutImage(i, shortcutsBlinkPhase ? sc.image : 0);
            }
        }
    }
    if (any) {
        shortcutsBlinkPhase = !shortcutsBlinkPhase;
    } else {
        m_blinkTimer->stop();
        shortcutsBlinkPhase = false;
    }
}
