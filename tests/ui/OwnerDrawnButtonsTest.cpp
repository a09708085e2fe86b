/*
 * Checks the custom painted buttons by sending them synthetic pointer and focus events and reading
 * back their hot state, colours or painted pixels. Rendering goes through grab(), which paints
 * into an image without the button being shown. Only the double-click test puts a button on
 * screen. The last test switches the style of the whole application and must put it back for the
 * tests after it.
 */
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "windows/controls/ButtonLook.h"
#include "windows/controls/CButtonBottom.h"
#include "windows/controls/CButtonDialer.h"
#include "windows/controls/CButtonEx.h"
#include "windows/controls/CButtonRound.h"
#include "windows/controls/ThemeBinding.h"

namespace {

// Sends the event straight to the widget, so the real pointer plays no part. The point is in
// widget coordinates and may lie outside the widget, which is how the tests imitate a pointer that
// has moved away.
void moveTo(QWidget& w, const QPoint& point)
{
    QMouseEvent move(QEvent::MouseMove, point, w.mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
}

// One pixel of exactly this colour is enough; blended edge pixels do not match.
bool hasColour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

TEST(OwnerDrawnButtons, KeyTurnsHotUnderThePointerAndBack)
{
    offscreenApplication();
    CButtonDialer key(QStringLiteral("5"));
    key.resize(60, 40);
    EXPECT_FALSE(key.hot());
    moveTo(key, QPoint(30, 20));
    EXPECT_TRUE(key.hot());
    // The key is 60 wide, so x = 90 is outside: a move alone must cool it, without a leave event.
    // The leave event is then tested separately from a hot state.
    moveTo(key, QPoint(90, 20));
    EXPECT_FALSE(key.hot());
    moveTo(key, QPoint(10, 10));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&key, &leave);
    EXPECT_FALSE(key.hot());

    CButtonRound round(QStringLiteral("Hold"));
    round.resize(40, 40);
    moveTo(round, QPoint(20, 20));
    EXPECT_TRUE(round.hot());
    QApplication::sendEvent(&round, &leave);
    EXPECT_FALSE(round.hot());
}

TEST(OwnerDrawnButtons, QuickRepeatedPressesAreSeparateClicks)
{
    offscreenApplication();
    CButtonDialer key(QStringLiteral("7"));
    key.resize(60, 40);
    key.show();
    // Waits until the window is on screen before clicking; a failure ends the test here instead of
    // giving a misleading click count.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&key));
    QSignalSpy clicks(&key, &QAbstractButton::clicked);
    // What the system sends for a double click: press, release, double click, release.
    QTest::mouseClick(&key, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseDClick(&key, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseRelease(&key, Qt::LeftButton, {}, QPoint(30, 20));
    // One click from the first press and release, one from the double click and its release. A key
    // that swallowed the double click would lose a digit typed quickly.
    EXPECT_EQ(clicks.size(), 2);
}

TEST(OwnerDrawnButtons, BottomToggleColoursFollowItsState)
{
    offscreenApplication();
    CButtonBottom toggle(QStringLiteral("DND"));
    toggle.setCheckable(true);
    toggle.resize(80, 30);
    EXPECT_EQ(toggle.faceColor(), QColor(250, 250, 250));
    moveTo(toggle, QPoint(10, 10));
    EXPECT_EQ(toggle.faceColor(), QColor(224, 238, 249));
    // The pointer is still over the button, so this shows that the checked colour wins over the
    // hot one.
    toggle.setChecked(true);
    EXPECT_EQ(toggle.faceColor(), QColor(92, 145, 219));
    EXPECT_EQ(toggle.textColor(), QColor(Qt::white));
    toggle.setChecked(false);
    // Losing the focus clears the hot state.
    QFocusEvent out(QEvent::FocusOut);
    // The button is unchecked but still hot at this point. If the event did not clear that state,
    // the face would be (224, 238, 249) and not the plain (250, 250, 250).
    QApplication::sendEvent(&toggle, &out);
    EXPECT_FALSE(toggle.hot());
    EXPECT_EQ(toggle.faceColor(), QColor(250, 250, 250));

    const QImage picture = toggle.grab().toImage();
    EXPECT_TRUE(hasColour(picture, QColor(250, 250, 250)));
}

TEST(OwnerDrawnButtons, CallButtonKeepsThePageColours)
{
    offscreenApplication();
    CButtonEx call(QStringLiteral("Call"));
    call.setFaceColor(QColor(40, 160, 60));
    call.setTextColor(Qt::white);
    // The colours must end up in the palette roles for button face and text.
    EXPECT_EQ(call.palette().color(QPalette::Button), QColor(40, 160, 60));
    EXPECT_EQ(call.palette().color(QPalette::ButtonText), QColor(Qt::white));
    // Without this attribute, Qt does not repaint the button when the pointer enters or leaves.
    EXPECT_FALSE(call.testAttribute(Qt::WA_Hover));
}

// The key is drawn inside the light-blue corner with either look; the classic one is the style
// "Windows".
TEST(OwnerDrawnButtons, KeysDrawWithAndWithoutTheTheme)
{
    offscreenApplication();
    QStyle* before = QApplication::style();
    // The name is kept because setStyle() deletes the style it replaces, which leaves the pointer
    // unusable after the first round of the loop.
    const QString beforeName = before->name();
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(style)));
        // True for "Fusion", false for "Windows", so the loop covers both drawing paths.
        EXPECT_EQ(ThemeBinding::IsThemeActiveAndAppThemed(), QLatin1String(style) != QLatin1String("Windows"));
        CButtonDialer key(QStringLiteral("2"));
        key.resize(80, 50);
        const QImage picture = key.grab().toImage();
        EXPECT_TRUE(hasColour(picture, ButtonLook::background()));
        EXPECT_TRUE(hasColour(picture, ButtonLook::outline()));
    }
    // Builds a new style from the saved name, since the original object no longer exists.
    QApplication::setStyle(QStyleFactory::create(beforeName));
}

} // namespace
