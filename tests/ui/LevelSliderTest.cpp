/*
 * Renders the level slider into an image and counts pixels of given colours to find out what was
 * drawn. The table varies range, position and selection and expects a red bar, a bar in the
 * highlight colour or none, while a separate test looks at the background colours.
 */
#include <QImage>
#include <gtest/gtest.h>
#include <ostream>

#include "OffscreenApplication.h"
#include "support/NamedCase.h"
#include "windows/controls/CLevelsSliderCtrl.h"

namespace {

const QColor kRed(255, 0, 0);

// Only exact matches count; a pixel blended with its neighbour is not included.
int countColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += image.pixelColor(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

struct SliderCase
{
    const char* name;
    int min, max, position, selStart, selEnd;
    bool bar; // a level bar is drawn
    bool red;
};

VELMARODIN_NAMED_CASE_PRINTER(SliderCase);

class LevelSlider : public ::testing::TestWithParam<SliderCase>
{
};

TEST_P(LevelSlider, DrawsTheLevelAsTheRangeAllows)
{
    offscreenApplication();
    const SliderCase& c = GetParam();
    CLevelsSliderCtrl slider(Qt::Horizontal);
    slider.resize(200, 30);
    // The range is set before the value because Qt bounds a value to the range in force at that
    // moment.
    slider.setRange(c.min, c.max);
    slider.setValue(c.position);
    slider.levelDisplay = true;
    slider.setSelection(c.selStart, c.selEnd);
    const QImage picture = slider.grab().toImage();
    const QColor highlight = slider.palette().highlight().color();
    const int red = countColour(picture, kRed);
    const int plain = countColour(picture, highlight);
    // The two checks exclude each other: a red bar must leave no pixel in the highlight colour,
    // and an ordinary bar no red one.
    EXPECT_EQ(red > 0, c.bar && c.red);
    EXPECT_EQ(plain > 0, c.bar && !c.red);
}

// The bar turns red once the end of the selection reaches the position: 40 against 80 stays plain,
// 40 against 40 is red, and so is 10 against 0. An end of 5000 in a range up to 100 must still
// draw a red bar.
INSTANTIATE_TEST_SUITE_P(Cases,
                         LevelSlider,
                         ::testing::Values(SliderCase{"LevelBelowTheSetting", 0, 100, 80, 0, 40, true, false},
                                           SliderCase{"LevelAtTheSetting", 0, 100, 40, 0, 40, true, true},
                                           SliderCase{"NoLevel", 0, 100, 80, 0, 0, false, false},
                                           SliderCase{"FullScaleAtMax", 0, 100, 100, 0, 100, true, true},
                                           SliderCase{"SettingAtMin", 0, 100, 0, 0, 10, true, true},
                                           // No position exists in an empty range: no bar, no division.
                                           SliderCase{"EmptyRange", 50, 50, 50, 0, 40, false, false},
                                           SliderCase{"SelectionOutsideTheRange", 0, 100, 100, -500, 5000, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LevelSliderChannel, LevelDisplayShowsTheWindowColour)
{
    offscreenApplication();
    CLevelsSliderCtrl slider(Qt::Horizontal);
    slider.resize(200, 30);
    QPalette colours = slider.palette();
    // Two near-black colours that differ from each other, so a match points to one palette role.
    colours.setColor(QPalette::Base, QColor(1, 2, 3));
    colours.setColor(QPalette::Window, QColor(4, 5, 6));
    slider.setPalette(colours);
    slider.levelDisplay = true;
    // The Base colour appears while levelDisplay is on. Once it is off that colour is gone and the
    // Window colour shows.
    EXPECT_GT(countColour(slider.grab().toImage(), QColor(1, 2, 3)), 0);
    slider.levelDisplay = false;
    const QImage idle = slider.grab().toImage();
    EXPECT_EQ(countColour(idle, QColor(1, 2, 3)), 0);
    EXPECT_GT(countColour(idle, QColor(4, 5, 6)), 0);
}

} // namespace
