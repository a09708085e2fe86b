#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "engine/HidHeadset.h"
#include "engine/Tones.h"
#include "engine/stack/SipStack.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/StackState.h"
#include "pages/Dialer.h"
#include "pages/MainPages.h"
#include "phonebook/Contacts.h"
#include "phonebook/DialedHistory.h"
#include "sip/SipPeers.h"
#include "sip/WindowAtServer.h"
#include "sip/WindowSettings.h"
#include "support/ScriptedHidBackend.h"
#include "windows/CmainDlg.h"
#include "windows/MessagesDlg.h"
#include "windows/RinginDlg.h"
#include "windows/SystemWatch.h"

namespace {

// The lamp reports of the headset below (report 2: off-hook 0x01, ring 0x02, mute 0x04, on-line 0x08).
const QString LampsOff = QStringLiteral("02 00");
const QString LampRing = QStringLiteral("02 02");
const QString LampsOffHook = QStringLiteral("02 09");
const QString LampsOffHookMuted = QStringLiteral("02 0d");
const QString LampMute = QStringLiteral("02 04");

// Its input report 1: hook switch 0x01 (a state), mute 0x02 (a toggle press), flash 0x04, redial 0x08.
const char* const OnHook = "01 00";
const char* const OffHook = "01 01";
const char* const OffHookMute = "01 03";
const char* const Flash = "01 04";
const char* const MuteAlone = "01 02";
const char* const Redial = "01 08";

// The real main window with its pages, its conversation and ringing windows, registered as 1001 at
// the test server; a scripted USB headset plugged in through the device seam; baresip peers
// registered as 1002 and up call it and are called.
class HeadsetCalls : public WindowAtServer
{
protected:
    void prepare() override
    {
        useCallSettings();
        appSettings.headsetSupport = true;
        contacts.setContactFile(dir.filePath("Contacts.xml"));

        createWindow();
        pages = std::make_unique<MainPages>(*dlg, contacts, appSettings.ini());
        CmainDlg::PageHooks hooks;
        pages->addKeypadHooks(hooks);
        dlg->setPageHooks(std::move(hooks));
        auto device = std::make_unique<ScriptedBackend>();
        backend = device.get();
        backend->devices = {hidDevice("/dev/hidraw3", HidHeadset::UsageHeadset, HidDescriptors::HeadsetWithIds)};
        headset().setBackend(std::move(device));
        // The stack's start opens the headset.
        dlg->PostCreate();
        ASSERT_TRUE(sipReady);
        ASSERT_TRUE(headset().isOpen());
        ASSERT_TRUE(SipPeers::waitUntil([&] { return server->registered(QStringLiteral("1001")); }));
        EXPECT_EQ(backend->written, QStringList{LampsOff});
    }

    void TearDown() override
    {
        pages.reset();
        WindowAtServer::TearDown();
    }

    HidHeadset& headset() const
    {
        return dlg->systemWatch()->headset();
    }

    bool startPeer(SipPeers::Baresip& peer, int user)
    {
        return peer.start(peerOptions(user));
    }

    // The headset sends a report; true once the window's poll has read it.
    bool press(const char* report)
    {
        backend->reads.push_back(HidDescriptors::bytes(report));
        return SipPeers::waitUntil([&] { return backend->reads.empty(); });
    }

    bool lampsShow(const QString& report)
    {
        return SipPeers::waitUntil([&] { return !backend->written.isEmpty() && backend->written.last() == report; });
    }

    QAbstractButton* microphoneBox() const
    {
        return pages->dialer()->findChild<QAbstractButton*>(QString::number(Dialer::IDC_MUTE_INPUT));
    }

    Contacts contacts;
    std::unique_ptr<MainPages> pages;
    ScriptedBackend* backend = nullptr; // owned by the headset
};

TEST_F(HeadsetCalls, HookAnswersMuteMutesTheCallAndHookEndsIt)
{
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    EXPECT_EQ(backend->written.last(), LampRing);
    EXPECT_TRUE(headset().hidRing);
    const int callId = dlg->ringinDlgs.first()->callId();

    // Lifting the hook answers the ringing window's call.
    ASSERT_TRUE(press(OffHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return dlg->ringinDlgs.isEmpty(); }));
    ASSERT_TRUE(lampsShow(LampsOffHook)) << backend->written.join(u'|').toStdString();
    EXPECT_EQ(dlg->messagesDlg()->CallsCount(), 1);
    EXPECT_FALSE(headset().hidRing);
    SipStack& stack = *dlg->engine().stack();
    EXPECT_FALSE(stack.callMicrophoneMuted(callId));

