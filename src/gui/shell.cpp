#include "gui/shell.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/records/log_file.h"
#include "app/settings/app_config.h"
#include "app/settings/config_routing_save.h"
#include "app/settings/product_settings_store.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/window/server_calls.h"
#include "core/end_requests.h"
#include "core/platform.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/file_chooser.h"
#include "gui/item_notes.h"
#include "gui/screenshot.h"
#include "gui/shell_arguments.h"
#include "gui/shell_menu.h"
#include "gui/shell_window.h"
#include "gui/test_script.h"
#include "gui/tools_folders.h"
#include "net/machine_facts.h"

namespace router::gui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSettingsCheckPeriod = std::chrono::seconds(2);
constexpr int kWatchdogPolls = 100;
constexpr auto kWatchdogPoll = std::chrono::milliseconds(100);
// Without a display to wait for (a virtual one), the swap returns at once:
// frames are then paced to about 60 a second.
constexpr auto kShortestFrame = std::chrono::microseconds(16667);

constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 2;
constexpr int kExitScriptFailed = 3;

// The log folder: "logs" beside the program when a file can be made there,
// else "logs" in the settings folder.
std::filesystem::path ChooseLogFolder(const std::filesystem::path& program_folder,
                                      const std::filesystem::path& settings_folder) {
  const std::filesystem::path beside = program_folder / "logs";
  std::error_code error;
  std::filesystem::create_directories(beside, error);
  if (!error && platform::FolderRefusesNewFiles(beside).empty()) return beside;
  return settings_folder / "logs";
}

// Removes the settings' and the configuration's temporaries and the tools
// folders that runs which ended without finishing them left behind.
std::vector<std::filesystem::path> LeftBehind(const std::filesystem::path& settings_path) {
  std::vector<std::filesystem::path> removed;
  const auto take = [&removed](std::vector<std::filesystem::path> more) {
    removed.insert(removed.end(), more.begin(), more.end());
  };
  if (!settings_path.empty()) take(app::RemoveLeftTemporaries(settings_path.parent_path(), {"settings.txt", "config.yml"}));
  const std::filesystem::path config = app::DefaultConfigPath();
  if (!config.empty() && (settings_path.empty() || config.parent_path() != settings_path.parent_path())) {
    take(app::RemoveLeftTemporaries(config.parent_path(), {"config.yml"}));
  }
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (!error) take(RemoveLeftToolsFolders(temporary));
  return removed;
}

// What the shell keeps between the frames and the exit.
struct Shell {
  std::filesystem::path settings_path;
  std::filesystem::path settings_folder;
  std::filesystem::path program_folder;
  std::filesystem::path log_folder;
  GLFWwindow* window = nullptr;
  BoardCanvas* canvas = nullptr;
  std::string last_saved_text;
  FileChooser open_chooser;
  FileChooser save_chooser;

  void ReadPlacementIntoSettings() {
    if (window != nullptr) (void)ReadPlacement(window, canvas->Settings().view);
  }

  // The settings save: the placement into the settings, then, when their
  // text changed since the last save, the routing values into config.yml and
  // the settings into settings.txt.
  void SaveSettingsIfChanged() {
    ReadPlacementIntoSettings();
    // The user's values: the open board's project values are the board's.
    const app::ProductSettings user = canvas->product_state.UserSettings();
    const std::string text = app::ProductSettingsText(user);
    if (text == last_saved_text) return;
    std::string reason;
    if (!app::SaveRoutingToConfig(user, reason)) app::LogWarning("config.yml not written: " + reason);
    if (app::SaveProductSettings(settings_path, user, app::CurrentAppConfig().routing)) last_saved_text = text;
  }
};

void ApplyStyle(GLFWwindow* window) {
  ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_TextDisabled] = ImVec4(0.42F, 0.42F, 0.42F, 1.0F);
  style.Colors[compat::kColNavCursor] = ImVec4(0.85F, 0.33F, 0.0F, 1.0F);
  style.FrameBorderSize = 1.0F;
  float scale_x = 1.0F;
  float scale_y = 1.0F;
  glfwGetWindowContentScale(window, &scale_x, &scale_y);
  if (scale_x > 1.0F) {
    style.ScaleAllSizes(scale_x);
    compat::SetFontScaleDpi(scale_x);
  }
}

