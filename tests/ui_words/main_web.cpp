// The web view needs shared OpenGL contexts, set before the application exists.
#include <QApplication>
#include <gtest/gtest.h>

#include "TestMainEnv.h"

#include <cstdlib>

int main(int argc, char** argv) {
    setUpTestProcessEnvironment();
    // The web engine is started here as the program starts it: the program itself decides about the
    // sandbox (the machines run the tests as root), not the tests' environment.
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    test::keepGraphicsDriversLoaded();
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    // What the process spends ending after this (the window system's teardown can wait on a graphics
    // driver's own threads) is no frozen program to the screen reader's readers.
    test::markTestsDone();
    return failed;
}
