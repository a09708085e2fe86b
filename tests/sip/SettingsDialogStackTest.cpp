/*
 * Runs the settings dialog against a registered engine and checks both directions: the codec lists
 * shown come from the stack, and pressing OK without edits stores the same codec string and brings
 * the stack up again. The temporary folder becomes the home of appSettings before the base suite's
 * own set-up runs. The test follows a fixed order: set codecs, register, open, save, wait for the
 * new registration, read the priorities back.
 */
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "config/SettingsDlg.h"
#include "sip/EngineFixture.h"

namespace {

// The settings dialog over the real stack: its lists come from what the stack has, and a save
// without changes gives the stack the same codec order again.
class SettingsDialogStack : public ServerSuite
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        SettingsEnvironment env;
        env.exePath = settingsDir.filePath(QStringLiteral("velmarodin"));
        env.appDataRoot = settingsDir.filePath(QStringLiteral("config"));
        env.localAppDataRoot = settingsDir.filePath(QStringLiteral("state"));
        env.installDir = settingsDir.filePath(QStringLiteral("prefix/bin"));
        appSettings.Load(env);
        ServerSuite::SetUp();
    }

    QTemporaryDir settingsDir;
};

TEST_F(SettingsDialogStack, ListsComeFromTheRunningStackAndSaveRestartsIt)
{
    appSettings.audioCodecs = QStringLiteral("PCMU/8000/1 PCMA/8000/1");
    ASSERT_TRUE(fixture->startRegistered());
    const SettingsDlg::StackLists lists = SettingsDlg::StackLists::fromEngine(*fixture->engine);
    ASSERT_TRUE(lists.filled);

    QPointer<SettingsDlg> dlg =
        new SettingsDlg(lists, &fixture->engine->tonePlayer, nullptr, SettingsDlg::engineHooks(*fixture->engine));
    auto* enabled = dlg->findChild<QListWidget*>(QString::number(SettingsForm::IDC_CODECS_ENABLED));
    ASSERT_EQ(enabled->count(), 2);
    EXPECT_EQ(enabled->item(0)->text(), QStringLiteral("G.711 u-law"));
    EXPECT_EQ(enabled->item(1)->text(), QStringLiteral("G.711 A-law"));
    EXPECT_GT(dlg->findChild<QListWidget*>(QString::number(SettingsForm::IDC_CODECS_AVAILABLE))->count(), 0);

    // Messages of the first registration go, so what the sink holds afterwards came after the
    // click.
    fixture->sink.received.clear();
    dlg->findChild<QPushButton*>(QString::number(SettingsForm::IDOK))->click();
    QCoreApplication::sendPostedEvents();
    // Outside a running event loop the plain call leaves deleteLater() requests waiting; naming
    // the type carries them out, and the QPointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(appSettings.audioCodecs, QStringLiteral("PCMU/8000/1 PCMA/8000/1"));
    ASSERT_TRUE(sipReady);
    // Registered again on the new stack.
    EXPECT_TRUE(fixture->waitRegState(200));
    const QList<CodecEntry> codecs = fixture->engine->stack()->audioCodecs();
    // -1 stays when the stack does not list the codec, so a missing one fails the checks below.
    int pcmu = -1;
    int pcma = -1;
    for (const CodecEntry& codec : codecs) {
        pcmu = codec.id == u"PCMU/8000/1" ? codec.priority : pcmu;
        pcma = codec.id == u"PCMA/8000/1" ? codec.priority : pcma;
    }
    EXPECT_GT(pcmu, pcma);
    EXPECT_GT(pcma, 0);
}

} // namespace
