// The web view needs shared OpenGL contexts, set before the application exists.
#include <QApplication>
#include <gtest/gtest.h>

#include "TestMainEnv.h"

int main(int argc, char** argv) {
    setUpTestProcessEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
