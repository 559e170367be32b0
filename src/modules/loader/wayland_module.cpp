#include "modules/loader/wayland_module.h"

#include "modules/loader/program_module.h"

namespace ondrevo::wayland_module {

namespace {

const WaylandModuleEntry* entry()
{
    return static_cast<const WaylandModuleEntry*>(program_module::entryOf(
        program_module::installedFile("wayland"), "ondrevo_wayland_module"));
}

} // namespace

std::vector<std::string> globals()
{
    const auto* loaded = entry();
    return loaded && loaded->globals ? loaded->globals() : std::vector<std::string>();
}

std::vector<DisplayOutput> outputs()
{
    const auto* loaded = entry();
    return loaded && loaded->outputs ? loaded->outputs() : std::vector<DisplayOutput>();
}

} // namespace ondrevo::wayland_module
