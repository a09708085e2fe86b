#include "windows/controls/PlainText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <ostream>

#include "OffscreenApplication.h"
#include "support/NamedCase.h"
#include "windows/StatusBar.h"

namespace {

// Texts a registrar, a peer or a balloon could bring; each must show character for character.
struct MarkupCase
{
    const char* name;
    const char* text;
};

VELMARODIN_NAMED_CASE_PRINTER(MarkupCase);

class Markup : public ::testing::TestWithParam<MarkupCase>
{
protected:
    void SetUp() override
    {
        offscreenApplication();
    }

    QString text() const
    {
        return QString::fromUtf8(GetParam().text);
    }

    // A label shows the text literally when it asks for the room of every character: as markup,
    // "<b>x</b>" needs the room of one bold x, an image tag that of a small picture.
    static void expectLiteral(const QLabel* label, const QString& text)
    {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);
        const int widest = QFontMetrics(label->font()).horizontalAdvance(text.section(u'\n', 0, 0));
        EXPECT_GE(label->sizeHint().width(), widest) << "the label read the text as markup";
    }
};

TEST_P(Markup, StatusBarPanes)
{
    StatusBar bar(nullptr);
    bar.SetPaneText(0, text());
    bar.SetPaneText(1, text());
    for (int pane : {0, 1}) {
        const auto* label = bar.findChild<QLabel*>(QString::number(pane));
        ASSERT_TRUE(label);
        expectLiteral(label, text());
        EXPECT_EQ(bar.PaneText(pane), text());
    }
}

TEST_P(Markup, LabelHelper)
{
    QLabel label;
    label.setTextFormat(Qt::RichText);
    PlainText::setLabel(&label, text());
    expectLiteral(&label, text());
}

TEST_P(Markup, ToolTipHelper)
{
    const QString tip = PlainText::toolTip(text());
    // Tool tips guess the format: the result must be taken as rich text, and read back literally.
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument doc;
    doc.setHtml(tip);
    EXPECT_EQ(doc.toPlainText(), text());
    EXPECT_EQ(doc.toHtml().count(QStringLiteral("<img")), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         Markup,
                         ::testing::Values(MarkupCase{"Bold", "<b>Forbidden</b>"},
                                           MarkupCase{"Image", "<img src=\"file:///etc/hostname\">Busy"},
                                           MarkupCase{"Entity", "Tom &amp; Jerry"},
                                           MarkupCase{"Link", "<a href=\"http://x.example/\">click</a>"},
                                           MarkupCase{"QtTag", "<qt>Service Unavailable"},
                                           MarkupCase{"TwoLines", "403 Forbidden\n<i>by policy</i>"},
                                           MarkupCase{"Plain", "Registered"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainTextToolTip, EmptyStaysEmpty)
{
    // An empty tool tip hides the tip; wrapping it would show an empty box.
    EXPECT_TRUE(PlainText::toolTip(QString()).isEmpty());
}

} // namespace
