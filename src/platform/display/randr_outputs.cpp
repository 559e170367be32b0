/*
 * Asks an X server over xcb for its monitors and their sizes, one request and blocking reply at a
 * time. randrOutputs checks the connection and the RandR version, then walks the roots of the
 * server's screens and has either addMonitors or addOutputs append to one shared vector. A reply
 * that does not come leaves out only what depended on it, so a caller may get a shorter list but
 * no error.
 */
#include "platform/display/randr_outputs.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace ondrevo {

namespace {

// xcb hands every reply over as memory of malloc's, to be freed by the caller.
struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using Owned = std::unique_ptr<Reply, Free>;

// The name in the reply has no NUL at its end, so the string takes its length from the reply.
// Without a reply the name is empty, and outputPixelsFor can then match that monitor only as the
// sole output.
std::string atomName(xcb_connection_t* connection, xcb_atom_t atom)
{
    const Owned<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) {
        return {};
    }
    return {xcb_get_atom_name_name(reply.get()),
            static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

void addMonitors(xcb_connection_t* connection, xcb_window_t root,
                 std::vector<DisplayOutput>& outputs)
{
    // The 1 asks for active monitors only.
    const Owned<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply) {
        return;
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        // it.data points into the reply, which must therefore outlive the loop; atomName costs one
        // more round trip per monitor.
        outputs.push_back({atomName(connection, it.data->name), std::nullopt, std::nullopt,
                           PixelSize{it.data->width, it.data->height}});
    }
}

void addOutputs(xcb_connection_t* connection, xcb_window_t root,
                std::vector<DisplayOutput>& outputs)
{
    const Owned<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) {
        return;
    }
    // The ids lie inside the memory that resources owns, so it must stay alive until the loop
    // ends.
    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        const Owned<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, ids[i], resources->config_timestamp),
            nullptr));
        // An output without a CRTC shows nothing and has no current size to report.
        if (!info || info->crtc == XCB_NONE) {
            continue;
        }
        // The CRTC's size is the mode as shown, a rotation already applied.
        const Owned<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
            connection,
            xcb_randr_get_crtc_info(connection, info->crtc, resources->config_timestamp), nullptr));
        if (!crtc) {
            continue;
        }
        const std::string name(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
            static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        outputs.push_back({name, std::nullopt, std::nullopt, PixelSize{crtc->width, crtc->height}});
    }
}

} // namespace

std::vector<DisplayOutput> randrOutputs(xcb_connection_t* connection)
{
    std::vector<DisplayOutput> outputs;
    if (!connection || xcb_connection_has_error(connection)) {
        return outputs;
    }
    // Tells the server that this client speaks RandR up to 1.5, and learns what the server offers:
    // an answer of 1.4 leads to addOutputs, 1.5 or 2.0 to addMonitors.
    const Owned<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version) {
        return outputs;
    }
    // Monitors are what the toolkit names its screens after, where the server has them.
    const bool monitors =
        version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5);
    // One X server can have several screens, each with its own root window; their monitors all end
    // up in the same list.
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem > 0;
         xcb_screen_next(&roots)) {
        if (monitors) {
            addMonitors(connection, roots.data->root, outputs);
        } else {
            addOutputs(connection, roots.data->root, outputs);
        }
    }
    return outputs;
}

} // namespace ondrevo
