/*
 * Compresses log text into zstd frames, finds where a file stops being a run of whole frames, and
 * recovers text from a byte range. FrameWriter keeps one compression context across calls and
 * splits the text into frames at its limit. scan_frames hops from header to header, and salvage
 * runs decompress over a range that should begin at a frame start. compress_file works apart from
 * these, with its own context, writing one frame for the whole file under a temporary name. A zstd
 * error throws when compressing but gives a false result when decoding.
 */
#include "scrivel/zstd_util.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "scrivel/platform.h"

namespace scrivel::detail::zstd {

namespace {

constexpr std::uint64_t kDefaultFrameLimit = 4194304;
constexpr std::uint32_t kZstdMagic = 0xFD2FB528u;
constexpr std::uint32_t kSkippableMagic = 0x184D2A50u;
constexpr std::size_t kScanWindow = 1048576;

// Widths of the frame content size field by its flag, and of the dictionary
// id field by its flag (RFC 8878).
constexpr std::array<std::uint32_t, 4> fcs_sizes{0, 2, 4, 8};
constexpr std::array<std::uint32_t, 4> dict_sizes{0, 1, 2, 4};

// zstd returns errors and byte counts in the same size_t, so a result has to pass this test before
// it is used as a count.
void check(std::size_t code, const char* text) {
  if (!ZSTD_isError(code)) return;
  throw std::runtime_error(std::string(text) + ": " + ZSTD_getErrorName(code));
}

// A level outside the range of the linked zstd becomes the nearest end of that range instead of an
// error.
int clamp_level(int level) { return std::clamp(level, ZSTD_minCLevel(), ZSTD_maxCLevel()); }

struct CCtxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Header reads of the scan go through one window of the file, refilled at
// the offset of a header that lies outside it.
class ScanWindow {
 public:
  ScanWindow(platform::File& file, std::uint64_t size)
      : file_(file), size_(size), buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kScanWindow))) {}

  // Little-endian value of `width` bytes (at most 4) at `offset`; the caller
  // has checked that they lie within the size.
  std::uint32_t read_le(std::uint64_t offset, unsigned width) {
    ensure(offset, width);
    std::uint32_t value = 0;
    const std::size_t at = static_cast<std::size_t>(offset - start_);
    for (unsigned i = 0; i < width; ++i) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[at + i])) << (8 * i);
    }
    return value;
  }

 private:
  void ensure(std::uint64_t offset, unsigned width) {
    // `filled_` starts at 0, so the first read loads the window.
    if (offset >= start_ && offset + width <= start_ + filled_) return;
    start_ = offset;
    filled_ = 0;
    // Comes to at least `width`: the buffer holds the whole file or a full window, and the caller
    // has checked that the bytes lie within the size.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - offset));
    while (filled_ < want) {
      const std::size_t got = file_.read_at(start_ + filled_, buffer_.data() + filled_, want - filled_);
      if (got == 0) break;
      filled_ += got;
    }
    if (filled_ < width) {
      // The file is shorter than the size we were told: treat it as the end.
      throw std::system_error(std::make_error_code(std::errc::io_error), "log read failed");
    }
  }

  platform::File& file_;
  std::uint64_t size_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Where the frame at `start` ends, or the scan result that stops at it.
struct FrameEnd {
  bool ok = false;
  std::uint64_t end = 0;
  ScanStatus status = ScanStatus::complete;
};

// Adds up the header's length, then steps over the blocks by their stated lengths until one is
// marked as last. The caller has already matched the magic at `start`. Both failures report
// `start`, so the caller's clean run ends before this frame.
FrameEnd zstd_frame_end(ScanWindow& window, std::uint64_t start, std::uint64_t size) {
  const auto truncated = FrameEnd{false, start, ScanStatus::truncated};
  // Four bytes of magic and the descriptor byte, which decides how long the rest of the header is.
  if (size - start < 5) return truncated;
  const std::uint32_t descriptor = window.read_le(start + 4, 1);
  const bool single_segment = (descriptor & 0x20) != 0;
  const std::uint32_t fcs_flag = descriptor >> 6;
  // A descriptor of 0x04 has no dictionary id and no content size but does have a window byte, so
  // the header is 5 + 0 + 1 = 6 bytes. A single-segment frame drops the window byte, and with flag
  // 0 it still carries a one-byte content size.
  std::uint64_t header = 5 + dict_sizes[descriptor & 3];
  if (!single_segment) header += 1;
  if (fcs_flag != 0) {
    header += fcs_sizes[fcs_flag];
  } else if (single_segment) {
    header += 1;
  }
  std::uint64_t at = start + header;
  for (;;) {
    // `at` can lie past the size after a header that was cut short; testing that first keeps the
    // unsigned subtraction from wrapping.
    if (at > size || size - at < 3) return truncated;
    // Bit 0 marks the last block, bits 1 and 2 give the type and the rest the size. The value 0x45
    // is a last block of type 2 with 8 bytes of content, so it takes 11 bytes with its header.
    const std::uint32_t block = window.read_le(at, 3);
    const std::uint32_t type = (block >> 1) & 3;
    if (type == 3) return FrameEnd{false, start, ScanStatus::invalid};
    // In a type 1 block the size is that of the repeated output; the file holds just the one byte
    // to repeat.
    const std::uint64_t length = 3 + (type == 1 ? 1 : (block >> 3));
    if (length > size - at) return truncated;
    at += length;
    if ((block & 1) != 0) break;
  }
  // The descriptor's checksum flag adds four bytes after the last block.
  if ((descriptor & 0x04) != 0) {
    if (size - at < 4) return truncated;
    at += 4;
  }
  return FrameEnd{true, at, ScanStatus::complete};
}

}  // namespace

