#include <QCoreApplication>
#include <gtest/gtest.h>

// The tests start the real program and serve it over sockets: they need an event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
