#include <QApplication>
#include <gtest/gtest.h>
#include <optional>

// The application object lives in main and is gone before main returns, as it is in the
// program. Its destruction empties the font cache of the main thread; left to the exit
// handlers instead, Qt 6.8 has already ended that thread's storage, and every font engine
// a test loaded is lost as a leak.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing runs no test, and it is done where no display may be set up.
    std::optional<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        app.emplace(argc, argv);
    }
    return RUN_ALL_TESTS();
}
