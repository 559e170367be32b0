#include "audio/residual_window.h"

#include <chrono>
#include <gtest/gtest.h>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;

// The p99.9 is the second largest, as of a full window, also while the window fills: one
// late residual among the rest does not count, a second does. Of one residual, that one; the
// oldest leave as new ones come.
TEST(ResidualWindow, P999IsTheSecondLargestOnceThereAreTwo)
{
    ResidualWindow window;
    EXPECT_TRUE(window.empty());
    EXPECT_EQ(window.p999(), 0ns);
    EXPECT_EQ(window.largest(), 0ns);
    window.note(900us);
    EXPECT_EQ(window.p999(), 900us);
    for (std::size_t i = 1; i < ResidualWindow::size - 1; ++i) {
        window.note(std::chrono::microseconds(i % 100));
    }
    EXPECT_EQ(window.p999(), 99us);
    window.note(300us);
    ASSERT_EQ(window.count(), ResidualWindow::size);
    EXPECT_EQ(window.p999(), 300us);
    EXPECT_EQ(window.largest(), 900us);
    window.note(10us); // the 900 µs, the oldest, leaves
    EXPECT_EQ(window.largest(), 300us);
    EXPECT_EQ(window.p999(), 99us);
    window.clear();
    EXPECT_TRUE(window.empty());
    EXPECT_EQ(window.p999(), 0ns);
}

} // namespace
} // namespace ondrevo
