#pragma once

#include <filesystem>
#include <string_view>

namespace ondrevo::program_module {

// Code that only some uses of the program need, with the libraries that only it needs, is
// built as a module that is loaded when first used, so that a launch not using it neither
// loads nor keeps any of it. A loaded module stays for the rest of the run: its objects,
// threads and its libraries' own state may outlast any one caller.

// The module named `name` as installed with this program: in a directory at a place fixed
// at build time relative to the executable, in the build tree as in the installed package.
// Empty when the executable cannot be found.
std::filesystem::path installedFile(std::string_view name);

// The address of the module's exported `entry` (an object of C linkage), loading the module
// if it is not yet; null when the file is not such a module.
const void* entryOf(const std::filesystem::path& file, const char* entry);

} // namespace ondrevo::program_module