FrameWriter::FrameWriter(int level, std::uint64_t frame_size)
    : context_(ZSTD_createCCtx()),
      frame_limit_(frame_size == 0 ? kDefaultFrameLimit : frame_size),
      out_buffer_(ZSTD_CStreamOutSize()) {
  if (context_ == nullptr) throw std::bad_alloc();
  try {
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, clamp_level(level)), "zstd level");
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1), "zstd checksum");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the context is freed here.
    ZSTD_freeCCtx(context_);
    throw;
  }
}

FrameWriter::~FrameWriter() { ZSTD_freeCCtx(context_); }

// Runs zstd until the directive is done, emptying the fixed buffer into `out` on each pass.
// Continue is done once the input is taken, though zstd may still hold some of it back; flush and
// end also need a remaining count of 0, or output would stay inside the context.
void FrameWriter::drive(std::string_view input, int directive, std::string& out) {
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  const auto mode = static_cast<ZSTD_EndDirective>(directive);
  for (;;) {
    ZSTD_outBuffer buffer{out_buffer_.data(), out_buffer_.size(), 0};
    const std::size_t remaining = ZSTD_compressStream2(context_, &buffer, &in, mode);
    check(remaining, "zstd compression");
    out.append(out_buffer_.data(), buffer.pos);
    const bool consumed = in.pos == in.size;
    if (mode == ZSTD_e_continue ? consumed : (consumed && remaining == 0)) return;
  }
}

std::uint64_t FrameWriter::write(std::string_view text, std::string& out) {
  if (text.empty()) return kNoPosition;
  std::uint64_t start = in_frame_ ? kNoPosition : out.size();
  for (;;) {
    // `frame_bytes_` is below the limit here, so a chunk is never empty. With a limit of 10, 4
    // bytes already in the frame and 20 bytes of text, the chunks are 6, 10 and 4, and the first
    // two each close a frame.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), frame_limit_ - frame_bytes_));
    drive(text.substr(0, chunk), ZSTD_e_continue, out);
    text.remove_prefix(chunk);
    in_frame_ = true;
    frame_bytes_ += chunk;
    if (frame_bytes_ < frame_limit_) return start;
    end_frame(out);
    if (text.empty()) return out.size();
    start = out.size();
  }
}

void FrameWriter::flush(std::string& out) {
  if (in_frame_) drive({}, ZSTD_e_flush, out);
}

void FrameWriter::end_frame(std::string& out) {
  // Without this test, ending twice would append an empty frame.
  if (!in_frame_) return;
  drive({}, ZSTD_e_end, out);
  in_frame_ = false;
  frame_bytes_ = 0;
}

void FrameWriter::reset() {
  // Drops the session but keeps level and checksum, so the next write begins a fresh frame. Output
  // already appended to the caller's text is left alone.
  ZSTD_CCtx_reset(context_, ZSTD_reset_session_only);
  in_frame_ = false;
  frame_bytes_ = 0;
}

FrameScan scan_frames(platform::File& file, std::uint64_t size) {
  if (size == 0) return {ScanStatus::complete, 0, 0};
  ScanWindow window(file, size);
  std::uint64_t at = 0;
  std::uint64_t last = 0;
  // Captures by reference, so it reports the position at the moment of stopping. With whole frames
  // of 100 and 80 bytes and a cut-off third, it gives an `end` of 180 and a `last_frame` of 100.
  const auto stop = [&](ScanStatus status) { return FrameScan{status, at, at == 0 ? 0 : last}; };
  for (;;) {
    if (size - at < 4) return stop(ScanStatus::truncated);
    const std::uint32_t magic = window.read_le(at, 4);
    std::uint64_t end = 0;
    // The low four bits are free in a skippable frame's magic, so sixteen values match. Its length
    // field follows and does not count the 8 header bytes.
    if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
      if (size - at < 8) return stop(ScanStatus::truncated);
      const std::uint64_t length = window.read_le(at + 4, 4);
      if (8 + length > size - at) return stop(ScanStatus::truncated);
      end = at + 8 + length;
    } else if (magic == kZstdMagic) {
      const FrameEnd frame = zstd_frame_end(window, at, size);
      if (!frame.ok) return stop(frame.status);
      end = frame.end;
    } else {
      return stop(ScanStatus::invalid);
    }
    last = at;
    if (end == size) return {ScanStatus::complete, size, last};
    at = end;
  }
}

