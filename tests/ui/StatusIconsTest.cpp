/*
 * Checks the pictures that stand for status ids: the wanted ids are drawn, no two look alike, and
 * unknown ids give null pictures. Comparisons are made on rendered pixels, so each test creates
 * the application before it asks for a pixmap.
 */
#include "windows/StatusIcons.h"

#include <QImage>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "PaintedPixels.h"

namespace {

QImage picture(int id, int size)
{
    // Images of different formats compare as unequal, so one fixed format leaves only the pixels
    // to differ.
    return StatusIcons::pixmap(id, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The resource numbers the status bar, the notification icon, the call-centre button, the
// close boxes of the tabs and the icon buttons ask for.
const QList<int> kWanted = {127, 130, 131, 133, 134, 137, 138, 139, 140, 143, 144, 146, 153, 154,
                            157, 161, 162, 165, 170, 180, 181, 183, 185, 186, 188, 191, 192};

TEST(StatusIcons, EveryWantedIdIsDrawn)
{
    offscreenApplication();
    for (int id : kWanted) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(StatusIcons::known(id));
        const QImage image = picture(id, 16);
        ASSERT_EQ(image.size(), QSize(16, 16));
        // A picture, not a speck or a filled square.
        const int painted = paintedPixels(image);
        EXPECT_GT(painted, 40);
        EXPECT_FALSE(StatusIcons::icon(id).isNull());
    }
    // The loop finds missing ids; the count catches additional ones.
    EXPECT_EQ(StatusIcons::ids().size(), kWanted.size());
}

TEST(StatusIcons, EveryMeaningHasItsOwnPicture)
{
    offscreenApplication();
    for (int size : {16, 32}) {
        for (qsizetype i = 0; i < kWanted.size(); ++i) {
            // Starting after i compares each pair once: 27 ids make 351 pairs at each size.
            for (qsizetype j = i + 1; j < kWanted.size(); ++j) {
                EXPECT_NE(picture(kWanted[i], size), picture(kWanted[j], size))
                    << kWanted[i] << " and " << kWanted[j] << " look the same at " << size << " px";
            }
        }
    }
}

TEST(StatusIcons, UnknownIdDrawsNothing)
{
    offscreenApplication();
    // 132 is a gap between two used ids and must not fall back to a neighbour.
    for (int id : {-1, 0, 132, 999}) {
        EXPECT_FALSE(StatusIcons::known(id));
        EXPECT_TRUE(StatusIcons::pixmap(id, 16).isNull());
        EXPECT_TRUE(StatusIcons::icon(id).isNull());
    }
}

TEST(StatusIcons, LargerSizesForTheTrayAndTheWindow)
{
    offscreenApplication();
    const QIcon icon = StatusIcons::icon(127);
    for (int size : {16, 24, 32, 48}) {
        // QIcon does not enlarge a stored pixmap, so 48 x 48 comes back only if the icon can
        // supply that size.
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size));
    }
}

} // namespace
