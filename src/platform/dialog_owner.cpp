/*
 * Watches an X display, on a connection and a thread of its own, for the top-level windows of one
 * child process, and gives each of them that has no WM_TRANSIENT_FOR the owner window as its
 * owner. watch() connects, finds the screen's root, makes a non-blocking eventfd and starts the
 * thread. run() learns the atoms, listens on the root, takes in windows that already exist, then
 * loops over events. consider() records candidate windows in watched_, and check() adds those
 * whose pid and machine match to children_. Other threads only set stop_ or forward_ and write to
 * the eventfd to wake the thread from poll.
 */
#include "platform/dialog_owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "util/log.h"

namespace quorlith::platform {
namespace {

// The same log target as the other dialog code, so their lines are filtered together.
constexpr const char* kTarget = "quorlith::platform::dialogs";

// Owns a reply that xcb allocated with malloc and frees it at scope end; a null reply (an error or
// a broken connection) is allowed and tested through operator bool, and copying is deleted so it
// is freed once.
template <typename T>
struct Freed {
    T* p;
    explicit Freed(T* reply) : p(reply) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The array starts zeroed and gethostname gets one byte less than its size, so the name stays
// terminated even if cut; an empty name on failure makes check() skip the machine test.
std::string host_name() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

// Xcb's connections are safe from any thread, but this one is used on the watching thread alone;
// the others only set flags and wake it.
class XcbDialogOwner final : public DialogOwner {
public:
    // Takes over the connection and the eventfd; the destructor closes both.
    XcbDialogOwner(xcb_connection_t* connection, xcb_window_t root, xcb_window_t owner, pid_t child, int wake)
        : c_(connection), root_(root), owner_(owner), child_(child), wake_(wake), host_(host_name()) {}

    // stop_ is set before the wake so the thread sees it at the top of its loop, and the join
    // comes before xcb_disconnect because the thread uses the connection until it returns.
    ~XcbDialogOwner() override {
        stop_ = true;
        poke();
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
        ::close(wake_);
    }

    // Called once, by watch(), after construction; the thread uses `this` until the destructor
    // joins it.
    void start() { thread_ = std::thread([this] { run(); }); }

    // Calls before the thread gets to them fold into one forward(), since forward_ is a flag and
    // not a count.
    void bring_forward() override {
        forward_ = true;
        poke();
    }

private:
    // Adds 1 to the eventfd counter, which makes it readable for the thread's poll; the write is
    // retried only on EINTR.
    void poke() {
        const std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // A round trip to the server; only_if_exists is 0, so the atom is made when missing, and
    // XCB_ATOM_NONE is the result when there is no reply.
    xcb_atom_t atom(std::string_view name) {
        Freed reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // The 32-bit values of a window's property; none when it is not set or the window is gone.
    std::optional<std::vector<std::uint32_t>> values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        // Reads at most 4096 32-bit values; a property of any other format gives none, and the
        // byte length is divided by 4 to count the values.
        Freed reply(xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 4096), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.p));
        return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.p) / 4);
    }

