#include "modules/loader/program_module.h"

#include <dlfcn.h>
#include <string>
#include <system_error>

namespace ondrevo::program_module {

std::filesystem::path installedFile(std::string_view name)
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return {};
    }
    return (program.parent_path() / ONDREVO_MODULE_DIR / (std::string(name) + ".so"))
        .lexically_normal();
}

const void* entryOf(const std::filesystem::path& file, const char* entry)
{
    if (file.empty()) {
        return nullptr;
    }
    // Local: the module's libraries and symbols stay out of the program's own scope.
    // RTLD_NODELETE keeps the code when the reference taken here is dropped.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        return nullptr;
    }
    const void* found = ::dlsym(library, entry);
    ::dlclose(library);
    return found;
}

} // namespace ondrevo::program_module
