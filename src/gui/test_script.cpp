/*
 * Reads a text script of window commands and plays it against Dear ImGui, spread over as many
 * frames as each command needs. ParseTestScript turns the text into commands, and BeforeFrame
 * feeds the current one into ImGuiIO, so it has to run before ImGui begins the frame. Items and
 * drawn text are looked up in the notes of the frame before, which is why pointer commands advance
 * in phases. AfterRender takes a screenshot asked for in the same frame, and FrameWait tells the
 * frame loop how long it may sleep. The first failure ends the script and is kept with its line
 * number.
 */
#include "gui/test_script.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "core/platform.h"
#include "gui/compat.h"

namespace router::gui {

namespace {

constexpr std::uint64_t kMaxScriptBytes = 1 << 20;

// Removing '\r' lets a script with Windows line ends parse like any other. The result is a view
// into the caller's text and lives no longer than it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The whole text has to be a number: "12" gives 12, while "12px" and an empty text give nothing.
std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits off the last blank-separated word of `text`.
std::optional<std::string_view> TakeLastWord(std::string_view& text) {
  text = Trim(text);
  const std::size_t blank = text.find_last_of(" \t");
  // A single word is never split off, so a line with too few words yields nothing here and the
  // caller reports it.
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(blank + 1);
  text = Trim(text.substr(0, blank));
  return word;
}

// A key a script can name; `ctrl` marks the one that is pressed together with Ctrl. Names are
// compared exactly, in lower case.
struct KeyName {
  std::string_view name;
  int key;
  bool ctrl;
};
constexpr KeyName kKeys[] = {{"ctrl+o", compat::kKeyO, true},
                             {"f", compat::kKeyF, false},
                             {"enter", compat::kKeyEnter, false},
                             {"escape", compat::kKeyEscape, false}};

// Null for an unknown name. ParseLine refuses such names, which is why Step may use the result
// without testing it.
const KeyName* FindKey(std::string_view name) {
  for (const KeyName& key : kKeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// Parses one line; the reason it is no command otherwise.
std::string ParseLine(std::string_view line, ScriptCommand& command) {
  // Without a blank the position is npos, so the verb is the whole line and `rest` is empty.
  const std::size_t blank = line.find_first_of(" \t");
  command.verb = std::string(line.substr(0, blank));
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : Trim(line.substr(blank));
  const std::string& verb = command.verb;
  if (verb == "quit") return rest.empty() ? std::string() : "quit takes nothing after it";
  if (verb == "frames") {
    const std::optional<double> count = Number(rest);
    if (!count || *count < 0) return "frames needs a count of frames";
    command.amount = *count;
    return {};
  }
  if (verb == "click" || verb == "show") {
    if (rest.empty()) return verb + " needs an item id";
    command.item = std::string(rest);
    return {};
  }
  if (verb == "drag") {
    // Words are taken from the end because an item id may hold blanks: "drag Board view 10 -5"
    // gives dy -5, then dx 10, and leaves "Board view" as the id.
    const std::optional<std::string_view> dy = TakeLastWord(rest);
    const std::optional<std::string_view> dx = dy ? TakeLastWord(rest) : std::nullopt;
    const std::optional<double> x = dx ? Number(*dx) : std::nullopt;
    const std::optional<double> y = dy ? Number(*dy) : std::nullopt;
    if (!x || !y || rest.empty()) return "drag needs an item id and two distances in pixels";
    command.item = std::string(rest);
    command.dx = *x;
    command.dy = *y;
    return {};
  }
  if (verb == "key") {
    if (FindKey(rest) == nullptr) return "key knows ctrl+o, f, enter and escape, not \"" + std::string(rest) + "\"";
    command.text = std::string(rest);
    return {};
  }
  if (verb == "type") {
    if (rest.empty()) return "type needs a text";
    command.text = std::string(rest);
    return {};
  }
  if (verb == "wheel") {
    const std::optional<std::string_view> y = TakeLastWord(rest);
    const std::optional<std::string_view> x = y ? TakeLastWord(rest) : std::nullopt;
    // Read after both position words were taken off: "wheel -1 400 300" leaves "-1" here, with x
    // 400 and y 300.
    const std::optional<double> notches = Number(rest);
    const std::optional<double> px = x ? Number(*x) : std::nullopt;
    const std::optional<double> py = y ? Number(*y) : std::nullopt;
    if (!notches || !px || !py) return "wheel needs notches and a position X Y";
    command.amount = *notches;
    command.dx = *px;
    command.dy = *py;
    return {};
  }
  if (verb == "move") {
    const std::optional<std::string_view> y = TakeLastWord(rest);
    const std::optional<double> px = Number(rest);
    // As with the wheel, a position is stored in dx and dy, which hold distances only for a drag.
    const std::optional<double> py = y ? Number(*y) : std::nullopt;
    if (!px || !py) return "move needs a position X Y";
    command.dx = *px;
    command.dy = *py;
    return {};
  }
  if (verb == "idle") {
    const std::optional<double> seconds = Number(rest);
    if (!seconds || *seconds < 0) return "idle needs a time in seconds";
    command.amount = *seconds;
    return {};
  }
  if (verb == "wait-log" || verb == "wait-idle" || verb == "wait-text") {
    const bool texted = verb != "wait-idle";
    // The text may hold blanks, so the limit is the last word: "wait-log board loaded 10" waits up
    // to 10 seconds for "board loaded". For wait-idle the whole rest is the limit.
    std::optional<std::string_view> seconds = texted ? TakeLastWord(rest) : std::optional<std::string_view>(rest);
    const std::optional<double> limit = seconds ? Number(*seconds) : std::nullopt;
    if (!limit || *limit < 0) return verb + " needs a time in seconds";
    if (texted && rest.empty()) return verb + " needs a text and a time in seconds";
    command.amount = *limit;
    if (texted) command.text = std::string(rest);
    return {};
  }
  if (verb == "screenshot" || verb == "items" || verb == "frame-times") {
    if (rest.empty()) return verb + " needs a file";
    command.text = std::string(rest);
    return {};
  }
  return "unknown command \"" + verb + "\"";
}

std::string Prefix(std::uint64_t line) { return "test script line " + std::to_string(line) + ": "; }

// A click made again this many times without landing fails its line.
constexpr int kMostClickTries = 8;

// The right and bottom edges lie outside, so touching rectangles share no point and an empty
// rectangle contains none.
bool Inside(float x, float y, const NotedRect& rect) { return x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1; }

// Where the pointer goes for an item: the middle of its rectangle.
ImVec2 Centre(const NotedItem& item) {
  return ImVec2((item.rect.x0 + item.rect.x1) * 0.5F, (item.rect.y0 + item.rect.y1) * 0.5F);
}

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  const platform::PublishResult written = platform::PublishReplacingFile(path, text);
  return written.Published();
}

}  // namespace

ParsedScript ParseTestScript(std::string_view text) {
  ParsedScript parsed;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // The last line may lack a line break: find then gives npos, and the minimum brings it back to
    // the end of the text.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank lines and comments are skipped, so reported numbers match the script as
    // an editor shows it.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    ScriptCommand command;
    command.line = number;
    const std::string reason = ParseLine(line, command);
    if (!reason.empty()) {
      // One bad line drops the commands already read, so a script is played whole or not at all.
      parsed.commands.clear();
      parsed.error = Prefix(number) + reason;
      return parsed;
    }
    parsed.commands.push_back(std::move(command));
  }
  return parsed;
}

// An id may name its window in front: "Cluster::Save" finds "Save" in a window whose name begins
// with "Cluster". Without that part any window will do. The first match in the noted order wins,
// and null means none.
const NotedItem* FindNotedItem(const std::vector<NotedItem>& items, std::string_view id) {
  std::string_view window;
  const std::size_t separator = id.find("::");
  if (separator != std::string_view::npos) {
    window = id.substr(0, separator);
    id = id.substr(separator + 2);
  }
  for (const NotedItem& item : items) {
    if (item.id != id) continue;
    if (!window.empty() && std::string_view(item.window).substr(0, window.size()) != window) continue;
    return &item;
  }
  return nullptr;
}

TestScript::TestScript(std::vector<ScriptCommand> commands, ScriptWindow window)
    : commands_(std::move(commands)), window_(std::move(window)) {}

// Only the first reason is kept. Moving next_ past the end stops the script, so commands_[next_]
// must not be read afterwards.
void TestScript::Fail(const ScriptCommand& command, const std::string& reason) {
  if (!failure_) failure_ = Prefix(command.line) + reason;
  next_ = commands_.size();
}

// Resets what belongs to one command. The pointer's place is left alone, so the next command
// starts with the pointer where this one put it.
void TestScript::Done() {
  ++next_;
  phase_ = 0;
  click_tries_ = 0;
  counted_ = 0;
}

void TestScript::BeforeFrame(ImGuiIO& io, double now_seconds) {
  if (failure_ || quit_) return;
  // Commands that take no frame of their own run back to back.
  for (int guard = 0; guard < 64 && !Finished() && !failure_ && !quit_; ++guard) {
    // A step that finishes its command changes next_, and the following command starts in the same
    // frame. If next_ stays, the loop ends and the frame is drawn; otherwise several phases would
    // fall into one frame and ImGui would never see the states between them.
    const std::size_t before = next_;
    const int phase_before = phase_;
    Step(io, now_seconds);
    if (next_ == before && phase_ == phase_before) break;  // waits for the next frame
    if (next_ == before) break;  // went on to its next phase: that phase is the next frame's
  }
  if (!Finished() || mouse_down_) {
    // The script owns the pointer while it runs; off the window unless a
    // step put it somewhere.
    io.MousePos = ImVec2(mouse_x_, mouse_y_);
    // Buttons of the real mouse are cleared too, so a hand on it cannot disturb the script.
    for (bool& down : io.MouseDown) down = false;
    io.MouseDown[0] = mouse_down_;
  }
}

void TestScript::Step(ImGuiIO& io, double now_seconds) {
  const ScriptCommand& command = commands_[next_];
  const std::string& verb = command.verb;
  // Finds the command's item and puts its centre in target_x_ and target_y_; a missing item fails
  // the script. With `must_show` the centre must also lie inside the clip rectangle, so an item
  // scrolled out of view is not clicked blindly.
  const auto locate = [&](bool must_show) -> const NotedItem* {
    const NotedItem* item = FindNotedItem(LastFrameItems(), command.item);
    if (item == nullptr) {
      Fail(command, "no item \"" + command.item + "\" was drawn in the last frame");
      return nullptr;
    }
    const ImVec2 centre = Centre(*item);
    if (must_show && !Inside(centre.x, centre.y, item->clip)) {
      Fail(command, command.item + " is not visible");
      return nullptr;
    }
    target_x_ = centre.x;
    target_y_ = centre.y;
    return item;
  };

  if (verb == "quit") {
    quit_ = true;
    Done();
  } else if (verb == "frames") {
    // "frames 2" counts 1 and 2 in two frames; the third call finds the count reached and goes
    // straight on to the next command.
    if (counted_ >= command.amount) {
      Done();
      return;
    }
    counted_ += 1;
    phase_ = static_cast<int>(counted_);
  } else if (verb == "click") {
    // A click spans three frames. An item that moves meanwhile (a button
    // below a run's activity lines, which arrive at any time) is followed,
    // as a hand would, so that the press and the release land on it.
    const auto follow = [&] {
      const NotedItem* item = FindNotedItem(LastFrameItems(), command.item);
      // An item that is gone or clipped leaves the pointer where it was; following never fails the
      // script.
      if (item == nullptr) return;
      const ImVec2 centre = Centre(*item);
      if (!Inside(centre.x, centre.y, item->clip)) return;
      mouse_x_ = centre.x;
      mouse_y_ = centre.y;
    };
    // Following goes by the frame before, so a line that arrives in the
    // very frame of the press or of the release still moves the item from
    // under the pointer, and the click is lost. That frame's notes tell:
    // the click is made again, once the pointer has let go off the window,
    // so that whatever the press landed on is not clicked either.
    const auto missed = [&] {
      const NotedItem* item = FindNotedItem(LastFrameItems(), command.item);
      // An item no longer drawn does not count as missed, since a click may well close the popup
      // or window that held it.
      return item != nullptr && !Inside(mouse_x_, mouse_y_, item->rect);
    };
    const auto again = [&] {
      mouse_down_ = false;
      mouse_x_ = -1e30F;
      mouse_y_ = -1e30F;
      // Back to the first phase, so the next frame looks the item up afresh. The eighth miss fails
      // the line instead.
      phase_ = 0;
      if (++click_tries_ >= kMostClickTries) {
        Fail(command, command.item + " moved from under the pointer at each of " + std::to_string(kMostClickTries) +
                          " clicks");
      }
    };
    // Phase 0 moves the pointer, so the item is hovered before phase 1 presses. Phase 2 checks the
    // press and releases, and the last phase checks the release.
    if (phase_ == 0) {
      if (locate(true) == nullptr) return;
      mouse_x_ = target_x_;
      mouse_y_ = target_y_;
      phase_ = 1;
    } else if (phase_ == 1) {
      follow();
      mouse_down_ = true;
      phase_ = 2;
    } else if (phase_ == 2) {
      if (missed()) {
        again();
        return;
      }
      follow();
      mouse_down_ = false;
      phase_ = 3;
    } else if (missed()) {
      again();
    } else {
      Done();
    }
  } else if (verb == "drag") {
    // One state a frame: hover, press, move, release, and a last frame for the release to take
    // effect. An item centred at (100, 50) dragged by 10 -5 is let go at (110, 45).
    if (phase_ == 0) {
      if (locate(true) == nullptr) return;
      mouse_x_ = target_x_;
      mouse_y_ = target_y_;
      phase_ = 1;
    } else if (phase_ == 1) {
      mouse_down_ = true;
      phase_ = 2;
    } else if (phase_ == 2) {
      mouse_x_ += static_cast<float>(command.dx);
      mouse_y_ += static_cast<float>(command.dy);
      phase_ = 3;
    } else if (phase_ == 3) {
      mouse_down_ = false;
      phase_ = 4;
    } else {
      Done();
    }
  } else if (verb == "show") {
    if (phase_ == 0) {
      // The item need not be visible yet, as bringing it into view is this command's purpose.
      const NotedItem* item = locate(false);
      if (item == nullptr) return;
      ImGuiWindow* window = ImGui::FindWindowByName(item->window.c_str());
      if (window == nullptr) {
        Fail(command, "the window of " + command.item + " is gone");
        return;
      }
      // The function expects a position relative to the window, hence the subtraction: with the
      // window at y 100 and the item's centre at 700 it gets 600. The 0.5 asks for the item in the
      // middle of the view.
      ImGui::SetScrollFromPosY(window, target_y_ - window->Pos.y, 0.5F);
      phase_ = 1;
    } else if (phase_ < 3) {
      ++phase_;  // the scroll lands in the next frame, the item's new place in the one after
    } else {
      Done();
    }
  } else if (verb == "key") {
    const KeyName* key = FindKey(command.text);
    if (phase_ == 0) {
      // Held for one frame and released in the next, because ImGui recognises a press by the
      // change between frames.
      io.KeysDown[key->key] = true;
      if (key->ctrl) io.KeyCtrl = true;
      phase_ = 1;
    } else if (phase_ == 1) {
      io.KeysDown[key->key] = false;
      if (key->ctrl) io.KeyCtrl = false;
      phase_ = 2;
    } else {
      Done();
    }
  } else if (verb == "type") {
    if (phase_ == 0) {
      // The characters go to whichever text field is active, so an earlier command has to have
      // activated one.
      io.AddInputCharactersUTF8(command.text.c_str());
      phase_ = 1;
    } else {
      Done();
    }
  } else if (verb == "wheel") {
    if (phase_ == 0) {
      mouse_x_ = static_cast<float>(command.dx);
      mouse_y_ = static_cast<float>(command.dy);
      phase_ = 1;
    } else if (phase_ == 1) {
      // Turned one frame after the pointer moved, so that ImGui already knows which window lies
      // under it.
      io.MouseWheel = static_cast<float>(command.amount);
      phase_ = 2;
    } else {
      Done();
    }
  } else if (verb == "move") {
    if (phase_ == 0) {
      mouse_x_ = static_cast<float>(command.dx);
      mouse_y_ = static_cast<float>(command.dy);
      phase_ = 1;
    } else {
      Done();
    }
  } else if (verb == "wait-log" || verb == "wait-idle" || verb == "wait-text") {
    if (phase_ == 0) {
      // Taken once, in the first phase; the later phases 1 and 2 keep this start, so the limit
      // covers the whole wait.
      started_ = now_seconds;
      phase_ = 1;
    }
    bool met = false;
    if (verb == "wait-idle") {
      // Without a callback the condition is never met and the wait runs into its limit.
      met = window_.idle && window_.idle();
    } else if (verb == "wait-text") {
      met = LastFrameText().find(command.text) != std::string::npos;
    } else {
      met = window_.log_text && window_.log_text().find(command.text) != std::string::npos;
    }
    if (met) {
      Done();
      return;
    }
    // Tested after the condition, so something already true passes even with a limit of 0.
    if (now_seconds - started_ > command.amount) {
      std::ostringstream seconds;
      seconds << command.amount;
      Fail(command, verb == "wait-idle"   ? "the window was still busy after " + seconds.str() + " s"
                    : verb == "wait-text" ? "\"" + command.text + "\" was not drawn after " + seconds.str() + " s"
                                          : "\"" + command.text + "\" was not in the log after " + seconds.str() + " s");
    }
    // Waiting: the same phase next frame.
    phase_ = phase_ == 1 ? 2 : 1;
  } else if (verb == "idle") {
    if (phase_ == 0) {
      // The first frame only notes the start; from then on FrameWait can tell the loop how long to
      // sleep.
      started_ = now_seconds;
      phase_ = 1;
    } else if (now_seconds - started_ >= command.amount) {
      Done();
    }
  } else if (verb == "screenshot") {
    if (phase_ == 0) {
      // Only a request: AfterRender serves it once this frame is drawn. The command stays current
      // until the next frame, so a failed picture is reported with this line.
      screenshot_ = command.text;
      phase_ = 1;
    } else {
      Done();
    }
  } else if (verb == "items") {
    if (!WriteText(command.text, ItemNotesJson())) {
      Fail(command, "could not write " + command.text);
      return;
    }
    Done();
  } else if (verb == "frame-times") {
    // Whole microseconds, as the key says: the JSON holds no fractions.
    std::string json = "{\"frame_us\":[";
    for (std::size_t i = 0; i < frame_ms_.size(); ++i) {
      if (i > 0) json += ',';
      // Adding 0.5 rounds to the nearest whole: 16.6667 ms becomes 16667.
      json += std::to_string(static_cast<std::int64_t>(frame_ms_[i] * 1000.0 + 0.5));
    }
    json += "],\"load_frames\":[";
    for (std::size_t i = 0; i < load_frames_.size(); ++i) {
      if (i > 0) json += ',';
      json += std::to_string(load_frames_[i]);
    }
    json += "],\"run_start_frames\":[";
    for (std::size_t i = 0; i < run_start_frames_.size(); ++i) {
      if (i > 0) json += ',';
      json += std::to_string(run_start_frames_[i]);
    }
    json += "]}\n";
    if (!WriteText(command.text, json)) {
      Fail(command, "could not write " + command.text);
      return;
    }
    Done();
  }
}

// The result follows FramePacer::Look::script_wait: below 0 when no script paces the frames, 0 to
// draw at once, above 0 for the longest sleep. "idle 2" begun at 10.0 and asked at 10.5 gives 1.5.
double TestScript::FrameWait(double now_seconds) const {
  if (Finished() || failure_ || quit_) return -1;
  const ScriptCommand& command = commands_[next_];
  if (command.verb != "idle" || phase_ == 0) return 0;
  return std::max(command.amount - (now_seconds - started_), 0.0);
}

void TestScript::AfterRender() {
  if (!screenshot_) return;
  const std::filesystem::path path = *screenshot_;
  // Cleared before the attempt, so each request is tried once, whether or not it succeeds.
  screenshot_.reset();
  if (!window_.screenshot || !window_.screenshot(path)) Fail(commands_[next_], "could not write " + path.string());
}

void TestScript::NoteFrameTime(double milliseconds, bool loaded_a_board, bool started_a_run) {
  // The index is taken before this frame's time is added, so it is the frame's own, counted from
  // 0: after five recorded frames, a load in the next one is noted as 5.
  if (loaded_a_board) load_frames_.push_back(frame_ms_.size());
  if (started_a_run) run_start_frames_.push_back(frame_ms_.size());
  frame_ms_.push_back(milliseconds);
}

// Holds either commands or an error, or neither when no script is named. Without QUORVEL_TESTING
// the body is left out and the environment is not read.
LoadedScript TestScriptFromEnvironment() {
  LoadedScript loaded;
#ifdef QUORVEL_TESTING
  const char* name = std::getenv("QUORVEL_GUI_TEST_SCRIPT");
  if (name == nullptr || *name == '\0') return loaded;
  const platform::ReadResult read = platform::ReadRegularFileUpTo(name, kMaxScriptBytes);
  if (!read.Read()) {
    loaded.error = "test script line 0: cannot read " + std::string(name) +
                   (read.reason.empty() ? std::string() : ": " + read.reason);
    return loaded;
  }
  ParsedScript parsed = ParseTestScript(read.bytes);
  if (!parsed.error.empty()) {
    loaded.error = std::move(parsed.error);
    return loaded;
  }
  loaded.commands = std::move(parsed.commands);
#endif
  return loaded;
}

}  // namespace router::gui
