#pragma once

// The board view's picture of what stands still between frames (zones,
// keepouts, ratsnest, outline, copper, footprints, the last run's copper),
// kept in a texture of the canvas's size. A frame whose view, board and
// settings are those of the picture draws one image in its place: on a
// large board the picture is nearly all of a frame's vertices (video: about
// 750,000, 450,000 of them its zone fills), which the window's software
// renderer otherwise drew again every frame.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace router::gui {

// Everything the picture is drawn from besides the board's items, which
// the board's revision stands for.
struct BoardPictureKey {
  std::uint64_t board_revision = 0;
  float origin_x = 0;
  float origin_y = 0;
  float width = 0;
  float height = 0;
  float scale = 0;
  float pan_x = 0;
  float pan_y = 0;
  float display_width = 0;
  float display_height = 0;
  std::string shown_layer;
  bool airwires = false;
  bool keepouts = false;
  bool routed = false;
  bool custom_rules = false;
  bool only_unrouted = false;
  bool running = false;
  std::int32_t selected_footprint = -1;
  std::uint64_t unrouted_nets = 0;  // a digest of the set
  std::uint64_t rules_revision = 0;  // the rules' keepout areas are drawn
  std::uint64_t zones = 0;          // the zone fills' key

  friend bool operator==(const BoardPictureKey&, const BoardPictureKey&) = default;
};

class BoardPicture {
 public:
  BoardPicture() = default;
  ~BoardPicture();
  BoardPicture(const BoardPicture&) = delete;
  BoardPicture& operator=(const BoardPicture&) = delete;

  // A kept picture needs the window's OpenGL context: until the window
  // turns it on (and without a context, in tests without a window) every
  // frame draws the board itself.
  void Enable(bool on) { enabled_ = on; }
  [[nodiscard]] bool Enabled() const { return enabled_; }

  // Whether the picture held was drawn for `key`.
  [[nodiscard]] bool Holds(const BoardPictureKey& key) const { return key_ && *key_ == key && !failed_; }
  // An empty list for the picture of `key` over the whole pixels from `min`
  // to `max` of a window of `display` pixels, with the window list's
  // `flags`; drawn into the texture by Render. The texture is the window's
  // size, drawn as the window is (the same projection to the same pixels),
  // so the picture is the window's own pixels to the last bit.
  [[nodiscard]] ImDrawList* Begin(const BoardPictureKey& key, ImVec2 min, ImVec2 max, ImVec2 display,
                                  ImDrawListFlags flags);
  // The picture held, as one image over its pixels.
  void DrawImage(ImDrawList* draw) const;
  // Draws a list begun this frame into the texture: after ImGui::Render,
  // before the window's own draw data, which shows the image.
  void Render();
  // Frees the texture and the framebuffer while the context is there.
  void Release();

 private:
  bool enabled_ = false;
  bool pending_ = false;
  bool failed_ = false;
  std::optional<BoardPictureKey> key_;
  std::unique_ptr<ImDrawList> list_;
  ImVec2 min_;
  ImVec2 max_;
  ImVec2 display_;
  unsigned int texture_ = 0;
  unsigned int framebuffer_ = 0;
  int texture_width_ = 0;
  int texture_height_ = 0;
};

}  // namespace router::gui
