/*
 * Drives SendDtmfString against a fake call stack and compares the exact sequence of requests it
 * makes. The settings choose the sending method and the local echo, while the fake's flags decide
 * whether the call has media and which sending step succeeds. The expected text covers order as
 * well as content, so an extra, missing or swapped step fails the case.
 */
#include "engine/DtmfSender.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "foundation/AppSettings.h"
#include "support/NamedCase.h"

namespace {

// Records what the sender asked of the stack; each step can be made to fail.
class FakeMedia : public DtmfMedia
{
public:
    // Everything works by default, so a test switches off just the condition it is about.
    bool isRunning = true;
    bool mediaActive = true;
    bool rfc2833Works = true;
    bool inBandWorks = true;
    // Each request adds one entry ending in a space, with "!" after a send that was refused. The
    // table test trims the text before comparing because of that last space.
    QByteArray log;

    bool running() const override
    {
        return isRunning;
    }
    bool callMediaActive(int) override
    {
        return mediaActive;
    }
    bool sendRfc2833(int callId, const QByteArray& digits) override
    {
        log += "rfc2833(" + QByteArray::number(callId) + "," + digits + ")" + (rfc2833Works ? "" : "!") + " ";
        return rfc2833Works;
    }
    bool playInBand(int callId, const QByteArray& digits) override
    {
        log += "inband(" + QByteArray::number(callId) + "," + digits + ")" + (inBandWorks ? "" : "!") + " ";
        return inBandWorks;
    }
    void sendInfo(int callId, const QByteArray& digits) override
    {
        log += "info(" + QByteArray::number(callId) + "," + digits + ") ";
    }
    void selectOutputDevice() override
    {
        log += "output ";
    }
    bool playLocal(const QByteArray& digits) override
    {
        log += "local(" + digits + ") ";
        return true;
    }
};

struct SendCase
{
    const char* name;
    // 9 in the table is none of the named methods and has to behave like DtmfAuto.
    int method;
    bool localDTMF;
    // -1 when there is no call.
    int callId;
    bool mediaActive;
    bool rfc2833Works;
    bool inBandWorks;
    const char* log;
};

VELMARODIN_NAMED_CASE_PRINTER(SendCase);

class DtmfSendTable : public ::testing::TestWithParam<SendCase>
{
};

TEST_P(DtmfSendTable, SendsAndEchoes)
{
    const SendCase& c = GetParam();
    AppSettings settings;
    settings.DTMFMethod = c.method;
    settings.localDTMF = c.localDTMF;
    FakeMedia media;
    media.mediaActive = c.mediaActive;
    media.rfc2833Works = c.rfc2833Works;
    media.inBandWorks = c.inBandWorks;
    SendDtmfString(media, settings, "12#", c.callId);
    EXPECT_EQ(media.log.trimmed(), QByteArray(c.log));
}

// The echo comes after the sending step and is left out when in-band playing succeeded. Just the
// automatic method tries a second way: with RFC 2833 refused and in-band working, the log is
// "rfc2833(3,12#)! inband(3,12#)". Without a call, or with its media inactive, nothing is sent,
// but localDTMF still echoes the digits.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DtmfSendTable,
    ::testing::Values(
        SendCase{"InBand", DtmfInBand, true, 3, true, true, true, "inband(3,12#)"},
        SendCase{"InBandFailedEchoes", DtmfInBand, true, 3, true, true, false, "inband(3,12#)! output local(12#)"},
        SendCase{"Rfc2833Echoes", DtmfRfc2833, true, 3, true, true, true, "rfc2833(3,12#) output local(12#)"},
        SendCase{"Rfc2833NoLocalDtmf", DtmfRfc2833, false, 3, true, true, true, "rfc2833(3,12#)"},
        SendCase{"Rfc2833RefusedNoFallback", DtmfRfc2833, false, 3, true, false, true, "rfc2833(3,12#)!"},
        SendCase{"SipInfoEchoes", DtmfSipInfo, true, 3, true, true, true, "info(3,12#) output local(12#)"},
        SendCase{"AutoUsesRfc2833", DtmfAuto, true, 3, true, true, true, "rfc2833(3,12#) output local(12#)"},
        SendCase{"AutoFallsBackToInBand", DtmfAuto, true, 3, true, false, true, "rfc2833(3,12#)! inband(3,12#)"},
        SendCase{"AutoBothFailedEchoes",
                 DtmfAuto,
                 true,
                 3,
                 true,
                 false,
                 false,
                 "rfc2833(3,12#)! inband(3,12#)! output local(12#)"},
        SendCase{"UnknownMethodIsAuto", 9, false, 3, true, false, true, "rfc2833(3,12#)! inband(3,12#)"},
        SendCase{"NoCallOnlyEcho", DtmfSipInfo, true, -1, true, true, true, "output local(12#)"},
        SendCase{"NoCallNoLocalDtmfNothing", DtmfSipInfo, false, -1, true, true, true, ""},
        SendCase{"MediaInactiveOnlyEcho", DtmfRfc2833, true, 3, false, true, true, "output local(12#)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfSender, NothingWhileTheStackIsDown)
{
    AppSettings settings;
    settings.localDTMF = true;
    FakeMedia media;
    // Echo is on and media is active, so the stopped stack alone accounts for the empty log.
    media.isRunning = false;
    SendDtmfString(media, settings, "5", 1);
    EXPECT_TRUE(media.log.isEmpty());
}

} // namespace
