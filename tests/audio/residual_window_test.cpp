#include "audio/residual_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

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

// The p99.5 by rank: the largest of fewer than 200, then one more left out for every 200, the
// sixth of a full window; so that a few outliers among many do not count.
TEST(ResidualWindow, P995LeavesOutOneInTwoHundred)
{
    struct Case {
        std::size_t count;
        std::size_t fromTop; // which largest, counted from 0
    };
    for (const Case c :
         {Case{1, 0}, Case{199, 0}, Case{200, 1}, Case{401, 2}, Case{ResidualWindow::size, 5}}) {
        ResidualWindow window;
        EXPECT_EQ(window.p995(), 0ns);
        // Falling and rising in turn, so that no order of arrival is assumed.
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::size_t value = i % 2 == 0 ? i : c.count - i;
            window.note(std::chrono::microseconds(value));
        }
        std::vector<std::int64_t> sorted;
        for (std::size_t i = 0; i < c.count; ++i) {
            sorted.push_back(static_cast<std::int64_t>(i % 2 == 0 ? i : c.count - i));
        }
        std::sort(sorted.rbegin(), sorted.rend());
        EXPECT_EQ(window.p995(), std::chrono::microseconds(sorted.at(c.fromTop)))
            << c.count << " residuals";
    }
}

} // namespace
} // namespace ondrevo
