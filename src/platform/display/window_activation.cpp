#include "platform/display/window_activation.h"

#include "platform/display/startup_id.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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

// The one 32-bit value of a window's property, if it has one of that type.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type)
{
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr));
    if (!reply || reply->type != type || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// The time of the user's last input in the window, which Qt keeps in _NET_WM_USER_TIME, on
// the window itself or on the one named by _NET_WM_USER_TIME_WINDOW. None when Qt has set
// none, or 0, which asks for no focus at all.
std::optional<std::uint32_t> userTime(xcb_connection_t* connection, xcb_window_t window)
{
    const auto holder = cardinalProperty(
        connection, window, internAtom(connection, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW);
    const auto time =
        cardinalProperty(connection, holder ? xcb_window_t{*holder} : window,
                         internAtom(connection, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL);
    if (!time || *time == 0) {
        return std::nullopt;
    }
    return time;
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

// Asks the window manager for the focus with the launch's time, or without a startup id that
// gives one, with the time of the user's last input in the window: never with the time of
// whatever X event came last, as Qt's own activation does. That event may be the window
// manager's notice that the window lost the focus, or a change of the root window's
// properties, in the same millisecond as the user's input elsewhere or after it; a window
// manager that refuses only requests older than that input would then let a launch without a
// startup id take the focus from the user. False, and nothing asked, for a window not yet
// mapped (just shown, or back from minimised) that the launch gives no time for: Qt
// activates it as it maps, with the time it stamps a new window with.
bool activateOnX11(QWidget& window, const std::string& startupId, bool endStartup)
{
    const QWindow* handle = window.windowHandle();
    const bool mapped = handle && handle->isExposed();
    if (startupId.empty() && !mapped) {
        return false;
    }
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
    auto time = startup_id::launchTime(startupId);
    if (!time && mapped) {
        time = userTime(connection, id);
    }
    if (time) {
        requestActiveWindow(connection, root, id, *time);
    }
    if (endStartup && !startupId.empty()) {
        sendStartupMessage(connection, root, id, startup_id::removeMessage(startupId));
    }
    xcb_flush(connection);
    return time || mapped;
}

} // namespace

void activateWindow(QWidget& window, const std::string& activationToken, bool endStartup)
{
    window.raise();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!activateOnX11(window, activationToken, endStartup)) {
            window.activateWindow();
        }
        return;
    }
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
    window.activateWindow();
}

} // namespace ondrevo
