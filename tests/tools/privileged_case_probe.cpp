#include <cstdlib>
#include <gtest/gtest.h>

// Passes, and then the process ends with status 3 after gtest has printed its verdict, as one
// does whose sanitizer reports at exit.
TEST(PrivilegedCase, PassesThenExitsWithAnError)
{
    std::atexit([] { std::_Exit(3); });
}
