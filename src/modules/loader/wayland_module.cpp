/*
 * Forwards Wayland queries to a module loaded on demand; a missing module or null function pointer
 * gives an empty list.
 */
#include "modules/loader/wayland_module.h"

#include "modules/loader/program_module.h"
#include "modules/wayland/wayland_entry.h"

#include <algorithm>

namespace ondrevo::wayland_module {

namespace {

const WaylandModuleEntry* entry()
{
    // Nothing is cached here, so each call asks for the module again.
    return static_cast<const WaylandModuleEntry*>(program_module::entryOf(
        program_module::installedFile("wayland"), "ondrevo_wayland_module"));
}

} // namespace

std::vector<std::string> globals()
{
    const auto* loaded = entry();
    return loaded && loaded->globals ? loaded->globals() : std::vector<std::string>();
}

bool leavesDecorationsToClients()
{
    const auto names = globals();
    // An empty list gives false, since no answer does not show that the protocol is missing.
    return !names.empty() &&
           std::find(names.begin(), names.end(), "zxdg_decoration_manager_v1") == names.end();
}

std::vector<DisplayOutput> outputs()
{
    const auto* loaded = entry();
    return loaded && loaded->outputs ? loaded->outputs() : std::vector<DisplayOutput>();
}

} // namespace ondrevo::wayland_module
