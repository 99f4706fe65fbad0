// The end-to-end tests' hands on the X display, where no window manager
// runs: list a process's top-level windows, ask one to close as a title
// bar's close button would, type into one, and photograph the screen.
//   norvo-e2e-x list PID       one JSON line per window: id, title, type, mapped,
//                              icon (the first image's [width, height], or null),
//                              x, y, width, height, pid
//   norvo-e2e-x list all       the same for every shown window, whoever owns
//                              it (pid 0 when it names no owner)
//   norvo-e2e-x close ID       sends WM_DELETE_WINDOW
//   norvo-e2e-x shot FILE.png  the whole screen
//   norvo-e2e-x keys ID KEYS…  focuses the window and types each KEYS: its
//                              characters, or one key as <Return> or <ctrl+a>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <chrono>
#include <thread>

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// One property's items, or nothing.
template <class T>
bool property(Display* d, Window w, const char* name, Atom type, T& out) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &n,
                         &after, &data) != Success ||
      data == nullptr || n == 0) {
    if (data != nullptr) XFree(data);
    return false;
  }
  out = T(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return true;
}

std::string text_property(Display* d, Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format,
                         &n, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Windows come and go while they are looked at; one that went is skipped,
// not a reason to stop.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// pid 0: every window shown, titled or not (another program's dialog may
// have no title), whoever owns it.
int list(Display* d, long pid) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 1;
  for (unsigned int i = 0; i < n; ++i) {
    const Window w = children[i];
    unsigned long owner = 0;
    const bool owned = property(d, w, "_NET_WM_PID", XA_CARDINAL, owner);
    if (pid != 0 && (!owned || long(owner) != pid)) continue;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.override_redirect) continue;
    if (pid == 0 && attrs.map_state != IsViewable) continue;
    std::string title = text_property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
    if (title.empty()) title = text_property(d, w, "WM_NAME", XA_STRING);
    if (title.empty() && pid != 0) continue;  // the toolkit's own helper windows
    Atom type_atom = 0;
    std::string type = "normal";
    if (property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, type_atom) && type_atom != 0) {
      char* name = XGetAtomName(d, type_atom);
      type = name;
      XFree(name);
      const std::string prefix = "_NET_WM_WINDOW_TYPE_";
      if (type.starts_with(prefix)) type = type.substr(prefix.size());
      for (auto& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string icon = "null";
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                           &actual, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 2) {
      const auto* size = reinterpret_cast<unsigned long*>(data);
      icon = "[" + std::to_string(size[0]) + "," + std::to_string(size[1]) + "]";
    }
    if (data != nullptr) XFree(data);
    std::printf(
        "{\"id\":%lu,\"title\":%s,\"type\":%s,\"mapped\":%s,\"icon\":%s,\"x\":%d,\"y\":%d,"
        "\"width\":%d,\"height\":%d,\"pid\":%lu}\n",
        w, json_string(title).c_str(), json_string(type).c_str(),
        attrs.map_state == IsViewable ? "true" : "false", icon.c_str(), attrs.x, attrs.y, attrs.width,
        attrs.height, owned ? owner : 0ul);
  }
  if (children != nullptr) XFree(children);
  return 0;
}

int close_window(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

int shot(const char* file) {
  if (!gdk_init_check(nullptr, nullptr)) return 1;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                gdk_window_get_height(root));
  GError* err = nullptr;
  const bool ok = image != nullptr && gdk_pixbuf_save(image, file, "png", &err, nullptr);
  if (!ok) std::fprintf(stderr, "%s: %s\n", file, err != nullptr ? err->message : "no image");
  if (image != nullptr) g_object_unref(image);
  return ok ? 0 : 1;
}

// One key through the server's test input, as a keyboard would send it; the
// toolkit ignores events other clients send. Shift where the layout needs it.
bool press(Display* d, KeySym sym, bool ctrl) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  const bool shift = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode ctrl_code = XKeysymToKeycode(d, XK_Control_L);
  if (ctrl) XTestFakeKeyEvent(d, ctrl_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  if (ctrl) XTestFakeKeyEvent(d, ctrl_code, False, CurrentTime);
  XSync(d, False);
  // A toolkit that opens a field on the first key must have it before the next.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  return true;
}

int keys(Display* d, Window w, int count, char** items) {
  int ignored;
  if (!XTestQueryExtension(d, &ignored, &ignored, &ignored, &ignored)) {
    std::fprintf(stderr, "no XTEST on this display\n");
    return 1;
  }
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < count; ++i) {
    const std::string item = items[i];
    if (item.size() > 2 && item.front() == '<' && item.back() == '>') {
      std::string name = item.substr(1, item.size() - 2);
      const bool ctrl = name.starts_with("ctrl+");
      if (ctrl) name = name.substr(5);
      const KeySym sym = XStringToKeysym(name.c_str());
      if (sym == NoSymbol || !press(d, sym, ctrl)) {
        std::fprintf(stderr, "no key %s\n", item.c_str());
        return 1;
      }
      continue;
    }
    for (unsigned char c : item) {
      // Printable ASCII keysyms are the characters themselves.
      if (c < 0x20 || c > 0x7e || !press(d, KeySym(c), false)) {
        std::fprintf(stderr, "cannot type %#x\n", c);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (argc != 3 && !(verb == "keys" && argc > 3)) {
    std::fprintf(stderr, "usage: %s list PID|all | close ID | shot FILE.png | keys ID KEYS...\n", argv[0]);
    return 2;
  }
  if (verb == "shot") return shot(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  int rc = 2;
  if (verb == "list") rc = list(d, std::string_view(argv[2]) == "all" ? 0 : std::strtol(argv[2], nullptr, 10));
  if (verb == "keys") rc = keys(d, Window(std::strtoul(argv[2], nullptr, 10)), argc - 3, argv + 3);
  if (verb == "close") rc = close_window(d, Window(std::strtoul(argv[2], nullptr, 10)));
  XCloseDisplay(d);
  return rc;
}
