/*
 * Renders the pages' pictures offscreen and checks that each one is really drawn, that no two look
 * alike, and that ids or sizes without a picture give null results. The tests judge by counting
 * painted pixels and comparing images, so they need no stored reference pictures.
 */
#include "pages/PageIcons.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "ui/OffscreenApplication.h"
#include "ui/PaintedPixels.h"

namespace {

// Brings each picture into one fixed format, so that comparing two images compares their pixels
// and not their storage.
QImage picture(int id, int size)
{
    return PageIcons::pixmap(id, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// What the pages ask for: the history's rows, the call buttons, the mute boxes, the filter box and
// the editor (some of them come from the status pictures).
const QList<int> kPagePictures = {134, 135, 136, 137, 143, 146, 148, 149, 151, 152, 157, 158, 170, 181, 182};

TEST(PageIcons, EveryPictureThePagesAskForIsDrawnAndOwnsItsLook)
{
    offscreenApplication();
    for (int id : kPagePictures) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(PageIcons::known(id));
        EXPECT_FALSE(PageIcons::icon(id).isNull());
        EXPECT_GT(paintedPixels(picture(id, 16)), 25);
    }
    // Starting j after i compares each pair once and no picture with itself: 15 pictures make 105
    // pairs.
    for (qsizetype i = 0; i < kPagePictures.size(); ++i) {
        for (qsizetype j = i + 1; j < kPagePictures.size(); ++j) {
            EXPECT_NE(picture(kPagePictures[i], 16), picture(kPagePictures[j], 16))
                << kPagePictures[i] << " and " << kPagePictures[j] << " look the same";
        }
    }
    // An id without a picture gives a null icon.
    EXPECT_TRUE(PageIcons::icon(1).isNull());
}

TEST(PageIcons, VoicemailWaitingLooksOtherwiseAndTheLogoFillsItsBox)
{
    offscreenApplication();
    const QImage idle = PageIcons::voicemail(false, QSize(32, 16)).toImage();
    const QImage waiting = PageIcons::voicemail(true, QSize(32, 16)).toImage();
    EXPECT_EQ(idle.size(), QSize(32, 16));
    EXPECT_GT(paintedPixels(idle.convertToFormat(QImage::Format_ARGB32)), 20);
    EXPECT_NE(idle, waiting);
    EXPECT_TRUE(PageIcons::voicemail(false, QSize()).isNull());

    QImage logo(PageIcons::logoSize(), QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is cleared before painted pixels can be counted.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    PageIcons::paintLogo(painter, QRectF(QPointF(0, 0), PageIcons::logoSize()));
    // The painter must finish before the image is read.
    painter.end();
    EXPECT_GT(paintedPixels(logo), logo.width() * logo.height() / 5);
}

} // namespace
