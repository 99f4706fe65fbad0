/*
 * Keeps the platform's services in memory, mostly in public fields that a test fills before a call
 * and reads after it. Where a method has a failure text to report, it checks that text before
 * changing any state, so a refused call leaves no trace in the records. FakeWindow writes its
 * actions into one list, which lets a test check their order across methods. The notifier's show
 * and the secret store also lock a mutex, as they may be used from several threads.
 */
#include "platform/fake/fake_platform.h"

namespace norvo::platform {

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

FolderResult FakePaths::data_dir() const {
  // An error set on data is an answer too: app_dir takes over only when data has neither a path
  // nor an error.
  if (data.path || !data.error.empty()) return data;
  return app_dir;
}

bool RecordingShell::open_web_address(const std::string& address, std::string& error) {
  if (!fail_with.empty()) {
    error = fail_with;
    return false;
  }
  opened_addresses.push_back(address);
  return true;
}

bool RecordingShell::open_folder(const std::filesystem::path& folder, std::string& error) {
  if (!fail_with.empty()) {
    error = fail_with;
    return false;
  }
  opened_folders.push_back(folder);
  return true;
}

void FakeWindow::show() {
  visible = true;
  calls.push_back("show");
}
void FakeWindow::hide() {
  visible = false;
  calls.push_back("hide");
}
void FakeWindow::unminimize() {
  minimized = false;
  calls.push_back("unminimize");
}
void FakeWindow::focus() { calls.push_back("focus"); }
void FakeWindow::set_title(const std::string& t) {
  title = t;
  calls.push_back("title:" + t);
}
void FakeWindow::request_close() { calls.push_back("close"); }
void FakeWindow::emit(const std::string& event, const std::string& payload_json) {
  calls.push_back("emit:" + event + ":" + payload_json);
}

void FakeWindow::move_to(std::int32_t x, std::int32_t y) {
  // The position is kept for reading back and the call for its order: move_to(-5, 10) records
  // "move:-5,10".
  position = {x, y};
  calls.push_back("move:" + std::to_string(x) + "," + std::to_string(y));
}

bool FakeWindow::set_theme(bool is_light, std::string& error) {
  if (!theme_error.empty()) {
    error = theme_error;
    return false;
  }
  light = is_light;
  return true;
}

bool FakeWindow::has_native_handle(std::string& error) const {
  // The error text is written only when the handle is missing; otherwise the caller's string is
  // left as it was.
  if (!native_handle) error = "sem janela nativa";
  return native_handle;
}

bool FakeWindow::set_title_bar_color(TitleBarPart part, std::uint32_t bgr) {
  // Counted before the refusal check, so color_calls includes refused attempts while colors holds
  // only accepted ones.
  ++color_calls;
  // Parts compare by their enum order; with no refused_from, nothing is refused.
  if (refused_from && part >= *refused_from) return false;
  colors[part] = bgr;
  return true;
}

Window* FakeWindowHost::create_window(const NewWindow& spec, std::string& error) {
  if (!create_error.empty()) {
    error = create_error;
    return nullptr;
  }
  created.push_back(spec);
  auto& w = add(spec.label);
  // A FakeWindow starts out visible, but one made through the host stays hidden until show is
  // called.
  w.visible = false;
  return &w;
}

std::unique_ptr<TrayIcon> FakeTrayHost::build(TraySpec spec, std::string& error) {
  if (!fail_with.empty()) {
    error = fail_with;
    return nullptr;
  }
  auto icon = std::make_unique<FakeTrayIcon>(std::move(spec));
  // Taken before ownership moves to the caller, and not cleared later: it may be used only while
  // the caller keeps the icon.
  last = icon.get();
  ++built;
  return icon;
}

void FakeTrayHost::watch(std::function<void(bool, const std::string&)> on_change) {
  on_change_ = std::move(on_change);
  // The watcher hears the current state at once, without waiting for a change, so on_change must
  // hold a callable.
  on_change_(available, available ? std::string() : why);
}

void FakeTrayHost::set_available(bool now) {
  available = now;
  // With no watcher yet the state is just stored, and watch reports it later. A repeated value is
  // reported again.
  if (on_change_) on_change_(now, now ? std::string() : why);
}

bool RecordingNotifier::show(const Notification& n, std::string& error) {
  std::lock_guard lock(mu_);
  if (!fail_with.empty()) {
    error = fail_with;
    return false;
  }
  shown.push_back(n);
  return true;
}

AutostartRead FakeAutostart::read() const {
  // The flag tells a failed read from a missing entry: a read that works with nothing stored gives
  // true and an empty value.
  if (!read_error.empty()) return {false, std::nullopt, read_error};
  return {true, value, {}};
}

bool FakeAutostart::write(const std::string& executable, std::string& error) {
  if (!write_error.empty()) {
    error = write_error;
    return false;
  }
  ++writes;
  value = executable;
  return true;
}

bool FakeAutostart::remove(std::string& error) {
  if (!remove_error.empty()) {
    error = remove_error;
    return false;
  }
  // Removing an entry that is not there succeeds as well.
  value.reset();
  return true;
}

FakeWindow& FakeWindowHost::add(const std::string& label) {
  auto& slot = windows[label];
  // Replaces and destroys any window already under this label, so pointers to the earlier one must
  // not be used afterwards.
  slot = std::make_unique<FakeWindow>(label);
  return *slot;
}

Window* FakeWindowHost::find_window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void FakeWindowHost::emit_all(const std::string& event, const std::string& payload_json) {
  broadcasts.push_back(event + ":" + payload_json);
  // Each window also records the event itself, so one broadcast shows up in broadcasts and in
  // every window's calls.
  for (auto& [_, w] : windows) w->emit(event, payload_json);
}

SecretRead FakeSecretStore::read(const std::string& target) {
  std::lock_guard lock(mu_);
  if (!refuse_reads.empty()) return {false, std::nullopt, refuse_reads};
  auto it = entries_.find(target);
  // A target that was never written gives a default SecretRead, without a refusal text.
  if (it == entries_.end()) return {};
  return {true, it->second, {}};
}

bool FakeSecretStore::write(const std::string& target, const std::string& secret, std::string& error) {
  std::lock_guard lock(mu_);
  if (!refuse_writes.empty()) {
    error = refuse_writes;
    return false;
  }
  entries_[target] = secret;
  return true;
}

bool FakeSecretStore::remove(const std::string& target, std::string& error) {
  std::lock_guard lock(mu_);
  if (!refuse_removes.empty()) {
    error = refuse_removes;
    return false;
  }
  // Erasing an absent target does nothing and still counts as success.
  entries_.erase(target);
  return true;
}

std::map<std::string, std::string> FakeSecretStore::entries() const {
  std::lock_guard lock(mu_);
  // A copy made under the lock, so later writes do not change what the caller holds.
  return entries_;
}

}  // namespace norvo::platform
