#include <QApplication>
#include <gtest/gtest.h>

#include "TestMainEnv.h"

int main(int argc, char** argv)
{
    setUpTestProcessEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
