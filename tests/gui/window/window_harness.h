#pragma once

// The real quorvel_gui under test: a scratch folder per test holding a link
// to the program (so the configuration goes beside the settings, not into
// the build tree) and XDG_CONFIG_HOME, an Xvfb display of the test's own
// (Xvfb picks a free display number, so tests and other users' displays
// run side by side), the program started with a test script, and the PNG
// pictures and JSON notes it writes read back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "eventually.h"
#include "outside_judge.h"

extern char** environ;

namespace router::gui {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first executable of this name along PATH; empty when none.
inline std::filesystem::path OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find(':', start), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A started process with its output in a file.
struct Started {
  pid_t pid = -1;
  std::filesystem::path output;
};

// Starts `program` with `arguments`, the environment changed by `changes`
// (an empty value removes the variable), standard output and error into
// `output`.
inline Started Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::optional<std::string>>& changes,
                     const std::filesystem::path& output) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Started started;
  started.output = output;
  if (posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// The exit code (128 + N for a signal), or nothing when it did not end within `limit`.
inline std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// As WaitFor; a program still running after `limit` is killed and reaped,
// so that it does not outlive its test.
inline std::optional<int> WaitOrKill(pid_t pid, std::chrono::milliseconds limit) {
  const std::optional<int> code = WaitFor(pid, limit);
  if (!code) {
    ::kill(pid, SIGKILL);
    (void)WaitFor(pid, std::chrono::seconds(10));
  }
  return code;
}


struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;

  [[nodiscard]] std::array<int, 3> At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
  }
};