// Dear ImGui 1.86 reads keys as held or not once a frame, so a key pressed
// and released between two frames (a quick tap, a key sent by a tool) would
// never be seen. Such a release waits for the end of the frame.
struct KeyTaps {
  std::vector<int> pressed;  // pressed since the last frame began
  std::vector<std::array<int, 3>> held_releases;  // key, scancode, mods
};

KeyTaps& Taps() {
  static KeyTaps taps;
  return taps;
}

// Set by every event the window gets; the frame loop takes it to know that
// frames must follow.
bool& InputSeen() {
  static bool seen = false;
  return seen;
}

[[nodiscard]] bool TakeInputSeen() { return std::exchange(InputSeen(), false); }

// The events that wake the window, each noted before Dear ImGui's own
// callback (which calls these first, as it was installed after them) sees it.
void NoteEvents(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { InputSeen() = true; });
  glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { InputSeen() = true; });
  glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { InputSeen() = true; });
  glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { InputSeen() = true; });
  glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { InputSeen() = true; });
  glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { InputSeen() = true; });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { InputSeen() = true; });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int, int) { InputSeen() = true; });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow*, int) { InputSeen() = true; });
  glfwSetWindowMaximizeCallback(window, [](GLFWwindow*, int) { InputSeen() = true; });
}

void TapAwareKeyCallback(GLFWwindow* window, int key, int scancode, int action, int mods) {
  InputSeen() = true;
  KeyTaps& taps = Taps();
  if (action == GLFW_PRESS) taps.pressed.push_back(key);
  if (action == GLFW_RELEASE && std::find(taps.pressed.begin(), taps.pressed.end(), key) != taps.pressed.end()) {
    taps.held_releases.push_back({key, scancode, mods});
    return;
  }
  ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

// After a frame: the releases held for it reach Dear ImGui.
void ReleaseTappedKeys(GLFWwindow* window) {
  KeyTaps& taps = Taps();
  taps.pressed.clear();
  for (const std::array<int, 3>& release : taps.held_releases) {
    ImGui_ImplGlfw_KeyCallback(window, release[0], release[1], GLFW_RELEASE, release[2]);
  }
  taps.held_releases.clear();
}

std::string ReadLog(const std::filesystem::path& path) {
  platform::ReadResult read = platform::ReadRegularFileUpTo(path, std::uint64_t{64} << 20);
  return read.Read() ? std::move(read.bytes) : std::string();
}

// Ends the process when the canvas's shut-down outlasts ten seconds; the
// settings were written before it began.
std::thread StartWatchdog(std::atomic<bool>& finished, std::filesystem::path tools_folder) {
  return std::thread([&finished, tools_folder = std::move(tools_folder)] {
    (void)RunGuarded([&] {
      for (int poll = 0; poll < kWatchdogPolls; ++poll) {
        if (finished.load()) return;
        std::this_thread::sleep_for(kWatchdogPoll);  // resumes after a signal with the time left
      }
      if (finished.load()) return;
      app::LogWarning("quorvel_gui: shutting down took over ten seconds; ending the process");
      // The working copies hold the user's board: they go with the process.
      if (!tools_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tools_folder, ignored);
      }
      platform::EndProcessAtOnce(4);
    });
  });
}

}  // namespace

