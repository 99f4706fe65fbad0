// Recording fakes of the platform for tests: they remember what was asked
// and answer what the test set up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace norvo::platform {

class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const std::string& name) const override;
};

class FakePaths final : public Paths {
 public:
  FolderResult app_dir;
  FolderResult data;  // defaults to app_dir when no path is set
  FolderResult exe;
  FolderResult app_data_dir() const override { return app_dir; }
  FolderResult data_dir() const override;
  FolderResult current_exe() const override { return exe; }
};

class RecordingShell final : public Shell {
 public:
  std::vector<std::string> opened_addresses;
  std::vector<std::filesystem::path> opened_folders;
  std::string fail_with;  // not empty: every call fails with this text
  bool open_web_address(const std::string& address, std::string& error) override;
  bool open_folder(const std::filesystem::path& folder, std::string& error) override;
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::vector<std::string> calls;  // "show", "hide", "title:Norvo", "emit:name:payload" ...
  bool visible = true;
  bool minimized = false;
  std::string title;

  const std::string& label() const override { return label_; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  void set_title(const std::string& t) override;
  void request_close() override;
  void emit(const std::string& event, const std::string& payload_json) override;

 private:
  std::string label_;
};

class FakeWindowHost final : public WindowHost {
 public:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<std::string> broadcasts;  // "name:payload"
  std::optional<int> exit_code;

  FakeWindow& add(const std::string& label);
  Window* find_window(const std::string& label) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  void exit(int code) override { exit_code = code; }
};

}  // namespace norvo::platform
