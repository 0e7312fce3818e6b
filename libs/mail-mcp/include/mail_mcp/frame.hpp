#pragma once
// Line framing of the tool server's standard input and output: one JSON-RPC message per line, newline
// separated. Input is read in 8 KiB blocks into a frame of at most 2 MiB; a longer line is drained without
// being held and reported once as invalid. Output goes through an 8 KiB buffer flushed after every answer.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mail_mcp {

inline constexpr size_t kReadBlock = 8192;
inline constexpr size_t kMaxFrame = 2'097'152;
inline constexpr size_t kWriteBuffer = 8192;

struct Frame {
  enum class Kind { line, invalid, end, error };
  Kind kind = Kind::end;
  std::string text;   // line: its bytes without the newline, valid UTF-8
  base::Error error;  // error: the operating system's failure
};

class FrameReader {
 public:
  // One read of at most `size` bytes into `data`: the count (0 at end of input) or -1 with errno set.
  using Source = std::function<long(char* data, size_t size)>;
  explicit FrameReader(Source source) : source_(std::move(source)) {}
  // Reads a file descriptor (standard input in the server).
  static FrameReader from_fd(int fd);

  Frame next();

 private:
  Source source_;
  char block_[kReadBlock];
  size_t start_ = 0, end_ = 0;
  bool finished_ = false;
};

// The server's entry point for one frame: `read_frame(reader)` is `reader.next()`.
inline Frame read_frame(FrameReader& reader) {
  return reader.next();
}

// A buffered writer over a file descriptor. A failed write is reported with the operating system's text and
// leaves the writer failed.
class LineWriter {
 public:
  using Sink = std::function<long(const char* data, size_t size)>;
  explicit LineWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(kWriteBuffer); }
  static LineWriter to_fd(int fd);

  // Writes the text and a newline, then flushes.
  base::Result<void> write_line(std::string_view text);
  base::Result<void> flush();

 private:
  base::Result<void> write(std::string_view bytes);
  base::Result<void> drain(std::string_view bytes);
  Sink sink_;
  std::string buffer_;
};

}  // namespace mail_mcp
