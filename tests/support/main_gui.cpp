/*
 * Runs the GoogleTest suites under a QApplication, then marks them done before teardown starts.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "TestMainEnv.h"

int main(int argc, char** argv) {
    setUpTestProcessEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    test::markTestsDone();
    return failed;
}
