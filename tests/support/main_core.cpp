/*
 * Runs the GoogleTest suites under a QCoreApplication, with the environment set first.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "TestMainEnv.h"

int main(int argc, char** argv)
{
    setUpTestProcessEnvironment();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
