/*
 * Fills in the rows of the shortcuts dialog, saves and checks three results: the keys in the
 * file's Shortcuts section, the shortcuts list in memory, and the hooks that were called. Loaded
 * shortcuts are put straight into the shared list before the dialog opens, as it shows that list.
 * A last table checks what a save sets off, a rebuild of the buttons, a restart or nothing,
 * depending on the layout at opening and the one chosen.
 */
#include "config/ShortcutsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <ostream>

#include "ConfigFixture.h"
#include "support/NamedCase.h"

namespace {

using D = ShortcutsDlg;

class ShortcutsDlgTest : public ConfigFixture
{
protected:
    void TearDown() override
    {
        // Null after a save, when nothing is left to delete. A dialog still open must go before
        // this object, which its hooks point to.
        delete dlg.data();
        ConfigFixture::TearDown();
    }

    // The layout is the one the program is running with: shortcuts enabled, shown at the bottom,
    // and a count of them. By default they are enabled, at the top, with a count of 0.
    void open(const ShortcutEditing::Layout& layout = {true, false, 0})
    {
        ShortcutsDlg::Hooks hooks;
        hooks.presenceUnsubscribe = [this](const QString& number) { unsubscribed << number; };
        // The texts are joined without a space, so a save that called both hooks, or one twice,
        // matches no expected value.
        hooks.rebuildShortcutButtons = [this] { follow += QStringLiteral("rebuild"); };
        hooks.restart = [this] { follow += QStringLiteral("restart"); };
        dlg = new ShortcutsDlg(layout, nullptr, hooks);
    }
    // Each row has its own set of controls; row and column together give the number that is the
    // object name.
    QLineEdit* edit(int row, int column)
    {
        return dlg->findChild<QLineEdit*>(QString::number(D::id(row, column)));
    }
    // The type is the position in the list: 0 is stored as call, 1 as video, 4 as transfer and 5
    // as attendedTransfer.
    void fill(int row, const QString& label, const QString& number, int type)
    {
        edit(row, D::IDC_LABEL)->setText(label);
        edit(row, D::IDC_NUMBER)->setText(number);
        dlg->findChild<QComboBox*>(QString::number(D::id(row, D::IDC_TYPE)))->setCurrentIndex(type);
    }
    QCheckBox* box(int id)
    {
        return dlg->findChild<QCheckBox*>(QString::number(id));
    }
    void save()
    {
        dlg->findChild<QPushButton*>(QString::number(D::IDOK))->click();
        // The dialog deletes itself later, and without a running event loop that happens only when
        // asked for by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Reads the file, not the list in memory, one "key=value" for each key.
    QStringList stored()
    {
        QStringList values;
        for (const QString& key : ini().keys(QStringLiteral("Shortcuts"))) {
            values << key + u'=' + read(QStringLiteral("Shortcuts"), key);
        }
        return values;
    }

    QPointer<ShortcutsDlg> dlg;
    QStringList unsubscribed;
    QString follow;
};

TEST_F(ShortcutsDlgTest, RowsBecomeDenseKeysAndIncompleteOnesAreDropped)
{
    open();
    fill(0, "Desk", "201", 0);
    // Row 1 stays empty, so this row must be stored under key 1: keys count the rows kept, not
    // their places in the dialog.
    fill(2, "Boss", "202", 1);
    fill(3, "Park", "", 4); // a transfer needs no number
    fill(4, "Nobody", "", 0); // a call does
    fill(5, "", "203", 0); // nor without a label
    fill(6, "Sales", "204", 0);
    box(D::id(6, D::IDC_TOGGLE))->click();
    edit(6, D::IDC_NUMBER2)->setText("205");
    box(D::id(6, D::IDC_TOGGLE))->click(); // unticked again: the second number goes
    box(D::id(6, D::IDC_BLF))->setChecked(true);
    fill(7, "Lab", "206", 5);
    box(D::id(7, D::IDC_TOGGLE))->click();
    edit(7, D::IDC_NUMBER2)->setText("207");
    save();
    // The fields are label, number, type, second number and presence, divided by semicolons. Row 7
    // thus becomes "4=Lab;206;attendedTransfer;207;0", and an empty field keeps its place, as in
    // "Park;;transfer;;0".
    EXPECT_EQ(stored(),
              (QStringList{"0=Desk;201;call;;0",
                           "1=Boss;202;video;;0",
                           "2=Park;;transfer;;0",
                           "3=Sales;204;call;;1",
                           "4=Lab;206;attendedTransfer;207;0"}));
    EXPECT_EQ(shortcuts.size(), 5);
}

TEST_F(ShortcutsDlgTest, SeparatorIsRefusedInEveryField)
{
    open();
    // Typed key by key, as the refusal acts on input and setText() could pass it by. A semicolon
    // let through would be read as the end of the field and shift all that follow.
    QTest::keyClicks(edit(0, D::IDC_LABEL), "a;b");
    QTest::keyClicks(edit(0, D::IDC_NUMBER), "1;2");
    box(D::id(0, D::IDC_TOGGLE))->click();
    QTest::keyClicks(edit(0, D::IDC_NUMBER2), ";3");
    save();
    EXPECT_EQ(stored(), QStringList{"0=ab;12;call;3;0"});
}

TEST_F(ShortcutsDlgTest, LoadedRowsShowTheirValuesAndAnUnknownTypeAsCall)
{
    Shortcut a;
    a.label = "A";
    a.number = "1";
    a.type = "fax";
    a.presence = true;
    Shortcut b;
    b.label = "B";
    b.number = "2";
    b.number2 = "3";
    b.type = "dtmf";
    shortcuts = {a, b};
    open();
    EXPECT_EQ(dlg->findChild<QComboBox*>(QString::number(D::id(0, D::IDC_TYPE)))->currentIndex(), 0);
    EXPECT_TRUE(box(D::id(0, D::IDC_BLF))->isChecked());
    EXPECT_TRUE(box(D::id(1, D::IDC_TOGGLE))->isChecked());
    // Asks whether the field would be seen if the dialog were. isVisible() would be false for all
    // of them as long as the dialog is not on screen.
    EXPECT_TRUE(edit(1, D::IDC_NUMBER2)->isVisibleTo(dlg));
    EXPECT_FALSE(edit(0, D::IDC_NUMBER2)->isVisibleTo(dlg));
    save();
    EXPECT_EQ(stored(), (QStringList{"0=A;1;call;;1", "1=B;2;dtmf;3;0"}));
    // Every old subscription goes; the page subscribes again when it builds the buttons.
    EXPECT_EQ(unsubscribed, QStringList{"1"});
}

TEST_F(ShortcutsDlgTest, LongestFieldsAreReadBackWhole)
{
    open();
    fill(0, QString(400, u'l'), QString(400, u'n'), 5);
    box(D::id(0, D::IDC_TOGGLE))->click();
    // Like the texts above, far longer than the field takes, so each is cut to the limit.
    edit(0, D::IDC_NUMBER2)->setText(QString(400, u'm'));
    box(D::id(0, D::IDC_BLF))->setChecked(true);
    save();
    const Shortcut saved = shortcuts.value(0);
    // Emptied and read from the file again, so the checks below see what was stored and not what
    // the save left in memory.
    shortcuts.clear();
    LoadShortcuts(ini());
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0].label, saved.label);
    EXPECT_EQ(shortcuts[0].number2, saved.number2);
    // Presence is the last field of the line, so it would be the first to go if the longest line
    // were cut on reading.
    EXPECT_TRUE(shortcuts[0].presence);
    EXPECT_EQ(shortcuts[0].label.size(), ShortcutEditing::FieldMax);
}

