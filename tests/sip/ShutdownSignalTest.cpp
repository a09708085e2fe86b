#include <csignal>
#include <gtest/gtest.h>

#include "process/ProgramAtServer.h"

namespace {

using ShutdownSignal = ProgramAtServer;

// SIGTERM (logout, kill) to a copy registered at the test server: it unregisters before it ends.
TEST_F(ShutdownSignal, TermUnregistersFromTheServer)
{
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), SIGTERM), 0);
    ASSERT_TRUE(first->waitForExit(10000)) << firstOutput().toStdString();
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(server.registered(username)) << server.lookup(username).toStdString();
}

} // namespace
