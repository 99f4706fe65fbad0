#include "platform/fake/fake_platform.h"

namespace norvo::platform {

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

FolderResult FakePaths::data_dir() const {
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

FakeWindow& FakeWindowHost::add(const std::string& label) {
  auto& slot = windows[label];
  slot = std::make_unique<FakeWindow>(label);
  return *slot;
}

Window* FakeWindowHost::find_window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void FakeWindowHost::emit_all(const std::string& event, const std::string& payload_json) {
  broadcasts.push_back(event + ":" + payload_json);
  for (auto& [_, w] : windows) w->emit(event, payload_json);
}

}  // namespace norvo::platform
