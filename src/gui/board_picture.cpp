#include "gui/board_picture.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>

#include "app/records/log_file.h"

namespace router::gui {

BoardPicture::~BoardPicture() = default;

ImDrawList* BoardPicture::Begin(const BoardPictureKey& key, ImVec2 min, ImVec2 max, ImVec2 display,
                                ImDrawListFlags flags) {
  if (!list_) list_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
  // The image drawn this frame names the texture now: one first made in
  // Render would leave this frame showing texture 0.
  if (texture_ == 0) glGenTextures(1, &texture_);
  list_->_ResetForNewFrame();
  list_->Flags = flags;
  list_->PushTextureID(ImGui::GetIO().Fonts->TexID);
  list_->PushClipRect(min, max);
  key_ = key;
  min_ = min;
  max_ = max;
  display_ = display;
  pending_ = true;
  return list_.get();
}

void BoardPicture::DrawImage(ImDrawList* draw) const {
  if (texture_ == 0 && !pending_) return;
  // The picture's part of the texture, whose first row is the window's
  // bottom one.
  const ImVec2 low(min_.x / display_.x, 1.0F - min_.y / display_.y);
  const ImVec2 high(max_.x / display_.x, 1.0F - max_.y / display_.y);
  draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture_)), min_, max_, low, high);
}

void BoardPicture::Render() {
  if (!pending_) return;
  pending_ = false;
  const int width = static_cast<int>(display_.x);
  const int height = static_cast<int>(display_.y);
  if (width <= 0 || height <= 0 || max_.x <= min_.x || max_.y <= min_.y) return;
  if (texture_ == 0) glGenTextures(1, &texture_);
  if (framebuffer_ == 0) glGenFramebuffers(1, &framebuffer_);
  GLint drawn_framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawn_framebuffer);
  GLint bound_texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
  if (width != texture_width_ || height != texture_height_) {
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_texture));
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    texture_width_ = width;
    texture_height_ = height;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawn_framebuffer));
    // The board is drawn by every frame again, as without a context.
    failed_ = true;
    enabled_ = false;
    app::LogWarning("the board view keeps no picture: the renderer gave no framebuffer for it");
    return;
  }
  // The picture is opaque: its alpha stays whole while it is drawn, so the
  // image lays its colours down as they are (a blend in eight bits leaves
  // an alpha of 254 here and there, which let the window show through).
  const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, width, height);
  glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
  glClear(GL_COLOR_BUFFER_BIT);
  if (scissored == GL_TRUE) glEnable(GL_SCISSOR_TEST);
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);

  list_->_PopUnusedDrawCmd();
  ImDrawList* lists[1] = {list_.get()};
  ImDrawData data;
  data.Valid = true;
  data.CmdLists = lists;
  data.CmdListsCount = 1;
  data.TotalVtxCount = list_->VtxBuffer.Size;
  data.TotalIdxCount = list_->IdxBuffer.Size;
  data.DisplayPos = ImVec2(0.0F, 0.0F);
  data.DisplaySize = display_;
  data.FramebufferScale = ImVec2(1.0F, 1.0F);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
  glColorMask(mask[0], mask[1], mask[2], mask[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawn_framebuffer));
}

void BoardPicture::Release() {
  if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  framebuffer_ = 0;
  texture_ = 0;
  texture_width_ = 0;
  texture_height_ = 0;
  key_.reset();
  pending_ = false;
}

}  // namespace router::gui
