// A small X11 client for the end-to-end tests, on xcb:
//   x11_probe own [clipboard|primary]  takes the selection and never answers
//                                      a request for it; prints "owned" once
//                                      it owns it, then waits to be killed
//   x11_probe ping WINDOW MS           pings WINDOW (_NET_WM_PING) every 10 ms
//                                      for MS milliseconds; prints the longest
//                                      wait for an answer in milliseconds (a
//                                      ping never answered counts until the end)
//   x11_probe close WINDOW             asks WINDOW to close (WM_DELETE_WINDOW),
//                                      as a window manager's close box does
//   x11_probe colours WINDOW X Y W H   prints how many colours the rectangle
//                                      of WINDOW shows (1: plain background)
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : XCB_NONE;
}

int Usage() {
  std::fprintf(stderr, "usage: x11_probe own [clipboard|primary] | ping WINDOW MS | close WINDOW | "
                       "colours WINDOW X Y W H\n");
  return 2;
}

int Own(xcb_connection_t *c, xcb_screen_t *screen, const char *which) {
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  // A real time stamp, as owners must give: a zero-length property change.
  const xcb_atom_t stampAtom = Atom(c, "X11_PROBE_STAMP");
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, stampAtom, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(c);
  xcb_timestamp_t stamp = XCB_CURRENT_TIME;
  while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
    const bool got = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    if (got) stamp = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
    std::free(event);
    if (got) break;
  }
  const xcb_atom_t selection = std::strcmp(which, "primary") == 0 ? static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY) : Atom(c, "CLIPBOARD");
  xcb_set_selection_owner(c, window, selection, stamp);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
  if (!owner || owner->owner != window) {
    std::fprintf(stderr, "x11_probe: could not own the selection\n");
    return 1;
  }
  std::printf("owned\n");
  std::fflush(stdout);
  // Requests are read and dropped: the requestor waits in vain.
  while (xcb_generic_event_t *event = xcb_wait_for_event(c)) std::free(event);
  return 0;
}

int Ping(xcb_connection_t *c, xcb_screen_t *screen, xcb_window_t window, long ms) {
  // The answer goes to the root window, as for a window manager: Qt sends
  // it to those who watch the root's structure (there is no window manager
  // to take it by substructure redirection).
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
  const xcb_atom_t ping = Atom(c, "_NET_WM_PING");
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  uint32_t next = 1;
  uint32_t waitingFor = 0;
  Clock::time_point sent{};
  Clock::duration longest{};
  auto nextPing = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (waitingFor != 0) longest = std::max(longest, now - sent);
    if (now >= end) break;
    if (waitingFor == 0 && now >= nextPing) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = protocols;
      message.data.data32[0] = ping;
      message.data.data32[1] = next;  // stands for the time stamp
      message.data.data32[2] = window;
      xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
      xcb_flush(c);
      waitingFor = next++;
      sent = now;
      nextPing = now + std::chrono::milliseconds(10);
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, 2);
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto *answer = reinterpret_cast<xcb_client_message_event_t *>(event);
        if (answer->data.data32[0] == ping && answer->data.data32[1] == waitingFor) {
          longest = std::max(longest, Clock::now() - sent);
          waitingFor = 0;
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c) != 0) return 1;
  }
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  return 0;
}

int Close(xcb_connection_t *c, xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = Atom(c, "WM_PROTOCOLS");
  message.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
  xcb_flush(c);
  return 0;
}

int Colours(xcb_connection_t *c, xcb_window_t window, int x, int y, int w, int h) {
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
                                        static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                        ~0u),
                          nullptr),
      &std::free);
  if (!image) return 1;
  const uint8_t *data = xcb_get_image_data(image.get());
  const int length = xcb_get_image_data_length(image.get());
  std::set<uint32_t> seen;
  for (int i = 0; i + 3 < length; i += 4) {
    uint32_t pixel = 0;
    std::memcpy(&pixel, data + i, 4);
    seen.insert(pixel & 0xFFFFFFu);
  }
  std::printf("%zu\n", seen.size());
  return 0;
}

int Run(xcb_connection_t *c, xcb_screen_t *screen, int argc, char **argv) {
  const std::string mode = argv[1];
  if (mode == "own") return Own(c, screen, argc > 2 ? argv[2] : "clipboard");
  if (argc < 3) return Usage();
  const auto window = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0));
  if (mode == "ping" && argc == 4) return Ping(c, screen, window, std::strtol(argv[3], nullptr, 10));
  if (mode == "close") return Close(c, window);
  if (mode == "colours" && argc == 7)
    return Colours(c, window, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  return Usage();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  int screenNumber = 0;
  xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "x11_probe: cannot connect to the X server\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const int status = Run(c, screens.data, argc, argv);
  xcb_disconnect(c);
  return status;
}
