/*
 * Gathers the names in a local vector that the registry listener fills through its data pointer
 * while the single round trip dispatches events.
 */
#include "modules/wayland/wayland_globals.h"

#include <cstdint>
#include <memory>
#include <wayland-client.h>

namespace ondrevo {

namespace {

void global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t)
{
    static_cast<std::vector<std::string>*>(data)->emplace_back(interface ? interface : "");
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

struct DisplayDeleter {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

} // namespace

std::vector<std::string> waylandGlobals()
{
    const std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
    if (!display) {
        return {};
    }
    std::vector<std::string> globals;
    wl_registry* registry = wl_display_get_registry(display.get());
    // The listener keeps the address of globals, so the vector has to stay in place until the
    // round trip is over.
    wl_registry_add_listener(registry, &registryListener, &globals);
    const bool ok = wl_display_roundtrip(display.get()) >= 0;
    // The proxy goes before its connection, which display closes on return.
    wl_registry_destroy(registry);
    if (!ok) {
        return {};
    }
    return globals;
}

} // namespace ondrevo
