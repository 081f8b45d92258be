// zstd routines of the file sink: the frame writer of a compressed active
// file, the header scan and salvage used when such a file is reopened after a
// crash, and the compression of a rotated file on the maintenance thread.
// This is the only code of the library that talks to zstd.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ZSTD_CCtx_s;

namespace scrivel::platform {
class File;
}

namespace scrivel::detail::zstd {

// Turns the text of an active log file into a run of independent zstd frames,
// each with a content checksum and at most `frame_size` bytes of text, so a
// damaged tail costs at most the open frame. Output is appended to the
// caller's text; the writer never touches files.
class FrameWriter {
 public:
  // Returned by `write` when the call began no frame.
  static constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};

  // A frame size of 0 means 4 MiB. Throws std::bad_alloc when zstd has no
  // context for us, std::runtime_error when it refuses a parameter.
  FrameWriter(int level, std::uint64_t frame_size);
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Compresses `text` into `out`. Returns the offset in `out` at which the
  // newest frame begun by this call starts, or kNoPosition.
  [[nodiscard]] std::uint64_t write(std::string_view text, std::string& out);
  // Makes all text fed so far decodable; the frame stays open.
  void flush(std::string& out);
  // Ends the open frame with its epilogue and checksum.
  void end_frame(std::string& out);
  // Abandons the open frame after a failed disk write; parameters stay.
  void reset();

  [[nodiscard]] bool in_frame() const { return in_frame_; }

 private:
  void drive(std::string_view input, int directive, std::string& out);

  ZSTD_CCtx_s* context_ = nullptr;
  std::uint64_t frame_limit_ = 0;
  std::uint64_t frame_bytes_ = 0;
  bool in_frame_ = false;
  std::vector<char> out_buffer_;
};

enum class ScanStatus : std::uint8_t { complete = 0, truncated = 1, invalid = 2 };

// How far a file is a clean run of complete frames. `end` is the size when
// complete, the start of the incomplete frame when truncated, and the start
// of the unreadable frame when invalid. `last_frame` is where the last
// complete frame before `end` begins (`end` when there is none), so a reader
// can look at the end of the clean text without decoding all of it.
struct FrameScan {
  ScanStatus status = ScanStatus::complete;
  std::uint64_t end = 0;
  std::uint64_t last_frame = 0;
};

// Walks frame and block headers of the first `size` bytes of a file open for
// reading; decodes nothing and verifies no checksum. Read errors propagate.
[[nodiscard]] FrameScan scan_frames(platform::File& file, std::uint64_t size);

// Fills the buffer with up to `capacity` bytes and returns the count, 0 at the end.
using Reader = std::function<std::size_t(char* buffer, std::size_t capacity)>;
using Writer = std::function<void(std::string_view text)>;

// Streams the reader's bytes through a zstd decoder into the writer. True
// when all input decoded and the last frame was complete; otherwise false
// with zstd's error name, or "truncated: the last frame is incomplete", in
// `error` (when given).
[[nodiscard]] bool decompress(const Reader& reader, const Writer& writer, std::string* error);

// The text that still decodes from bytes [begin, end) of the file, up to the
// first error or the end of the range.
[[nodiscard]] std::string salvage(platform::File& file, std::uint64_t begin, std::uint64_t end);

// Compresses the source into `target` through `target` + ".tmp", replaces
// the target and removes the source. Returns false when `stop` was seen
// (the temporary is removed, the source untouched); throws on failures.
bool compress_file(const std::filesystem::path& source, const std::filesystem::path& target, int level,
                   const std::atomic<bool>& stop);

}  // namespace scrivel::detail::zstd