    // Reads at most 1024 32-bit units, 4096 bytes, of any type but only 8-bit format; trailing
    // NULs are cut so a value stored as "name\0" equals the host name.
    std::optional<std::string> text(xcb_window_t window, xcb_atom_t property) {
        Freed reply(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_ANY, 0, 1024), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
        std::string value(static_cast<const char*>(xcb_get_property_value(reply.p)),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply.p)));
        while (!value.empty() && value.back() == '\0') value.pop_back();
        return value;
    }

    // Event masks are kept per client, so this replaces what this connection asked of the window
    // before.
    void listen(xcb_window_t window, std::uint32_t mask) {
        xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
    }

    void run() {
        try {
            net_wm_pid_ = atom("_NET_WM_PID");
            client_list_ = atom("_NET_CLIENT_LIST");
            active_window_ = atom("_NET_ACTIVE_WINDOW");
            supporting_wm_ = atom("_NET_SUPPORTING_WM_CHECK");
            // SubstructureNotify on the root brings CreateNotify and DestroyNotify for its
            // children; PropertyChange brings the changes of _NET_CLIENT_LIST.
            listen(root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
            // The child may have shown its windows before we listened: the top-level windows, and
            // those a window manager has put into frames of its own.
            {
                Freed tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
                if (tree) {
                    const xcb_window_t* children = xcb_query_tree_children(tree.p);
                    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) consider(children[i], false);
                }
            }
            // A reparenting window manager puts client windows inside its frames, out of the
            // root's children; _NET_CLIENT_LIST still names them.
            managed_windows();
            while (!stop_) {
                // Does not block: only events already read or readable are handled.
                while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                    handle(event);
                    std::free(event);
                }
                if (xcb_connection_has_error(c_)) {
                    QLOG_DEBUG(kTarget, "The connection that watches a dialog's windows broke");
                    return;
                }
                // The flag is cleared before forward(), so a request that arrives during it leads
                // to one more; continue skips the poll because events read into xcb's queue
                // meanwhile would not make the descriptor readable.
                if (forward_.exchange(false)) {
                    forward();
                    continue; // what came meanwhile is queued
                }
                // Requests still buffered reach the server before the thread sleeps.
                xcb_flush(c_);
                std::array<pollfd, 2> fds{{{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_, POLLIN, 0}}};
                // No timeout: only an event, a wake or a signal ends the wait; a poll error other
                // than EINTR ends the thread.
                if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
                // Reading resets the counter, so poll does not return at once again; the
                // descriptor is non-blocking, so the read cannot hang.
                if (fds[1].revents & POLLIN) {
                    std::uint64_t count = 0;
                    (void)::read(wake_, &count, sizeof count);
                }
            }
        } catch (const std::exception& e) {
            // Such as a failed allocation in the window set or list; the owner object stays and
            // bring_forward() only sets its flag from then on.
            QLOG_WARN(kTarget, "Stopped watching a dialog's windows: {}", e.what());
        }
    }

    void handle(const xcb_generic_event_t* event) {
        // The mask drops the bit the server sets on events sent with SendEvent.
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            // known_not_override is true here because the event carries the flag, which saves
            // consider() a round trip.
            if (created->parent == root_ && !created->override_redirect) consider(created->window, true);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (changed->window == root_) {
                // Of the root's properties only the client list matters; each change reads it
                // whole, and windows already watched are skipped.
                if (changed->atom == client_list_) managed_windows();
            } else if (changed->atom == net_wm_pid_ || changed->atom == XCB_ATOM_WM_TRANSIENT_FOR ||
                       changed->atom == XCB_ATOM_WM_CLIENT_MACHINE) {
                // Any of these can turn a window into one of the child's or give it an owner;
                // check() ignores windows not in watched_.
                check(changed->window);
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
            // Erasing lets a window id the server hands out again later be considered anew.
            watched_.erase(gone);
            std::erase(children_, gone);
            break;
        }
        default: break; // errors too: windows of other clients come and go
        }
    }

    void managed_windows() {
        if (const auto list = values(root_, client_list_, XCB_ATOM_WINDOW))
            for (const std::uint32_t window : *list) consider(window, false);
    }

    // A top-level window whose owning process is to be learnt, now or once it says.
    void consider(xcb_window_t window, bool known_not_override) {
        // The owner itself is never adopted, and insert fails for a window already watched, so
        // each window is considered once until destroyed.
        if (window == owner_ || !watched_.insert(window).second) return;
        if (!known_not_override) {
            Freed attributes(
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
            // No attributes means the window is already gone.
            if (!attributes || attributes->override_redirect) return; // menus, tooltips, frames' peers
        }
        // Listening before reading: a change in between is not missed.
        listen(window, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        // The first look; later ones come through PropertyNotify.
        check(window);
    }

    void check(xcb_window_t window) {
        if (!watched_.contains(window)) return;
        const auto pid = values(window, net_wm_pid_, XCB_ATOM_CARDINAL);
        // Only the first _NET_WM_PID value is compared with child_.
        if (!pid || pid->empty() || static_cast<pid_t>((*pid)[0]) != child_) return;
        // A process number says nothing about a client on another machine.
        if (const auto machine = text(window, XCB_ATOM_WM_CLIENT_MACHINE); machine && !host_.empty() && *machine != host_)
            return;
        // Added even when it has an owner of its own, so forward() can still pick it.
        if (std::find(children_.begin(), children_.end(), window) == children_.end()) children_.push_back(window);
        const auto owner = values(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        if (owner && !owner->empty()) return; // its own, such as a picker's question to its picker
        // Writing the property makes a PropertyNotify for WM_TRANSIENT_FOR on this window; check()
        // then runs again, finds an owner and stops there.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &owner_);
        xcb_flush(c_);
        QLOG_DEBUG(kTarget, "The dialog's window 0x{:x} now belongs to the window 0x{:x}", window, owner_);
    }

    // The server's time now: the stamp of a change to a property of a window of our own.
    xcb_timestamp_t server_time() {
        // Made once: a 1x1 input-only window at -1,-1 whose property changes this connection
        // hears.
        if (stamp_window_ == XCB_WINDOW_NONE) {
            stamp_window_ = xcb_generate_id(c_);
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_create_window(c_, 0, stamp_window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
            stamp_atom_ = atom("_QUORLITH_TIME");
        }
        // Appending zero bytes changes nothing, yet the server still sends a PropertyNotify
        // carrying its time.
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, stamp_window_, stamp_atom_, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c_);
        // Blocks until that notification; events that come first go through handle() so none are
        // lost.
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && changed->window == stamp_window_) {
                const xcb_timestamp_t time = changed->time;
                std::free(event);
                return time;
            }
            handle(event);
            std::free(event);
        }
        // Reached only when the wait returns null, as on a broken connection.
        return XCB_CURRENT_TIME;
    }

    // A running window manager sets _NET_SUPPORTING_WM_CHECK on the root to a window whose own
    // same property names itself.
    bool window_manager_runs() {
        const auto check_window = values(root_, supporting_wm_, XCB_ATOM_WINDOW);
        if (!check_window || check_window->empty()) return false;
        // A window manager that has gone leaves the root's property pointing at nothing.
        const auto itself = values((*check_window)[0], supporting_wm_, XCB_ATOM_WINDOW);
        return itself && !itself->empty() && (*itself)[0] == (*check_window)[0];
    }

    void forward() {
        xcb_window_t newest = XCB_WINDOW_NONE;
        // From the newest end, the first window that is viewable: mapped, with every ancestor
        // mapped.
        for (auto it = children_.rbegin(); it != children_.rend() && newest == XCB_WINDOW_NONE; ++it) {
            Freed attributes(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, *it), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) newest = *it;
        }
        // No shown window: nothing is raised.
        if (newest == XCB_WINDOW_NONE) return;
        // The server ignores SetInputFocus with a time earlier than the last focus change; a stamp
        // taken just now is not.
        const xcb_timestamp_t time = server_time();
        if (window_manager_runs()) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = newest;
            message.type = active_window_;
            message.data.data32[0] = 1; // asked by an application, for its user's click
            message.data.data32[1] = time;
            // The requesting window, the one the user clicked.
            message.data.data32[2] = owner_;
            // Sent to the root with these masks, where the window manager receives it.
            xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        } else {
            // Without a window manager the window is stacked on top and focused directly, with
            // focus reverting to its parent.
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c_, newest, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, newest, time);
        }
        xcb_flush(c_);
        QLOG_DEBUG(kTarget, "The dialog's window 0x{:x} brought forward", newest);
    }

    // Owned; disconnected by the destructor.
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_window_t owner_;
    pid_t child_;
    // The eventfd that wakes the thread; owned and closed by the destructor.
    int wake_;
    std::string host_;
    std::thread thread_;
    // Written by other threads, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<bool> forward_{false};
    // The rest belongs to the watching thread.
    xcb_atom_t net_wm_pid_ = XCB_ATOM_NONE;
    xcb_atom_t client_list_ = XCB_ATOM_NONE;
    xcb_atom_t active_window_ = XCB_ATOM_NONE;
    xcb_atom_t supporting_wm_ = XCB_ATOM_NONE;
    xcb_atom_t stamp_atom_ = XCB_ATOM_NONE;
    xcb_window_t stamp_window_ = XCB_WINDOW_NONE;
    // Every window considered so far, kept until its DestroyNotify.
    std::set<xcb_window_t> watched_;
    std::vector<xcb_window_t> children_; // the child's windows, oldest first
};

} // namespace

// An empty display name passes null to xcb_connect, which then uses DISPLAY.
std::unique_ptr<DialogOwner> DialogOwner::watch(const std::string& display, std::uint32_t owner, pid_t child) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        QLOG_DEBUG(kTarget, "The dialog's windows are not watched: the display {} cannot be opened", display);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen xcb_connect chose; a number past the last screen leaves none.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // Non-blocking so neither poke() nor the thread's read can block.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here the watcher owns the connection and the eventfd, so the early return below frees
    // both through its destructor, which skips the join of a thread never started.
    auto watcher = std::make_unique<XcbDialogOwner>(connection, screens.data->root, owner, child, wake);
    try {
        watcher->start();
    } catch (const std::system_error& e) {
        QLOG_DEBUG(kTarget, "The dialog's windows are not watched: no thread: {}", e.what());
        return nullptr;
    }
    return watcher;
}

} // namespace quorlith::platform
