/*
 * Keeps the latest residuals in a ring and answers each rank query by scanning it afresh, so
 * note() has no sorted copy to maintain. Ring order matters only for choosing what to overwrite.
 * Every query gives zero while the window is empty.
 */
#include "audio/residual_window.h"

#include <algorithm>
#include <array>

namespace ondrevo {

ResidualWindow::ResidualWindow()
{
    residuals_.reserve(size);
}

void ResidualWindow::note(std::chrono::nanoseconds residual)
{
    if (residuals_.size() < size) {
        residuals_.push_back(residual);
    } else {
        // next_ stays 0 while the window fills, so the first overwrite hits the oldest entry.
        residuals_[next_] = residual;
        next_ = (next_ + 1) % size;
    }
}

void ResidualWindow::clear()
{
    residuals_.clear();
    next_ = 0;
}

std::chrono::nanoseconds ResidualWindow::largest() const
{
    return residuals_.empty() ? std::chrono::nanoseconds(0)
                              : *std::max_element(residuals_.begin(), residuals_.end());
}

std::chrono::nanoseconds ResidualWindow::p999() const
{
    std::chrono::nanoseconds largest = std::chrono::nanoseconds::min();
    std::chrono::nanoseconds second = std::chrono::nanoseconds::min();
    for (const std::chrono::nanoseconds r : residuals_) {
        if (r > largest) {
            second = largest;
            largest = r;
        } else if (r > second) {
            // A tie with the largest lands here: 5, 5, 3 gives 5.
            second = r;
        }
    }
    if (residuals_.empty()) {
        return std::chrono::nanoseconds(0);
    }
    return residuals_.size() < 2 ? largest : second;
}

std::chrono::nanoseconds ResidualWindow::p995() const
{
    if (residuals_.empty()) {
        return std::chrono::nanoseconds(0);
    }
    constexpr std::size_t deepest = size / 200 + 1;
    // The largest, in falling order, as many as the rank needs: a few compares a residual,
    // and nothing allocated.
    std::array<std::chrono::nanoseconds, deepest> top;
    top.fill(std::chrono::nanoseconds::min());
    const std::size_t rank = residuals_.size() / 200;
    for (const std::chrono::nanoseconds r : residuals_) {
        // top[rank] is the smallest value kept; with 400 residuals, rank is 2, the third largest.
        if (r <= top[rank]) {
            continue;
        }
        std::size_t i = rank;
        // Moves smaller values down one place, dropping the old top[rank].
        while (i > 0 && top[i - 1] < r) {
            top[i] = top[i - 1];
            --i;
        }
        top[i] = r;
    }
    return top[rank];
}

} // namespace ondrevo
