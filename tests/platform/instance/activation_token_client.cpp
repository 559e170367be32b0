// A plain Wayland window that stands for another application in the activation tests: it
// maps a small toplevel, and on each line "token" (or "token-serial") read from its input
// asks the compositor, through xdg-activation-v1, for an activation token for its surface
// (with the serial of its last keyboard focus, for "token-serial") and prints the token.
// It prints "mapped" once its first frame is committed and "focused" when its surface gets
// the keyboard, and ends when its input closes.

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

constexpr int width = 200;
constexpr int height = 100;

// The state shared by all listeners, which receive its address as their data pointer. It lives in
// main and so outlasts every callback.
struct Client {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    xdg_wm_base* shell = nullptr;
    xdg_activation_v1* activation = nullptr;
    wl_surface* surface = nullptr;
    bool mapped = false;
    // Serial of the latest keyboard enter event, zero until the surface has had the focus once.
    std::uint32_t focusSerial = 0;
    bool waitingForToken = false;
};

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Output to a pipe is buffered in blocks, so without the flush the reader would wait for a
    // line that is still held here.
    std::fflush(stdout);
}

// Creates the window's only frame in shared memory: 200 pixels of 4 bytes make a stride of 800,
// and 100 rows make 80000 bytes.
wl_buffer* greyBuffer(wl_shm* shm)
{
    const int stride = width * 4;
    const int size = stride * height;
    const int fd = memfd_create("activation-token-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        return nullptr;
    }
    void* pixels =
        mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
        // The same value in each byte gives equal red, green and blue, hence grey. The format
        // ignores the fourth byte.
        std::memset(pixels, 0x80, static_cast<std::size_t>(size));
        // Removes only this process's view; the pixels stay in the memory file that the compositor
        // maps.
        munmap(pixels, static_cast<std::size_t>(size));
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland has duplicated the descriptor for
    // sending, so both can go now.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

void shellPing(void*, xdg_wm_base* shell, std::uint32_t serial)
{
    // A client that leaves pings unanswered may be treated as hung.
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener shellListener{shellPing};

void surfaceConfigure(void* data, xdg_surface* xdgSurface, std::uint32_t serial)
{
    auto* client = static_cast<Client*>(data);
    // The configure event has to be acknowledged before the first buffer is committed; xdg-shell
    // treats the reverse order as a protocol error.
    xdg_surface_ack_configure(xdgSurface, serial);
    // Later configure events are only acknowledged: the frame has a fixed size and is drawn once.
    if (!client->mapped) {
        wl_surface_attach(client->surface, greyBuffer(client->shm), 0, 0);
        wl_surface_commit(client->surface);
        client->mapped = true;
        say("mapped");
    }
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

// The empty handlers here and below are needed, because libwayland aborts when an event arrives
// for a null listener entry.
void toplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
// A close request is ignored; the window lasts until the input ends.
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds,
                                             toplevelCapabilities};

void keymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t)
{
    // The descriptor of the keymap belongs to the receiver and would leak if it were not closed,
    // even though the map is not used.
    close(fd);
}
void enter(void* data, wl_keyboard*, std::uint32_t serial, wl_surface*, wl_array*)
{
    static_cast<Client*>(data)->focusSerial = serial;
    say("focused");
}
// The serial is kept when the focus goes, so "token-serial" can still present it after another
// window has taken over.
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t)
{}
void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeat};

