/*
 * Fetches text from an X11 selection over a private xcb connection, without letting a silent owner
 * hold the thread for good. A request first makes sure of the connection, then opens a short-lived
 * exchange with a window of its own, asks the selection's owner for its list of targets and picks
 * the best text one. Reading goes on to convert to that target and collects the answer, whole or
 * in INCR parts. The waits for the owner run through one poll loop that watches the X socket and
 * the waker together. The connection and its atoms are kept between requests, while the window and
 * its property go with the exchange.
 */
#include "X11Selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vellumo::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Text targets, best first. TEXT lets the owner choose; its reply's type
// tells what came.
enum TAtomIndex {
  aClipboard,
  aTargets,
  aUtf8String,
  aTextPlainUtf8,
  aTextPlain,
  aText,
  aIncr,
  aProperty,
  aCount
};
// In the order of TAtomIndex, since Connect stores the atom of name i at index i. PRIMARY and
// STRING are missing because X11 predefines their atoms.
constexpr std::array<const char *, aCount> kAtomNames = {
    "CLIPBOARD", "TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT", "INCR",
    "VELLUMO_SELECTION"};

// A property is read in parts of this many 32-bit units: 4 MiB.
constexpr std::uint32_t kReadUnits = 1u << 20;

// xcb hands out replies and events as malloc'ed blocks that the caller must release with free, not
// delete.
template <class T>
struct TFree {
  void operator()(T *p) const { std::free(p); }
};
template <class T>
using TReply = std::unique_ptr<T, TFree<T>>;

}  // namespace

TWaker::TWaker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWaker::~TWaker() {
  if (m_fd >= 0) ::close(m_fd);
}

void TWaker::Wake() const {
  const std::uint64_t one = 1;
  // Nothing to do on failure: the counter is full, so a wake is pending anyway.
  [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

// One read takes the whole count and resets it to zero, so five wakes before a drain cost one turn
// of the loop. The descriptor does not block, so draining with no wake pending returns at once.
void TWaker::Drain() const {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
}

// Owns the xcb connection, so a Connect that gives up halfway still disconnects. The atoms are
// only good for the server that gave them and are therefore kept with it.
struct TSelectionReader::TConnection {
  xcb_connection_t *conn = nullptr;
  xcb_window_t root = XCB_NONE;
  std::array<xcb_atom_t, aCount> atoms{};
  ~TConnection() {
    if (conn != nullptr) xcb_disconnect(conn);
  }
};

// A null display is remembered in m_useEnv, because m_display cannot tell it from an empty name.
TSelectionReader::TSelectionReader(const char *display, const TWaker &waker)
    : m_display(display != nullptr ? display : ""), m_useEnv(display == nullptr), m_waker(waker) {}

// Defined here, where TConnection is complete, as the unique_ptr needs to delete it.
TSelectionReader::~TSelectionReader() = default;

// Reuses a connection that still works and replaces one that has failed, so a request after a
// server restart can succeed. m_c is set only once the root and all atoms are known; after a false
// return it is empty.
bool TSelectionReader::Connect() {
  if (m_c && xcb_connection_has_error(m_c->conn) == 0) return true;
  m_c.reset();
  auto c = std::make_unique<TConnection>();
  int screenNumber = 0;
  // xcb_connect never returns null: a failure shows only in the error state, and even a failed
  // connection has to be disconnected.
  c->conn = xcb_connect(m_useEnv ? nullptr : m_display.c_str(), &screenNumber);
  if (xcb_connection_has_error(c->conn) != 0) return false;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c->conn));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return false;
  c->root = screens.data->root;
  std::array<xcb_intern_atom_cookie_t, aCount> cookies{};
  // All requests go out before the first reply is awaited, so the names cost about one round trip
  // instead of one each.
  for (int i = 0; i < aCount; ++i)
    cookies[i] = xcb_intern_atom(c->conn, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (int i = 0; i < aCount; ++i) {
    const TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c->conn, cookies[i], nullptr));
    if (!reply) return false;
    c->atoms[i] = reply->atom;
  }
  m_c = std::move(c);
  return true;
}

namespace {

// One request's conversation with the owner: a window of its own, so that
// what an abandoned owner still sends goes nowhere (it gets BadWindow).
class TExchange {
 public:
  TExchange(xcb_connection_t *conn, xcb_window_t root, xcb_atom_t selection, xcb_atom_t property,
            const TWaker &waker, std::chrono::milliseconds bound, const TSelectionReader::TStop &stop)
      : m_conn(conn), m_selection(selection), m_property(property), m_waker(waker), m_bound(bound), m_stop(stop) {
    // The window is never mapped. It only receives the answer, and its event mask is what makes
    // the server report property changes, without which NextPart would never see a part arrive.
    m_window = xcb_generate_id(conn);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  }
  ~TExchange() {
    xcb_destroy_window(m_conn, m_window);
    // xcb only queues the request, and without the flush the window could linger on the server
    // until the next request.
    xcb_flush(m_conn);
  }
  TExchange(const TExchange &) = delete;
  TExchange &operator=(const TExchange &) = delete;