    // Mute is the keypad's microphone box: it mutes the call and lights the lamp.
    ASSERT_TRUE(press(OffHookMute));
    EXPECT_TRUE(pages->dialer()->microphoneMuted);
    EXPECT_TRUE(microphoneBox()->isChecked());
    EXPECT_TRUE(stack.callMicrophoneMuted(callId));
    EXPECT_EQ(backend->written.last(), LampsOffHookMuted);
    ASSERT_TRUE(press(OffHook));
    EXPECT_TRUE(stack.callMicrophoneMuted(callId)); // a release toggles nothing
    // Pressed again it unmutes.
    ASSERT_TRUE(press(OffHookMute));
    EXPECT_FALSE(stack.callMicrophoneMuted(callId));
    EXPECT_FALSE(microphoneBox()->isChecked());
    EXPECT_EQ(backend->written.last(), LampsOffHook);
    ASSERT_TRUE(press(OffHookMute));
    EXPECT_TRUE(stack.callMicrophoneMuted(callId));

    // Putting it back ends the call; the off-hook lamp goes out, the mute lamp stays with the box.
    ASSERT_TRUE(press(OnHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampMute)) << backend->written.join(u'|').toStdString();
    EXPECT_EQ(dlg->messagesDlg()->CallsCount(), 0);
    EXPECT_TRUE(pages->dialer()->microphoneMuted);
}

TEST_F(HeadsetCalls, HookAnswersACallLeftRingingWithoutItsWindow)
{
    appSettings.noIgnoreCall = false;
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1002)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    // Closed to ignore it: the call rings on, and so does the lamp.
    dlg->ringinDlgs.first()->close();
    ASSERT_TRUE(dlg->ringinDlgs.isEmpty());
    EXPECT_EQ(backend->written.last(), LampRing);

    ASSERT_TRUE(press(OffHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampsOffHook)) << backend->written.join(u'|').toStdString();
    ASSERT_TRUE(press(OnHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"))) << peer.log().toStdString();
}

TEST_F(HeadsetCalls, MutePressesNeverDeclineASecondFlashDoes)
{
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1003)) << peer.log().toStdString();
    ASSERT_TRUE(ringFrom(peer)) << peer.log().toStdString();
    EXPECT_EQ(backend->written.last(), LampRing);

    // Mute pressed and released twice while the call rings: the keypad mutes and unmutes, the call
    // rings on.
    for (const char* report : {MuteAlone, OnHook, MuteAlone, OnHook}) {
        ASSERT_TRUE(press(report));
    }
    EXPECT_FALSE(pages->dialer()->microphoneMuted);
    ASSERT_EQ(dlg->ringinDlgs.size(), 1);

    // Flash, release, flash: the second report without a hook change declines.
    ASSERT_TRUE(press(Flash));
    ASSERT_TRUE(press(OnHook));
    EXPECT_EQ(dlg->ringinDlgs.size(), 1);
    ASSERT_TRUE(press(Flash));
    EXPECT_TRUE(dlg->ringinDlgs.isEmpty());
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"), QStringLiteral("486"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampsOff)) << backend->written.join(u'|').toStdString();
    EXPECT_FALSE(headset().hidRing);
}

TEST_F(HeadsetCalls, HookCallsTheNumberBoxAndRedialTheLastCaller)
{
    SipPeers::Baresip peer;
    ASSERT_TRUE(startPeer(peer, 1004)) << peer.log().toStdString();
    pages->dialer()->SetNumberText(QStringLiteral("1004"));

    // Lifting the hook with nothing ringing dials the number box.
    ASSERT_TRUE(press(OffHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampsOffHook)) << backend->written.join(u'|').toStdString();
    EXPECT_EQ(pages->dialer()->dialedHistory().entries().value(0), QStringLiteral("1004"));
    ASSERT_TRUE(press(OnHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampsOff)) << backend->written.join(u'|').toStdString();

    // Redial calls the last number again, as the keypad's redial key does.
    peer.clearEvents();
    appSettings.lastCallNumber = QStringLiteral("1004");
    ASSERT_TRUE(press(Redial));
    ASSERT_TRUE(press(OnHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampsOffHook)) << backend->written.join(u'|').toStdString();
    // The hook still lies on: lifting it during the call does nothing, putting it back ends the call.
    ASSERT_TRUE(press(OffHook));
    EXPECT_EQ(dlg->messagesDlg()->CallsCount(), 1);
    ASSERT_TRUE(press(OnHook));
    ASSERT_TRUE(peer.waitEvent(QStringLiteral("CALL_CLOSED"))) << peer.log().toStdString();
    ASSERT_TRUE(lampsShow(LampsOff)) << backend->written.join(u'|').toStdString();
}

} // namespace
