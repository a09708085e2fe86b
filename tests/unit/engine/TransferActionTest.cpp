/*
 * Checks how feature codes from the settings are joined with the user part of a SIP address,
 * giving digits to send for a transfer or an address to call for a pickup. An empty result stands
 * for "no code applies", be it switched off or blank.
 */
#include "engine/TransferAction.h"

#include <gtest/gtest.h>

#include "QStringPrinter.h"
#include "foundation/AppSettings.h"

namespace {

TEST(TransferFeatureDigits, CodeAndUserPartOnlyForTheEnabledKind)
{
    AppSettings settings;
    settings.enableFeatureCodeBT = true;
    settings.featureCodeBT = QStringLiteral("##");
    settings.enableFeatureCodeAT = false;
    settings.featureCodeAT = QStringLiteral("*2");
    const QString uri = QStringLiteral("<sip:200@pbx.example;transport=tcp>");
    EXPECT_EQ(TransferFeatureDigits(false, uri, settings), QStringLiteral("##200"));
    // The first argument picks the AT code when true and the BT code when false; only BT is
    // enabled here.
    EXPECT_EQ(TransferFeatureDigits(true, uri, settings), QString());
    settings.enableFeatureCodeAT = true;
    EXPECT_EQ(TransferFeatureDigits(true, QStringLiteral("<sip:bob@otherhost>"), settings), QStringLiteral("*2bob"));
    settings.featureCodeBT.clear();
    // Still enabled, but a blank code counts as none, so the user part is not sent alone.
    EXPECT_EQ(TransferFeatureDigits(false, uri, settings), QString());
}

TEST(PickupAddress, CodeBeforeTheUserAtTheSameHost)
{
    AppSettings settings;
    settings.enableFeatureCodeCP = true;
    settings.featureCodeCP = QStringLiteral("**");
    // Only the user part changes; host, parameters and angle brackets stay as they were.
    EXPECT_EQ(PickupAddress(QStringLiteral("<sip:201@pbx.example;transport=tcp>"), settings),
              QStringLiteral("<sip:**201@pbx.example;transport=tcp>"));
    settings.enableFeatureCodeCP = false;
    EXPECT_EQ(PickupAddress(QStringLiteral("<sip:201@pbx.example>"), settings), QString());
    settings.enableFeatureCodeCP = true;
    settings.featureCodeCP.clear();
    EXPECT_EQ(PickupAddress(QStringLiteral("<sip:201@pbx.example>"), settings), QString());
}

} // namespace
