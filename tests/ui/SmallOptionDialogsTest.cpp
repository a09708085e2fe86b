/*
 * Opens the auto-answer and feature-code dialogs without a parent, works them through their child
 * widgets and compares the settings afterwards. Widgets are found by their numeric id, which is
 * also their object name. A click on a button ends the dialog, and the queued deletions are then
 * delivered by hand so that its end can be checked. The tests read the result from the stored
 * settings or from appSettings, the object they share with the dialogs.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "ConfigFixture.h"
#include "config/AAOptionsDlg.h"
#include "config/FeatureCodesDlg.h"

namespace {

class SmallOptionDialogs : public ConfigFixture
{
protected:
    template <typename T> T* item(QWidget* dlg, int id)
    {
        // Both the object name and the type T must match, or findChild() returns null.
        return dlg->findChild<T*>(QString::number(id));
    }
    static void flushDeletes()
    {
        // A dialog that deletes itself with deleteLater() only queues an event, and no event loop
        // runs here to deliver it. The null receiver means the events of all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(SmallOptionDialogs, AutoAnswerOptionsShowAndSaveTheirThreeValues)
{
    appSettings.autoAnswerDelay = 5;
    appSettings.autoAnswerNumber = QStringLiteral("10*");
    // No known choice: the box falls back to entry 0, and saving that entry writes an empty
    // string.
    appSettings.autoAnswerCalls = QStringLiteral("something");
    QPointer<AAOptionsDlg> dlg = new AAOptionsDlg(nullptr);
    EXPECT_EQ(item<QLineEdit>(dlg, AAOptionsDlg::IDC_DELAY)->text(), QStringLiteral("5"));
    EXPECT_EQ(item<QLineEdit>(dlg, AAOptionsDlg::IDC_NUMBER)->text(), QStringLiteral("10*"));
    EXPECT_EQ(item<QComboBox>(dlg, AAOptionsDlg::IDC_ACTIVE_CALLS)->currentIndex(), 0);
    // The leading number is kept, so "-3s" is stored as "-3"; the number below loses the blanks
    // around it.
    item<QLineEdit>(dlg, AAOptionsDlg::IDC_DELAY)->setText(QStringLiteral("-3s"));
    item<QLineEdit>(dlg, AAOptionsDlg::IDC_NUMBER)->setText(QStringLiteral("  20* "));
    item<QPushButton>(dlg, AAOptionsDlg::IDOK)->click();
    flushDeletes();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(read("Settings", "autoAnswerDelay"), QStringLiteral("-3"));
    EXPECT_EQ(read("Settings", "autoAnswerNumber"), QStringLiteral("20*"));
    EXPECT_EQ(read("Settings", "autoAnswerCalls"), QString());

    dlg = new AAOptionsDlg(nullptr);
    item<QComboBox>(dlg, AAOptionsDlg::IDC_ACTIVE_CALLS)->setCurrentIndex(1);
    item<QPushButton>(dlg, AAOptionsDlg::IDOK)->click();
    flushDeletes();
    EXPECT_EQ(read("Settings", "autoAnswerCalls"), QStringLiteral("hold"));
}

TEST_F(SmallOptionDialogs, FeatureCodesAreStoredAsTypedWithTheirBoxes)
{
    QPointer<FeatureCodesDlg> dlg = new FeatureCodesDlg(nullptr);
    EXPECT_EQ(item<QLineEdit>(dlg, FeatureCodesDlg::IDC_CODE_CP)->text(), QStringLiteral("**"));
    EXPECT_TRUE(item<QCheckBox>(dlg, FeatureCodesDlg::IDC_ENABLE_CP)->isChecked());
    EXPECT_FALSE(item<QCheckBox>(dlg, FeatureCodesDlg::IDC_ENABLE_AT)->isChecked());
    // A code and its box are stored independently: an empty code may be enabled. The blank after
    // "*3" stays, unlike in the auto-answer number.
    item<QLineEdit>(dlg, FeatureCodesDlg::IDC_CODE_BT)->setText(QString());
    item<QCheckBox>(dlg, FeatureCodesDlg::IDC_ENABLE_BT)->setChecked(true);
    item<QLineEdit>(dlg, FeatureCodesDlg::IDC_CODE_AT)->setText(QStringLiteral("*3 "));
    item<QPushButton>(dlg, FeatureCodesDlg::IDOK)->click();
    flushDeletes();
    EXPECT_EQ(appSettings.featureCodeAT, QStringLiteral("*3 "));
    EXPECT_EQ(read("Settings", "featureCodeBT"), QString());
    EXPECT_EQ(read("Settings", "enableFeatureCodeBT"), QStringLiteral("1"));
}

TEST_F(SmallOptionDialogs, CancelTouchesNothing)
{
    // The whole store as text, so that a write to any key shows.
    const QString before = ini().serialize();
    for (QWidget* dlg :
         {static_cast<QWidget*>(new AAOptionsDlg(nullptr)), static_cast<QWidget*>(new FeatureCodesDlg(nullptr))}) {
        // Becomes null when the dialog is destroyed, which the raw loop pointer cannot tell.
        QPointer<QWidget> guard = dlg;
        for (auto* edit : dlg->findChildren<QLineEdit*>()) {
            edit->setText(QStringLiteral("9"));
        }
        dlg->findChild<QPushButton*>(QStringLiteral("2"))->click();
        flushDeletes();
        EXPECT_TRUE(guard.isNull());
    }
    EXPECT_EQ(ini().serialize(), before);
    EXPECT_EQ(appSettings.featureCodeCP, QStringLiteral("**"));
}

} // namespace
