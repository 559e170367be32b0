#pragma once

#include <QApplication>

namespace ondrevo::testing {

// The one QApplication of a widget test binary, made on first use and never destroyed:
// torn down among the exit handlers it would outlive objects of Qt's own that refer to it.
inline QApplication& qtApplication()
{
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv); // deliberately never deleted
    return *app;
}

} // namespace ondrevo::testing