bool decompress(const Reader& reader, const Writer& writer, std::string* error) {
  const std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
  if (!context) throw std::bad_alloc();
  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<char> output(ZSTD_DStreamOutSize());
  std::size_t last = 0;
  for (;;) {
    const std::size_t got = reader(input.data(), input.size());
    if (got == 0) break;
    ZSTD_inBuffer in{input.data(), got, 0};
    for (;;) {
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      last = ZSTD_decompressStream(context.get(), &out, &in);
      if (ZSTD_isError(last)) {
        if (error != nullptr) *error = ZSTD_getErrorName(last);
        return false;
      }
      // Text is handed over as it decodes, so the writer may already have received some when a
      // later error returns false.
      if (out.pos > 0) writer(std::string_view(output.data(), out.pos));
      if (in.pos == in.size && out.pos < out.size) break;
    }
  }
  if (last == 0) return true;
  if (error != nullptr) *error = "truncated: the last frame is incomplete";
  return false;
}

// The decoder's verdict is dropped on purpose: whatever reached `text` before an error is the
// result. Read errors from the file still propagate.
std::string salvage(platform::File& file, std::uint64_t begin, std::uint64_t end) {
  std::string text;
  std::uint64_t position = begin;
  const Reader reader = [&](char* buffer, std::size_t capacity) -> std::size_t {
    if (position >= end) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - position));
    const std::size_t got = file.read_at(position, buffer, want);
    position += got;
    return got;
  };
  const Writer writer = [&](std::string_view piece) { text.append(piece); };
  (void)decompress(reader, writer, nullptr);
  return text;
}

bool compress_file(const std::filesystem::path& source, const std::filesystem::path& target, int level,
                   const std::atomic<bool>& stop) {
  platform::File in;
  in.open(source, platform::File::Mode::read, false);
  const std::uint64_t size = in.size();

  std::filesystem::path temporary = target;
  temporary += ".tmp";
  platform::File out;
  // Emptied on opening, because append mode would otherwise put the new frame behind the bytes of
  // a leftover temporary.
  out.open(temporary, platform::File::Mode::append, true);

  const std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, clamp_level(level)), "zstd level");
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1), "zstd checksum");
  // Lets zstd record the content size in the frame header. It also makes zstd fail if the bytes
  // fed do not add up to `size`.
  check(ZSTD_CCtx_setPledgedSrcSize(context.get(), size), "zstd size");

  std::vector<char> input(8 * ZSTD_CStreamInSize());
  std::vector<char> output(ZSTD_CStreamOutSize());
  const auto feed = [&](std::size_t count, ZSTD_EndDirective mode) {
    ZSTD_inBuffer chunk{input.data(), count, 0};
    for (;;) {
      ZSTD_outBuffer buffer{output.data(), output.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(context.get(), &buffer, &chunk, mode);
      check(remaining, "zstd compression");
      if (buffer.pos > 0) out.write(output.data(), buffer.pos);
      const bool consumed = chunk.pos == chunk.size;
      if (mode == ZSTD_e_continue ? consumed : (consumed && remaining == 0)) return;
    }
  };

  std::uint64_t done = 0;
  std::size_t final_count = 0;
  for (;;) {
    // Checked before each read, so a stop takes effect between chunks; once the last chunk has
    // been read the file is finished regardless.
    if (stop.load()) {
      in.close();
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
    if (done >= size) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), size - done));
    const std::size_t got = in.read_at(done, input.data(), want);
    if (got == 0) throw std::runtime_error("log file shrank while it was being compressed");
    done += got;
    if (done >= size) {
      // The last chunk stays in `input` and is fed after the loop together with the end directive,
      // so nothing may overwrite the buffer in between.
      final_count = got;
      break;
    }
    feed(got, ZSTD_e_continue);
  }
  // An empty source arrives here with a count of 0 and still yields a valid, empty frame.
  feed(final_count, ZSTD_e_end);

  in.close();
  out.close();
  if (const std::error_code moved = platform::rename_file(temporary, target); moved) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::system_error(moved, "cannot rename '" + temporary.string() + "'");
  }
  // The source goes only after the rename has succeeded, so an earlier failure leaves it in place.
  // Failing to remove it does not change the result.
  std::error_code ignored;
  std::filesystem::remove(source, ignored);
  return true;
}

}  // namespace scrivel::detail::zstd
