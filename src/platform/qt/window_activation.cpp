#include "platform/qt/window_activation.h"

#include "platform/linux/startup_id.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace ondrevo {

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    const std::unique_ptr<xcb_get_geometry_reply_t, FreeReply> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The window manager's activation request, as a pager or launcher-aware application sends
// it (source 1: an application), stamped with the launch's time.
void requestActiveWindow(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                         std::uint32_t time)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;
    event.data.data32[1] = time;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// Startup notification travels as client messages to the root window, 20 bytes each: the
// first of type _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, up to the NUL.
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                        const std::string& message)
{
    const xcb_atom_t begin = internAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(connection, "_NET_STARTUP_INFO");
    for (std::size_t at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.data() + at,
                    std::min<std::size_t>(20, message.size() - at));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

// True when the window manager was asked with the launch's time.
bool activateOnX11(QWidget& window, const std::string& startupId, bool endStartup)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return false;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = rootOf(connection, id);
    if (root == XCB_WINDOW_NONE) {
        return false;
    }
    const auto time = startup_id::launchTime(startupId);
    if (time) {
        requestActiveWindow(connection, root, id, *time);
    }
    if (endStartup) {
        sendStartupMessage(connection, root, id, startup_id::removeMessage(startupId));
    }
    xcb_flush(connection);
    return time.has_value();
}

} // namespace

void activateWindow(QWidget& window, const std::string& activationToken, bool endStartup)
{
    window.raise();
    if (activationToken.empty()) {
        window.activateWindow();
        return;
    }
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(activationToken));
        window.activateWindow();
        // Gone already if the plugin used it; a compositor without xdg-activation leaves it,
        // and no later activation, nor any program started from here, may find it.
        qunsetenv("XDG_ACTIVATION_TOKEN");
        return;
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb") &&
        activateOnX11(window, activationToken, endStartup)) {
        return;
    }
    window.activateWindow();
}

} // namespace ondrevo
