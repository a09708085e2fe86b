#pragma once

#include <QString>
#include <gtest/gtest.h>
#include <memory>

#include "OffscreenApplication.h"
#include "support/PrivateSessionBus.h"

// Suites whose tests talk over one private session bus started for the suite; a test is skipped
// when there is none. Each test numbers its connections by round, as a name stays taken for a while.
class PrivateBusTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        offscreenApplication();
        bus = std::make_unique<PrivateSessionBus>();
        bus->start();
        address = bus->address();
    }

    static void TearDownTestSuite()
    {
        bus.reset();
    }

    void SetUp() override
    {
        if (address.isEmpty()) {
            GTEST_SKIP() << "dbus-daemon is not installed or did not start: no private session bus";
        }
        ++round;
        prepare();
    }

    // What the suite's tests set up on the bus.
    virtual void prepare()
    {
    }

    static inline std::unique_ptr<PrivateSessionBus> bus;
    static inline QString address;
    static inline int round = 0;
};
