#include "audio/residual_window.h"

#include <algorithm>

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
            second = r;
        }
    }
    if (residuals_.empty()) {
        return std::chrono::nanoseconds(0);
    }
    return residuals_.size() < 2 ? largest : second;
}

} // namespace ondrevo