int RunShell(int argc, char** argv) {
  // The usage asks for nothing to start: no configuration, no window.
  const ShellArguments arguments = ParseShellArguments(argc, argv);
  if (!arguments.error.empty()) {
    std::fprintf(stderr, "quorvel_gui: %s\n%s", arguments.error.c_str(), ShellUsage().c_str());
    return kExitUsage;
  }
  if (arguments.help) {
    std::fputs(ShellUsage().c_str(), stdout);
    return 0;
  }

  // 1-5: configuration and settings.
  Shell shell;
  shell.settings_path = app::DefaultSettingsPath();
  // What a run killed at a rename or before its exit left behind; a
  // running instance's is never among it.
  const std::vector<std::filesystem::path> left = LeftBehind(shell.settings_path);
  app::SetAppConfig(app::LoadAppConfig(app::DefaultConfigPath(), true));
  const app::AppConfig config = app::CurrentAppConfig();
  app::ProductSettings settings = app::DefaultProductSettings(config);
  (void)app::LoadProductSettings(shell.settings_path, settings);
  shell.settings_folder = shell.settings_path.empty() ? std::filesystem::current_path() : shell.settings_path.parent_path();
  shell.program_folder = net::ExecutablePath().parent_path();

  LoadedScript script_load = TestScriptFromEnvironment();
  if (!script_load.error.empty()) {
    std::fprintf(stderr, "%s\n", script_load.error.c_str());
    return kExitScriptFailed;
  }

  // 6-8: the window.
  if (glfwInit() != GLFW_TRUE) {
    std::fputs(NoDisplayText(GlfwErrorText()).c_str(), stderr);
    return kExitNoDisplay;
  }
  std::string window_error;
  shell.window = MakeWindow(window_error);
  if (shell.window == nullptr) {
    std::fprintf(stderr, "quorvel_gui: no window: %s\n", window_error.c_str());
    glfwTerminate();
    return kExitNoDisplay;
  }
  PlaceAndShow(shell.window, settings.view);

  // 9-11: Dear ImGui.
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  {
    std::error_code ignored;
    std::filesystem::create_directories(shell.settings_folder, ignored);
  }
  // Dear ImGui keeps the pointer, so the text lives as long as the process.
  static const std::string imgui_ini = (shell.settings_folder / "imgui.ini").string();
  io.IniFilename = imgui_ini.c_str();
  ApplyStyle(shell.window);
  NoteEvents(shell.window);
  ImGui_ImplGlfw_InitForOpenGL(shell.window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  bool keep_board_picture = true;
#ifdef QUORVEL_TESTING
  // The board drawn every frame, as before the kept picture: its pictures
  // are the ones the kept picture must give pixel for pixel.
  const char* direct = std::getenv("QUORVEL_GUI_TEST_DRAW_BOARD_EVERY_FRAME");
  keep_board_picture = direct == nullptr || *direct == '\0';
#endif
  glfwSetKeyCallback(shell.window, TapAwareKeyCallback);

  // 12-13: the canvas with the settings read.
  auto canvas = std::make_unique<BoardCanvas>();
  shell.canvas = canvas.get();
  canvas->Settings() = settings;
  canvas->board_picture.Enable(keep_board_picture);
  shell.last_saved_text = app::ProductSettingsText(canvas->Settings());
  Clock::time_point next_check = Clock::now() + kSettingsCheckPeriod;
  // From here a SIGTERM or SIGHUP only asks the frame loop to end, which
  // writes the settings as the menu's Exit does: one that came while the
  // board loads (after "opened" is logged) used to end the process at once,
  // with nothing written.
  const platform::EndRequestHandlers end_requests;

  // 14-15: the log.
  shell.log_folder = ChooseLogFolder(shell.program_folder, shell.settings_folder);
  const std::filesystem::path log_path = shell.log_folder / "quorvel_gui.log";
  auto log = std::make_unique<app::LogFile>(log_path, false);
  app::LogInfo("quorvel_gui " + std::string(cluster::ClientVersion()) + " started");
  app::LogInfo("config: " + config.path.string());
  for (const std::string& note : config.notes) app::LogInfo("config: " + note);
  for (const std::filesystem::path& path : left) app::LogInfo("removed, left by a run that ended: " + path.string());

  // 16-18: the canvas's folders, the shared server, the board.
  canvas->SetClusterHostPaths(shell.settings_folder / "server", shell.program_folder);
  canvas->SetLogFolder(shell.log_folder);
  std::string tools_error;
  if (canvas->PrepareToolsFolder(tools_error)) {
    app::LogInfo("tools folder: " + canvas->ToolsFolder().string());
  } else {
    app::LogWarning(tools_error);
  }
  if (canvas->Settings().cluster.host_on_start) canvas->StartClusterHost();
  if (arguments.board) canvas->Load(*arguments.board);

  std::optional<TestScript> script;
  if (script_load.commands) {
    EnableItemNotes(true);
#ifdef QUORVEL_TESTING
    const char* hang = std::getenv("QUORVEL_GUI_TEST_HANG_SHUTDOWN");
    if (hang != nullptr && *hang != '\0') {
      canvas->shutdown_seam = [] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      };
    }
    // Holds the cluster watch's answers until the script has pictured the
    // wait for them (the file it names is there): on a loaded machine an
    // answer came before the frame that was to show "Asking the server..."
    // or "asking the agent...".
    const auto held_until = [](const char* variable) -> std::optional<std::filesystem::path> {
      const char* file = std::getenv(variable);
      if (file == nullptr || *file == '\0') return std::nullopt;
      return std::filesystem::path(file);
    };
    const auto wait_for = [](const std::filesystem::path& file) {
      for (int poll = 0; poll < 6000 && !std::filesystem::exists(file); ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    if (const std::optional<std::filesystem::path> file = held_until("QUORVEL_GUI_TEST_HOLD_STATUS_UNTIL")) {
      canvas->seams.watch_calls.status = [file = *file, wait_for](std::string_view server, std::string_view cluster) {
        wait_for(file);
        return cluster::FetchClusterStatus(server, cluster);
      };
    }
    if (const std::optional<std::filesystem::path> file = held_until("QUORVEL_GUI_TEST_HOLD_AGENT_LOG_UNTIL")) {
      canvas->seams.watch_calls.log = [file = *file, wait_for](std::string_view server, std::int64_t agent,
                                                                std::string& error) {
        wait_for(file);
        return cluster::FetchAgentLog(server, agent, error);
      };
    }
    // Holds each route thread until its run is stopped: the frames must
    // go on meanwhile, and nothing may wait for the thread.
    const char* hold = std::getenv("QUORVEL_GUI_TEST_HOLD_ROUTE");
    if (hold != nullptr && *hold != '\0') {
      canvas->seams.route_thread_start = [](routing::RoutingControl& control) {
        while (!control.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      };
    }
#endif
    ScriptWindow hooks;
    // Idle: no run, tool, variants run, analysis or blockers thread at work.
    hooks.idle = [&canvas] {
      return !canvas->Busy() && !canvas->verb_running.load() && !canvas->variants_running.load() &&
             !canvas->density_measuring.load() && !canvas->blocker_running.load();
    };
    hooks.log_text = [log_path] { return ReadLog(log_path); };
    hooks.screenshot = [&shell](const std::filesystem::path& path) {
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(shell.window, &width, &height);
      return WriteFramebufferPng(path, width, height);
    };
    script.emplace(std::move(*script_load.commands), std::move(hooks));
  }

  bool exit_chosen = false;
  FramePacer pacer;
  pacer.Settle(glfwGetTime());  // the first frames lay the window out
  bool moved = false;
  const auto look = [&] {
    const double now = glfwGetTime();
    return FramePacer::Look{now, canvas->FiguresMove(), io.WantTextInput, script ? script->FrameWait(now) : -1.0};
  };
  while (!exit_chosen) {
    // Between frames the loop waits for an event, unless a frame is due.
    const FramePacer::Look before = look();
    // A run that ended has a dialog and its results to lay out.
    if (moved && !before.figures_move) pacer.Settle(before.now);
    moved = before.figures_move;
    if (const double wait = pacer.WaitSeconds(before); wait > 0) {
      glfwWaitEventsTimeout(wait);
    } else {
      glfwPollEvents();
    }
    if (TakeInputSeen()) pacer.Settle(glfwGetTime());
    if (glfwWindowShouldClose(shell.window) || platform::EndRequested().load()) break;
    if (Clock::now() >= next_check) {
      shell.SaveSettingsIfChanged();
      next_check = Clock::now() + kSettingsCheckPeriod;
    }
    if (!pacer.Due(look())) continue;

    const Clock::time_point frame_start = Clock::now();
    const std::uint64_t runs_before = canvas->run_starts;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (script) script->BeforeFrame(io, glfwGetTime());
    ImGui::NewFrame();
    BeginItemNotes();

    bool open = compat::CtrlChordPressed(compat::kKeyO);
    const MenuChoice choice = DrawMainMenu(*canvas);
    open = open || choice.open;
    exit_chosen = choice.exit;
    if (compat::KeyPressed(compat::kKeyF, true) && canvas->HasBoard() && !ImGui::GetIO().WantTextInput) {
      canvas->RequestFit();
    }
    canvas->Draw();
    if (canvas->TakeOpenRequest()) open = true;
    bool loaded = false;
    if (open && !shell.open_chooser.IsOpen() && !shell.save_chooser.IsOpen()) {
      shell.open_chooser.Begin(ChooserKind::Open, canvas->Settings().view.open_folder, "", OpenBoardFilters());
    }
    if (std::optional<std::filesystem::path> suggested = canvas->TakeSaveRequest()) {
      shell.save_chooser.Begin(ChooserKind::Save, suggested->parent_path(), suggested->filename().string(),
                               SaveFiltersFor(*suggested));
      shell.save_chooser.RefuseWith([&canvas](const std::filesystem::path& path) {
        return canvas->product_state.IsBoardOrCompanion(path)
                   ? std::string("the open board and its project files are never written")
                   : std::string();
      });
    }
    if (std::optional<std::filesystem::path> chosen = shell.open_chooser.Draw()) {
      canvas->Load(*chosen);
      canvas->Settings().view.open_folder = chosen->parent_path().string();
      loaded = true;
    }
    if (std::optional<std::filesystem::path> chosen = shell.save_chooser.Draw()) {
      canvas->SaveTo(*chosen, shell.save_chooser.ReplaceConfirmed());
    }

    ImGui::Render();
    canvas->board_picture.Render();
    EndItemNotes();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(shell.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.93F, 0.93F, 0.94F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (script) script->AfterRender();
    glfwSwapBuffers(shell.window);
    pacer.NoteFrame(glfwGetTime());
    ReleaseTappedKeys(shell.window);
    const Clock::duration worked = Clock::now() - frame_start;
    if (script) {
      script->NoteFrameTime(std::chrono::duration<double, std::milli>(worked).count(), loaded,
                            canvas->run_starts != runs_before);
      if (script->QuitRequested() || script->Failure()) exit_chosen = true;
    }
    if (worked < kShortestFrame) std::this_thread::sleep_for(kShortestFrame - worked);
  }

  // The exit: settings written first, so that a hung shut-down loses none.
  shell.ReadPlacementIntoSettings();
  glfwHideWindow(shell.window);
  std::string ignored_reason;
  const app::ProductSettings user = canvas->product_state.UserSettings();
  (void)app::SaveRoutingToConfig(user, ignored_reason);
  (void)app::SaveProductSettings(shell.settings_path, user, app::CurrentAppConfig().routing);
  app::LogInfo("quorvel_gui closing");
  std::atomic<bool> finished{false};
  std::thread watchdog = StartWatchdog(finished, canvas->ToolsFolder());
  canvas->Shutdown();
  (void)finished.exchange(true);
  watchdog.join();

  canvas->board_picture.Release();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(shell.window);
  glfwTerminate();
  const std::optional<std::string> failure = script ? script->Failure() : std::nullopt;
  log.reset();
  canvas.reset();
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return kExitScriptFailed;
  }
  return 0;
}

}  // namespace router::gui