void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities)
{
    auto* client = static_cast<Client*>(data);
    // Capabilities can be announced repeatedly, so the keyboard is created only the first time.
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !client->keyboard) {
        client->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(client->keyboard, &keyboardListener, client);
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{seatCapabilities, seatName};

// Runs for each global the compositor announces and binds the ones needed, at fixed versions. The
// names are compared as strings because a registry announces interfaces in that form.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t)
{
    auto* client = static_cast<Client*>(data);
    const std::string kind = interface;
    if (kind == wl_compositor_interface.name) {
        client->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (kind == wl_shm_interface.name) {
        client->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (kind == wl_seat_interface.name && !client->seat) {
        // Only the first seat is bound, so the focus serial and the seat sent with it belong
        // together.
        client->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(client->seat, &seatListener, client);
    } else if (kind == xdg_wm_base_interface.name) {
        client->shell =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(client->shell, &shellListener, nullptr);
    } else if (kind == xdg_activation_v1_interface.name) {
        client->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

void tokenDone(void* data, xdg_activation_token_v1* token, const char* value)
{
    static_cast<Client*>(data)->waitingForToken = false;
    // The string belongs to the event, so it is printed inside the handler. Each token object
    // answers once and is destroyed afterwards.
    say(value);
    xdg_activation_token_v1_destroy(token);
}
const xdg_activation_token_v1_listener tokenListener{tokenDone};

// Only queues the request: main's next flush sends it, and tokenDone prints the answer.
void requestToken(Client& client, bool withSerial)
{
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(client.activation);
    xdg_activation_token_v1_add_listener(token, &tokenListener, &client);
    xdg_activation_token_v1_set_surface(token, client.surface);
    // Before any focus this sends serial zero. Without a seat the serial is left out altogether,
    // just as for "token".
    if (withSerial && client.seat) {
        xdg_activation_token_v1_set_serial(token, client.focusSerial, client.seat);
    }
    // Surface and serial must be set by now, as the commit completes the request.
    xdg_activation_token_v1_commit(token);
    client.waitingForToken = true;
}

// Why the connection to the compositor ended, for the test's output: the test only sees that
// no answer came.
int lost(wl_display* display, const char* what)
{
    const int error = wl_display_get_error(display);
    std::fprintf(stderr, "token client: %s: %s\n", what, std::strerror(error));
    // Only a protocol error has further details: the interface, object id and code that the
    // compositor objected to. Other errors are fully told by the text above.
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        std::fprintf(stderr, "token client: protocol error %u on %s@%u\n", code,
                     interface != nullptr ? interface->name : "?", id);
    }
    return 1;
}

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    Client client;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &client);
    // Waits until the compositor has handled the registry request, by which time all current
    // globals have been announced and the pointers can be checked.
    wl_display_roundtrip(display);
    // The seat is not required, since a plain "token" works without one.
    if (!client.compositor || !client.shm || !client.shell || !client.activation) {
        std::fprintf(stderr, "the compositor lacks a needed global\n");
        return 1;
    }

    client.surface = wl_compositor_create_surface(client.compositor);
    xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(client.shell, client.surface);
    xdg_surface_add_listener(xdgSurface, &surfaceListener, &client);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, &client);
    xdg_toplevel_set_title(toplevel, "Other");
    xdg_toplevel_set_app_id(toplevel, "other");
    // This commit has no buffer on purpose: it asks for the first configure event, whose handler
    // then attaches the frame.
    wl_surface_commit(client.surface);

    // Input not yet ended by a newline. A read may stop inside a word, so "tok" waits here until
    // "en" and the newline arrive.
    std::string pending;
    while (true) {
        // Sends what the handlers and requestToken have queued. Without it poll could wait forever
        // for the answer to a request that never left.
        wl_display_flush(display);
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            std::perror("token client: poll");
            return 1;
        }
        // Readable data goes first even if the connection is also closing, so that a final error
        // event is read and can be reported by lost.
        if (fds[0].revents & POLLIN) {
            if (wl_display_dispatch(display) < 0) {
                return lost(display, "dispatch failed");
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP)) {
            return lost(display, "the compositor hung up");
        }
        // A closed pipe may signal only a hang-up, without readable data. The read then returns
        // zero, which is the normal way to end.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char chunk[256];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                return 0;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            std::size_t end;
            // One read can bring several lines, and each gets its own request. Unknown lines are
            // dropped.
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line == "token" || line == "token-serial") {
                    requestToken(client, line == "token-serial");
                }
            }
        }
    }
}
