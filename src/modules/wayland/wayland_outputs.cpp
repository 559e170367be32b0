/*
 * Builds one DisplayOutput per wl_output by letting listeners fill heap-held OutputState records
 * during two round trips. The registry handler binds the outputs and the xdg-output manager; once
 * the first trip is over, each output gets its xdg-output object, and the second trip delivers
 * what is still pending. The final loop then turns the records into results and destroys the
 * proxies, which must happen before the connection closes. If either trip fails, the result is
 * empty but the cleanup still runs.
 */
#include "modules/wayland/wayland_outputs.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wayland-client.h>

namespace ondrevo {

namespace {

// What the compositor tells about one output, gathered from its events.
struct OutputState {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::string name;
    std::string xdgName;
    std::int32_t geometryX = 0;
    std::int32_t geometryY = 0;
    bool hasGeometry = false;
    // Optional because 0 is a real position: unset means that no xdg-output position arrived, and
    // the wl_output geometry is used instead.
    std::optional<std::int32_t> logicalX;
    std::optional<std::int32_t> logicalY;
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    std::int32_t modeWidth = 0;
    std::int32_t modeHeight = 0;
};

struct Registry {
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    // Held by pointer because the listeners keep each OutputState's address, which must not change
    // when the vector grows.
    std::vector<std::unique_ptr<OutputState>> outputs;
};

void outputGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t,
                    std::int32_t, std::int32_t, const char*, const char*, std::int32_t transform)
{
    auto* state = static_cast<OutputState*>(data);
    state->geometryX = x;
    state->geometryY = y;
    state->hasGeometry = true;
    state->transform = transform;
}

void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t)
{
    // Every mode the output could take is listed; only the current one is shown.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        auto* state = static_cast<OutputState*>(data);
        state->modeWidth = width;
        state->modeHeight = height;
    }
}

// libwayland aborts on an event whose listener slot is null, so events of no interest still need
// empty handlers.
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, std::int32_t) {}

void outputName(void* data, wl_output*, const char* name)
{
    static_cast<OutputState*>(data)->name = name ? name : "";
}

void outputDescription(void*, wl_output*, const char*) {}

const wl_output_listener outputListener{outputGeometry, outputMode, outputDone,
                                        outputScale,    outputName, outputDescription};

void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y)
{
    auto* state = static_cast<OutputState*>(data);
    state->logicalX = x;
    state->logicalY = y;
}

void xdgSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void xdgDone(void*, zxdg_output_v1*) {}

void xdgName(void* data, zxdg_output_v1*, const char* name)
{
    static_cast<OutputState*>(data)->xdgName = name ? name : "";
}

void xdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener xdgOutputListener{xdgPosition, xdgSize, xdgDone, xdgName,
                                                xdgDescription};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version)
{
    auto* state = static_cast<Registry*>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<OutputState>();
        // Version 4 adds the output's name; older compositors still give the mode.
        output->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4U)));
        if (output->output) {
            // The listener gets the raw address before the move below; moving the unique_ptr
            // leaves the object where it is.
            wl_output_add_listener(output->output, &outputListener, output.get());
            state->outputs.push_back(std::move(output));
        }
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        // Version 2 adds the name.
        state->xdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3U)));
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

// The mode as the output shows it: a quarter or three-quarter turn swaps its sides.
PixelSize shown(const OutputState& state)
{
    // The quarter and three-quarter turns, flipped or not, are the odd values of wl_output's
    // transform. With transform 1, a 1920x1080 mode comes out as 1080x1920; with 2, a half turn,
    // it stays 1920x1080.
    const bool turned = (state.transform & 1) != 0;
    const std::int64_t width = turned ? state.modeHeight : state.modeWidth;
    const std::int64_t height = turned ? state.modeWidth : state.modeHeight;
    return {width, height};
}

struct DisplayDeleter {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

} // namespace

std::vector<DisplayOutput> waylandOutputs()
{
    const std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
    if (!display) {
        return {};
    }
    Registry registry;
    registry.registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry.registry, &registryListener, &registry);
    // The first round trip lists the globals and binds the outputs, whose first events
    // (geometry, modes, name) the compositor sends at once; the second brings xdg-output's.
    bool ok = wl_display_roundtrip(display.get()) >= 0;
    // Done after the round trip rather than in global(), because the manager may be announced
    // after some of the outputs.
    if (ok && registry.xdgOutputs) {
        for (auto& output : registry.outputs) {
            output->xdgOutput =
                zxdg_output_manager_v1_get_xdg_output(registry.xdgOutputs, output->output);
            zxdg_output_v1_add_listener(output->xdgOutput, &xdgOutputListener, output.get());
        }
    }
    // Needed even without xdg-output: the binds are made while the first trip's events are
    // dispatched, so only this trip guarantees that the outputs' own events have arrived.
    ok = ok && wl_display_roundtrip(display.get()) >= 0;

    std::vector<DisplayOutput> outputs;
    // Runs after a failure too, since the proxies have to be destroyed either way.
    for (auto& state : registry.outputs) {
        if (ok) {
            DisplayOutput output;
            // The xdg-output name fills in where wl_output is older than version 4 and sends none.
            output.name = !state->name.empty() ? state->name : state->xdgName;
            // xdgPosition sets both coordinates together, so testing one is enough.
            if (state->logicalX) {
                output.x = state->logicalX;
                output.y = state->logicalY;
            } else if (state->hasGeometry) {
                output.x = state->geometryX;
                output.y = state->geometryY;
            }
            output.pixels = shown(*state);
            outputs.push_back(std::move(output));
        }
        if (state->xdgOutput) {
            zxdg_output_v1_destroy(state->xdgOutput);
        }
        // The release request exists only from version 3 on and tells the compositor that the
        // client is done with the output; below that, only the local proxy can be destroyed.
        if (wl_output_get_version(state->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(state->output);
        } else {
            wl_output_destroy(state->output);
        }
    }
    if (registry.xdgOutputs) {
        zxdg_output_manager_v1_destroy(registry.xdgOutputs);
    }
    wl_registry_destroy(registry.registry);
    return outputs;
}

} // namespace ondrevo