  bool HasOwner() {
    const TReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, m_selection), nullptr));
    return owner && owner->owner != XCB_NONE;
  }

  // Asks the owner for `target`; Done when it put the answer in the property.
  TOutcome Convert(xcb_atom_t target) {
    xcb_convert_selection(m_conn, m_window, m_selection, target, m_property, XCB_CURRENT_TIME);
    bool refused = false;
    const TOutcome got = Wait([&](xcb_generic_event_t *event) {
      // The top bit marks an event sent by another client, as an owner's answer is: 159 (0x9f)
      // masked with 0x7f gives 31, XCB_SELECTION_NOTIFY.
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
      // A late answer to an earlier exchange names that exchange's window and is passed over here.
      if (notify->requestor != m_window || notify->selection != m_selection) return false;
      refused = notify->property == XCB_NONE;
      return true;
    });
    if (got != TOutcome::Done) return got;
    return refused ? TOutcome::NoText : TOutcome::Done;
  }

  // Waits until the owner has put the next part of an INCR transfer.
  TOutcome NextPart() {
    return Wait([&](xcb_generic_event_t *event) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
      // The state matters: Take's own deletion also raises a notification for this property, and
      // taking that for a new part would read an empty property and end the text early.
      return notify->window == m_window && notify->atom == m_property && notify->state == XCB_PROPERTY_NEW_VALUE;
    });
  }

  // Reads the property and deletes it (the deletion is what asks an INCR
  // owner for its next part). False when the server could not be asked.
  bool Take(xcb_atom_t &type, std::uint8_t &format, std::string &bytes) {
    bytes.clear();
    type = XCB_NONE;
    format = 0;
    for (std::uint32_t offset = 0;;) {
      // Deleted with the read that reaches its end.
      const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          m_conn, xcb_get_property(m_conn, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, offset, kReadUnits),
          nullptr));
      if (!reply) return false;
      type = reply->type;
      format = reply->format;
      const int length = xcb_get_property_value_length(reply.get());
      bytes.append(static_cast<const char *>(xcb_get_property_value(reply.get())), static_cast<size_t>(length));
      if (reply->bytes_after == 0) return true;
      // The offset counts 32-bit units, the length bytes. A 10 MiB property comes as 4, 4 and 2
      // MiB, read at offsets 0, 1048576 and 2097152.
      offset += static_cast<std::uint32_t>(length) / 4;
    }
  }

 private:
  template <class Match>
  TOutcome Wait(Match match) {
    // Requests still in xcb's buffer must leave first, or the wait would be for an answer to a
    // question never sent.
    xcb_flush(m_conn);
    auto deadline = Clock::now() + m_bound;
    for (;;) {
      // Queued events are emptied before polling, since xcb may already have read them off the
      // socket while fetching a reply, and poll would then not report them. An answer already here
      // also wins over a cancel.
      while (xcb_generic_event_t *raw = xcb_poll_for_event(m_conn)) {
        const TReply<xcb_generic_event_t> event(raw);
        if (match(event.get())) return TOutcome::Done;
        // Any sign of life from the owner restarts the bound.
        deadline = Clock::now() + m_bound;
      }
      if (xcb_connection_has_error(m_conn) != 0) return TOutcome::NoServer;
      if (m_stop()) return TOutcome::Cancelled;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TOutcome::NoAnswer;
      std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(m_conn), POLLIN, 0}, pollfd{m_waker.Fd(), POLLIN, 0}};
      // Sleeps a second at most, so `stop` is asked again even without a wake: with 5000 ms left
      // it polls for 1000, with 300 left for 300.
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
      if (ready < 0 && errno != EINTR) return TOutcome::NoServer;
      if (fds[1].revents != 0) m_waker.Drain();
    }
  }

  xcb_connection_t *m_conn;
  xcb_window_t m_window = XCB_NONE;
  xcb_atom_t m_selection;
  xcb_atom_t m_property;
  const TWaker &m_waker;
  std::chrono::milliseconds m_bound;
  const TSelectionReader::TStop &m_stop;
};

