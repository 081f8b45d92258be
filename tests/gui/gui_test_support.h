#pragma once

// What the desktop program's logic tests share: a folder per test with the
// fixture board copied in, a run held as a finished route leaves it, file
// digests, and Dear ImGui frames drawn without a window.

#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "app/records/product_run.h"
#include "cluster/host/cluster_host.h"
#include "eventually.h"
#include "core/sha256.h"
#include "gui/item_notes.h"
#include "gui/test_script.h"
#include "gui/widgets.h"
#include "routing/model/routing_model.h"

namespace router::gui {

inline const std::filesystem::path kTestData = QUORVEL_TEST_DATA;
// Two headers J1 (x 110 mm) and J2 (x 130 mm) of four pads each, pad k at
// y = 102 + 2 (k - 1) mm on net Nk: four connections, none routed.
inline const std::filesystem::path kFourNets = kTestData / "gui" / "four_nets_across_two_headers.kicad_pcb";
// The same pads, each header's away from its part's origin on the side the
// other header lies (a straight track between them leaves each pad along
// its outward axis, as the validator asks), with a test point TP1 alone on
// net 5 "LONE" and a net 6 "EMPTY" without pads: neither has a connection
// to make.
inline const std::filesystem::path kFourNetsAndALonePad = kTestData / "gui" / "four_nets_and_a_lone_pad.kicad_pcb";

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_gui_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    board_ = folder_ / "amp.kicad_pcb";
    std::filesystem::copy_file(kFourNets, board_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void Write(const std::filesystem::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path folder_;
  std::filesystem::path board_;
};

inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string FileSha256(const std::filesystem::path& path) { return Sha256Hexadecimal(FileText(path)); }

// A straight track on F.Cu joining J1's and J2's pad `pad` (1 to 4).
inline routing::RouteSegment HeaderTrack(int pad) {
  const std::int64_t y = (102 + 2 * (pad - 1)) * 1'000'000LL;
  routing::RouteSegment segment;
  segment.start = Point{110'000'000, y};
  segment.end = Point{130'000'000, y};
  segment.layer = 0;
  segment.width = 250'000;
  segment.net = pad;
  return segment;
}

// A finished run holding `copper` as its grid route, with the stackup of the
// board's own run configuration, over the fixtures' nets 1 to 6.
inline app::ProductRun HeldRun(const routing::RoutingConfig& config, const routing::RoutePreview& copper) {
  app::ProductRun run;
  run.config = config;
  run.comparison.emplace();
  run.comparison->baseline.preview = copper;
  run.comparison->baseline.scope.net_ids = {1, 2, 3, 4, 5, 6};
  return run;
}

// Dear ImGui without a window: a context with a built font, frames drawn
// by a function, the pointer where a test puts it.
class HeadlessFrames {
 public:
  explicit HeadlessFrames(ImVec2 display = ImVec2(1440, 900)) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0F / 20.0F;
    // The keys the test hook presses, by their GLFW codes as the window's
    // back-end maps them.
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_Escape] = 256;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessFrames() { ImGui::DestroyContext(context_); }
  HeadlessFrames(const HeadlessFrames&) = delete;
  HeadlessFrames& operator=(const HeadlessFrames&) = delete;

  void Frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }
  void PointAt(ImVec2 position) { ImGui::GetIO().MousePos = position; }

  // A frame whose windows, items and texts are noted, as the test hook
  // notes them; LastFrameItems() and LastFrameText() hold them afterwards.
  void Noted(const std::function<void()>& draw) {
    EnableItemNotes(true);
    Frame([&] {
      BeginItemNotes();
      draw();
    });
    EndItemNotes();
  }

 private:
  ImGuiContext* context_ = nullptr;
};

// The item of that id ("WINDOW::ID" for one in a window whose name begins
// so) in the last noted frame; null when none was drawn.
inline const NotedItem* Drawn(std::string_view id) { return FindNotedItem(LastFrameItems(), id); }

inline bool TextHolds(std::string_view part) { return LastFrameText().find(part) != std::string::npos; }

// Moves the pointer to the point, then presses and releases the left
// button, one frame each, drawn by `frame`.
inline void ClickAt(HeadlessFrames& frames, ImVec2 point, const std::function<void()>& frame) {
  frames.PointAt(point);
  frame();
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  ImGui::GetIO().MouseDown[0] = false;
  frame();
}

// The same at the centre of the item of that id as the last frame drew it.
inline void ClickOn(HeadlessFrames& frames, std::string_view id, const std::function<void()>& frame) {
  const NotedItem* item = Drawn(id);
  ASSERT_NE(item, nullptr) << id;
  ClickAt(frames, ImVec2((item->rect.x0 + item->rect.x1) / 2, (item->rect.y0 + item->rect.y1) / 2), frame);
}

// One noted frame of `content` alone in a window "Inspector" of `size` at
// the display's corner: how a panel is drawn without the rest of the canvas.
inline void DrawAlone(HeadlessFrames& frames, ImVec2 size, const std::function<void()>& content) {
  frames.Noted([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoMove);
    content();
    ImGui::End();
  });
}

// A canvas's cluster host in a test: no installed agent is looked for, and
// no server binds a fixed port.
inline void KeepHostLocal(cluster::ClusterHostSettings& settings) {
  settings.take_installed = false;
  settings.http_port = 0;
  settings.discovery_port = 0;
  // A shared server on loopback lists and takes agents there alone:
  // nothing of a test broadcasts beyond this machine.
  settings.shared_host = "127.0.0.1";
}

// The local agent in `folder`: a program that only waits to be stopped.
inline void PutWaitingAgent(const std::filesystem::path& folder) {
  const std::filesystem::path agent = folder / "quorvel_cli";
  std::ofstream(agent, std::ios::binary) << "#!/bin/sh\nexec sleep 300\n";
  ::chmod(agent.c_str(), 0700);
}

}  // namespace router::gui