struct FollowCase
{
    const char* name;
    // As the program runs when the dialog opens; the three members below are what the user makes
    // of it.
    ShortcutEditing::Layout layout;
    bool enabled;
    bool bottom;
    int rows; // filled rows
    QString follow;
    // Whether the file already holds the new enableShortcuts right after the save.
    bool settingsSaved;
};

VELMARODIN_NAMED_CASE_PRINTER(FollowCase);

class ShortcutsFollow : public ShortcutsDlgTest, public ::testing::WithParamInterface<FollowCase>
{
};

TEST_P(ShortcutsFollow, RestartsOrRebuildsAsTheLayoutNeeds)
{
    const FollowCase& c = GetParam();
    appSettings.enableShortcuts = c.layout.enabled;
    appSettings.shortcutsBottom = c.layout.bottom;
    // Puts the old layout in the file, so the check at the end can tell a new value from the old
    // one.
    appSettings.Save();
    open(c.layout);
    for (int k = 0; k < c.rows; ++k) {
        fill(k, QStringLiteral("L%1").arg(k), QStringLiteral("%1").arg(100 + k), 0);
    }
    box(D::IDC_ENABLE)->setChecked(c.enabled);
    box(D::IDC_BOTTOM)->setChecked(c.bottom);
    save();
    EXPECT_EQ(follow, c.follow);
    // Saved at once only when the program restarts for the new layout; otherwise at the next save.
    const bool stored = read("Settings", "enableShortcuts") == u"1";
    // In EnabledFirstTime the file held 0 and must now hold 1; in StaysDisabled it still holds 0.
    EXPECT_EQ(stored, c.settingsSaved ? c.enabled : c.layout.enabled);
}

// Turning shortcuts on or off, or moving them, needs a restart. At the bottom so does having more
// than before, 4 after 3, while 2 after 3 only rebuilds; at the top even 5 after 3 is just a
// rebuild. With shortcuts left disabled nothing follows, whatever else was changed.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ShortcutsFollow,
    ::testing::Values(FollowCase{"StaysDisabled", {false, false, 0}, false, true, 2, "", false},
                      FollowCase{"EnabledFirstTime", {false, false, 0}, true, false, 2, "restart", true},
                      FollowCase{"Disabled", {true, false, 3}, false, false, 3, "restart", true},
                      FollowCase{"MovedToBottom", {true, false, 3}, true, true, 3, "restart", true},
                      FollowCase{"LabelsChangedAtTop", {true, false, 3}, true, false, 5, "rebuild", false},
                      FollowCase{"FourthAtBottom", {true, true, 3}, true, true, 4, "restart", false},
                      FollowCase{"OneFewerAtBottom", {true, true, 3}, true, true, 2, "rebuild", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