// The best text target among those offered, or XCB_NONE.
xcb_atom_t BestTextTarget(const std::array<xcb_atom_t, aCount> &atoms, const std::string &targets) {
  // Rounds down to whole atoms: 10 bytes give two, and the last two bytes are ignored.
  std::vector<xcb_atom_t> offered(targets.size() / sizeof(xcb_atom_t));
  std::memcpy(offered.data(), targets.data(), offered.size() * sizeof(xcb_atom_t));
  const auto has = [&](xcb_atom_t atom) { return std::find(offered.begin(), offered.end(), atom) != offered.end(); };
  // The order here decides, not the owner's: an owner listing STRING before UTF8_STRING is still
  // asked for UTF8_STRING.
  for (const xcb_atom_t atom : {atoms[aUtf8String], atoms[aTextPlainUtf8], atoms[aTextPlain],
                                static_cast<xcb_atom_t>(XCB_ATOM_STRING), atoms[aText]})
    if (has(atom)) return atom;
  return XCB_NONE;
}

}  // namespace

TOutcome TSelectionReader::HasText(TSelection which, std::chrono::milliseconds bound, const TStop &stop,
                                   bool &offered) {
  offered = false;
  if (!Connect()) return TOutcome::NoServer;
  TConnection &c = *m_c;
  const xcb_atom_t selection = which == TSelection::Clipboard ? c.atoms[aClipboard] : static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY);
  TExchange exchange(c.conn, c.root, selection, c.atoms[aProperty], m_waker, bound, stop);
  // Having no owner is a full answer to this question, Done with `offered` false, whereas ReadText
  // reports it as NoText.
  if (!exchange.HasOwner()) return TOutcome::Done;
  const TOutcome asked = exchange.Convert(c.atoms[aTargets]);
  // An owner that refuses the list of targets offers nothing we can name.
  if (asked == TOutcome::NoText) return TOutcome::Done;
  if (asked != TOutcome::Done) return asked;
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 0;
  std::string targets;
  if (!exchange.Take(type, format, targets)) return TOutcome::NoServer;
  // Atoms come as 32-bit items; a reply in another format is not a list of targets.
  offered = format == 32 && BestTextTarget(c.atoms, targets) != XCB_NONE;
  return TOutcome::Done;
}

TOutcome TSelectionReader::ReadText(TSelection which, std::chrono::milliseconds bound, const TStop &stop,
                                    const TProgress &progress, std::string &bytes, TTextKind &kind) {
  bytes.clear();
  kind = TTextKind::Utf8;
  if (!Connect()) return TOutcome::NoServer;
  TConnection &c = *m_c;
  const xcb_atom_t selection = which == TSelection::Clipboard ? c.atoms[aClipboard] : static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY);
  TExchange exchange(c.conn, c.root, selection, c.atoms[aProperty], m_waker, bound, stop);
  if (!exchange.HasOwner()) return TOutcome::NoText;
  TOutcome asked = exchange.Convert(c.atoms[aTargets]);
  if (asked != TOutcome::Done) return asked;
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 0;
  std::string part;
  if (!exchange.Take(type, format, part)) return TOutcome::NoServer;
  const xcb_atom_t target = format == 32 ? BestTextTarget(c.atoms, part) : XCB_NONE;
  if (target == XCB_NONE) return TOutcome::NoText;

  asked = exchange.Convert(target);
  if (asked != TOutcome::Done) return asked;
  if (!exchange.Take(type, format, part)) return TOutcome::NoServer;
  // The type, not the target asked for, tells an INCR transfer. The Take above has already deleted
  // the announcement, so the owner is free to send the first part.
  if (type == c.atoms[aIncr]) {
    // The owner sends the text in parts, each once the last was taken; an
    // empty part ends it. Its first word is a lower bound on the size.
    std::uint64_t announced = 0;
    if (part.size() >= 4) {
      std::uint32_t size = 0;
      std::memcpy(&size, part.data(), 4);
      announced = size;
    }
    if (announced > 0) bytes.reserve(announced);
    progress(0, announced);
    for (;;) {
      const TOutcome next = exchange.NextPart();
      // `bytes` keeps the parts received so far when the transfer breaks off, so the outcome must
      // be checked before the text is used.
      if (next != TOutcome::Done) return next;
      if (!exchange.Take(type, format, part)) return TOutcome::NoServer;
      if (part.empty()) break;
      bytes += part;
      progress(bytes.size(), announced);
    }
  } else {
    bytes = std::move(part);
  }
  // Goes by the type of the last property taken, which for INCR is the empty closing part. A TEXT
  // request answered as STRING is thus labelled Latin-1.
  if (type == XCB_ATOM_STRING) kind = TTextKind::Latin1;
  return bytes.empty() ? TOutcome::NoText : TOutcome::Done;
}

}  // namespace vellumo::x11