inline Picture ReadPng(const std::filesystem::path& path) {
  Picture picture;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
  if (data == nullptr) return picture;
  picture.rgba.assign(data, data + static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
  stbi_image_free(data);
  return picture;
}

// Reading the notes' JSON.
inline const json::Value* Member(const json::Value& object, std::string_view key) {
  if (object.Index() != json::kObjectIndex) return nullptr;
  const auto& members = std::get<json::kObjectIndex>(object.data);
  return members ? json::Find(*members, key) : nullptr;
}
inline std::int64_t Int(const json::Value* value) {
  return value != nullptr && value->Index() == json::kIntegerIndex ? std::get<json::kIntegerIndex>(value->data) : 0;
}
inline std::string Text(const json::Value* value) {
  return value != nullptr && value->Index() == json::kTextIndex ? std::get<json::kTextIndex>(value->data) : "";
}
inline const json::Elements& Array(const json::Value* value) {
  static const json::Elements none;
  if (value == nullptr || value->Index() != json::kArrayIndex) return none;
  const auto& elements = std::get<json::kArrayIndex>(value->data);
  return elements ? *elements : none;
}

// A rectangle of the notes: x0, y0, x1, y1.
struct Box {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline Box BoxOf(const json::Value* rect) {
  if (rect == nullptr) return Box{};
  return Box{Int(Member(*rect, "x0")), Int(Member(*rect, "y0")), Int(Member(*rect, "x1")), Int(Member(*rect, "y1"))};
}

class WindowProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("Xvfb", {"-help"}, "xvfb"));
    xvfb_ = OnPath("Xvfb");
    std::string pattern = std::string(QUORVEL_GUI_SCRATCH) + "/gui_window_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    program_ = scratch_ / "quorvel_gui";
    // A link of the program outside the build tree: its configuration then
    // lives in the scratch settings folder.
    std::error_code error;
    std::filesystem::create_hard_link(QUORVEL_GUI_PROGRAM, program_, error);
    if (error) std::filesystem::copy_file(QUORVEL_GUI_PROGRAM, program_);
    std::filesystem::create_directories(SettingsFolder());
    std::filesystem::create_directories(TemporaryFolder());
    StartDisplay();
  }

  void TearDown() override {
    if (xvfb_pid_ > 0) {
      ::kill(xvfb_pid_, SIGTERM);
      (void)WaitFor(xvfb_pid_, std::chrono::seconds(10));
    }
    if (!scratch_.empty() && !HasFailure()) std::filesystem::remove_all(scratch_);
  }

  void StartDisplay() {
    // -displayfd: Xvfb picks a free display and writes its number once it
    // accepts clients.
    const std::filesystem::path output = scratch_ / "xvfb.txt";
    const Started xvfb = Start(xvfb_, {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, output);
    ASSERT_GT(xvfb.pid, 0);
    xvfb_pid_ = xvfb.pid;
    // Its messages share the file: a display taken by another server is
    // said and passed over before the number of the one it took.
    ASSERT_TRUE(Eventually([&] { return !DisplayNumber(ReadText(output)).empty(); }, std::chrono::seconds(20)))
        << ReadText(output);
    display_ = ":" + DisplayNumber(ReadText(output));
  }

  // The first line of the text that is a number alone.
  static std::string DisplayNumber(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) return "";
      const std::string line = text.substr(start, end - start);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
      start = end + 1;
    }
    return "";
  }

  [[nodiscard]] std::filesystem::path SettingsFolder() const { return scratch_ / "config" / "Quorvel"; }
  // The programs' temporary folder: a start removes what ended runs left
  // there, so tests running side by side must not share one.
  [[nodiscard]] std::filesystem::path TemporaryFolder() const { return scratch_ / "tmp"; }
  [[nodiscard]] std::filesystem::path LogPath() const { return scratch_ / "logs" / "quorvel_gui.log"; }
  [[nodiscard]] std::string Log() const { return ReadText(LogPath()); }

  [[nodiscard]] std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"APPDATA", std::nullopt},
            {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
            {"TMPDIR", TemporaryFolder().string()},
            {"QUORVEL_GUI_TEST_SCRIPT", (scratch_ / "script.txt").string()},
            // Mesa's drivers are unloaded before the leak check runs, so
            // their allocations cannot be told apart: no leak check here
            // (the logic tests check the canvas's own code).
            {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:strict_string_checks=1"}};
  }

  // Starts the program with the script; `changes` on top of the test's environment.
  Started Launch(const std::string& script, const std::vector<std::string>& arguments = {},
                 const std::map<std::string, std::optional<std::string>>& changes = {}) {
    std::ofstream(scratch_ / "script.txt") << script;
    std::map<std::string, std::optional<std::string>> environment = Environment();
    for (const auto& [name, value] : changes) environment[name] = value;
    return Start(program_, arguments, environment, scratch_ / ("output" + std::to_string(++runs_) + ".txt"));
  }

  // Runs the program to its end; its exit code and output.
  struct Ended {
    int code = -1;
    std::string output;
  };
  Ended Run(const std::string& script, const std::vector<std::string>& arguments = {},
            const std::map<std::string, std::optional<std::string>>& changes = {}) {
    const Started started = Launch(script, arguments, changes);
    Ended ended;
    if (started.pid <= 0) return ended;
    const std::optional<int> code = WaitOrKill(started.pid, std::chrono::seconds(120));
    ended.code = code.value_or(-1);
    ended.output = ReadText(started.output);
    return ended;
  }

  // A small program's output (xprop, xwininfo) on the test's display.
  std::string Ask(const std::string& program, const std::vector<std::string>& arguments) {
    const std::filesystem::path tool = OnPath(program);
    if (tool.empty()) return "";
    const std::filesystem::path output = scratch_ / ("ask" + std::to_string(++runs_) + ".txt");
    const Started started = Start(tool, arguments, {{"DISPLAY", display_}}, output);
    (void)WaitFor(started.pid, std::chrono::seconds(20));
    return ReadText(output);
  }

  [[nodiscard]] json::Value Notes(const std::filesystem::path& path) const {
    std::string error;
    std::optional<json::Value> value = json::ParseDocument(ReadText(path), &error);
    EXPECT_TRUE(value.has_value()) << error;
    return value ? std::move(*value) : json::Value{};
  }

  // The item of that id in a window whose name begins with `window`.
  [[nodiscard]] static const json::Value* Item(const json::Value& notes, const std::string& window,
                                               const std::string& id) {
    for (const json::Value& item : Array(Member(notes, "items"))) {
      if (Text(Member(item, "id")) != id) continue;
      if (Text(Member(item, "window")).rfind(window, 0) != 0) continue;
      return &item;
    }
    return nullptr;
  }

  [[nodiscard]] static const json::Value* Window(const json::Value& notes, const std::string& name) {
    for (const json::Value& window : Array(Member(notes, "windows"))) {
      if (Text(Member(window, "name")) == name) return &window;
    }
    return nullptr;
  }

  void WriteSettings(const std::string& lines) const { std::ofstream(SettingsFolder() / "settings.txt") << lines; }
  [[nodiscard]] std::string Settings() const { return ReadText(SettingsFolder() / "settings.txt"); }

  std::filesystem::path xvfb_;
  pid_t xvfb_pid_ = -1;
  std::string display_;
  std::filesystem::path scratch_;
  std::filesystem::path program_;
  int runs_ = 0;
};

}  // namespace router::gui
