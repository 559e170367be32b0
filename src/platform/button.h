#pragma once

#include <string>

namespace ondrevo {

// A push button of the window toolkit. Main thread only.
class Button {
public:
    virtual ~Button() = default;
    virtual void setTitle(const std::string& title) = 0;
};

} // namespace ondrevo
