#include <QCoreApplication>
#include <gtest/gtest.h>

// The record needs no window: a core application only, for its signals.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
