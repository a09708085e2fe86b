/*
 * Loads a small language pack from text, translates real dialogs and menus with it and compares
 * their texts. A widget's current text is the key into the pack, so the widgets are filled with
 * source texts before the translation runs. The loaded table and the layout direction belong to
 * the whole application, so the fixture loads the pack before each test, and afterwards frees it
 * and applies the layout again.
 */
#include "windows/WidgetTranslation.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "OffscreenApplication.h"
#include "foundation/LanguagePack.h"

namespace {

class WidgetTranslation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        offscreenApplication();
        // A line in brackets is the source text and the line below it the translation. The link's
        // key contains its markup, because a label's text is looked up whole. Zero means that the
        // pack was loaded.
        ASSERT_EQ(LoadLanguagePackData(
                      "Language Pack\n"
                      "[Settings]\nEinstellungen\n"
                      "[Save]\nSpeichern\n"
                      "[Name]\nName:\n"
                      "[Options]\nOptionen\n"
                      "[Read only]\nNur lesen\n"
                      "[Editable]\nBearbeitbar\n"
                      "[<a href=\"https://example.com\">Help</a>]\n<a href=\"https://example.com\">Hilfe</a>\n"
                      "[Video]\nVideo\n"
                      "[Call]\nAnrufen\n"
                      "[Hang Up]\nAuflegen\n"
                      "[Exit]\nBeenden\n"),
                  0);
    }
    void TearDown() override
    {
        // The direction follows from the loaded table, so the table is freed first; applying the
        // layout then brings back left to right.
        FreeLanguageTable();
        ApplyLanguageLayout();
    }
};

TEST_F(WidgetTranslation, DialogTranslatesLabelsButtonsLinksAndReadOnlyEdits)
{
    QDialog dialog;
    dialog.setWindowTitle("Settings");
    auto* label = new QLabel("Name", &dialog);
    auto* link = new QLabel("<a href=\"https://example.com\">Help</a>", &dialog);
    auto* button = new QPushButton("Save", &dialog);
    auto* check = new QCheckBox("Video", &dialog);
    auto* group = new QGroupBox("Options", &dialog);
    auto* readOnly = new QLineEdit("Read only", &dialog);
    // A read-only edit shows text of the program and is translated. An editable one holds the
    // user's input and is left alone, even though the pack has an entry for "Editable".
    readOnly->setReadOnly(true);
    auto* editable = new QLineEdit("Editable", &dialog);
    auto* combo = new QComboBox(&dialog);
    // The pack knows "Save", so the unchanged entry below shows that the items of a combo box are
    // skipped, not that a translation was lacking.
    combo->addItem("Save");
    auto* unknown = new QLabel("Not in the pack", &dialog);

    TranslateDialog(&dialog);

    EXPECT_EQ(dialog.windowTitle(), "Einstellungen");
    EXPECT_EQ(label->text(), "Name:");
    EXPECT_EQ(link->text(), "<a href=\"https://example.com\">Hilfe</a>");
    EXPECT_EQ(button->text(), "Speichern");
    EXPECT_EQ(check->text(), "Video");
    EXPECT_EQ(group->title(), "Optionen");
    EXPECT_EQ(readOnly->text(), "Nur lesen");
    EXPECT_EQ(editable->text(), "Editable");
    EXPECT_EQ(combo->itemText(0), "Save");
    EXPECT_EQ(unknown->text(), "Not in the pack");
}

TEST_F(WidgetTranslation, ReadOnlyMultiLineEditIsTranslatedEditableIsNot)
{
    QDialog dialog;
    // The multi-line edit is a class of its own, not a QLineEdit, and must follow the same rule.
    auto* readOnly = new QPlainTextEdit("Read only", &dialog);
    readOnly->setReadOnly(true);
    auto* editable = new QPlainTextEdit("Editable", &dialog);
    TranslateDialog(&dialog);
    EXPECT_EQ(readOnly->toPlainText(), "Nur lesen");
    EXPECT_EQ(editable->toPlainText(), "Editable");
}

TEST_F(WidgetTranslation, MenuKeepsTheAcceleratorAfterTheTab)
{
    QMenu menu;
    QAction* call = menu.addAction("Call");
    menu.addSeparator();
    // Only the part before the tab is looked up: "Hang Up" is found, and the tab with "Ctrl+H" is
    // put back behind the translation.
    QAction* hangUp = menu.addAction("Hang Up\tCtrl+H");
    QAction* exit = menu.addAction("Exit\tCtrl+Q");
    // Without an entry in the pack the whole text stays, shortcut included.
    QAction* other = menu.addAction("Other\tF1");
    TranslateMenu(&menu);
    EXPECT_EQ(call->text(), "Anrufen");
    EXPECT_EQ(hangUp->text(), "Auflegen\tCtrl+H");
    EXPECT_EQ(exit->text(), "Beenden\tCtrl+Q");
    EXPECT_EQ(other->text(), "Other\tF1");
    // The separator is an action too, at index 1 behind "Call", and must come through as it was.
    EXPECT_TRUE(menu.actions().at(1)->isSeparator());
}

TEST_F(WidgetTranslation, RightToLeftPackTurnsTheLayout)
{
    // Replaces the fixture's pack. The RTL line stands in the head, before the first bracketed
    // text.
    ASSERT_EQ(LoadLanguagePackData("Language Pack\nRTL: 1\n[A]\na\n"), 0);
    ApplyLanguageLayout();
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    // Created after the change, so it takes its direction from the application.
    QDialog dialog;
    EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
    FreeLanguageTable();
    ApplyLanguageLayout();
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

} // namespace
