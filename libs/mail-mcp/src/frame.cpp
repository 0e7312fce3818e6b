/*
 * Cuts a byte stream into newline-ended frames and sends answer lines back through a buffer. The
 * reader fills one block at a time and keeps what follows a newline for the next call, so one read
 * may serve several frames and one frame may span several reads. The source and the sink follow
 * the conventions of read and write, including errno, which both loops examine right after a call.
 */
#include "mail_mcp/frame.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unicode.hpp"

namespace mail_mcp {

namespace {

std::string os_message(int err) {
  return std::strerror(err);
}

Frame finish(std::string& frame, bool skipping) {
  // A skipped line arrives with an empty frame, which would pass as valid UTF-8, so the flag has
  // to be tested as well.
  if (skipping || !base::unicode::is_valid_utf8(frame)) return Frame{Frame::Kind::invalid, {}, {}};
  return Frame{Frame::Kind::line, std::move(frame), {}};
}

}  // namespace

FrameReader FrameReader::from_fd(int fd) {
  return FrameReader([fd](char* data, size_t size) -> long { return ::read(fd, data, size); });
}

Frame FrameReader::next() {
  std::string frame;
  bool skipping = false;
  for (;;) {
    if (start_ == end_) {
      long got = 0;
      if (!finished_) {
        do {
          got = source_(block_, kReadBlock);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
          // A closed standard input is the end of the conversation, not a failure.
          if (errno != EBADF) return Frame{Frame::Kind::error, {}, base::Error(os_message(errno))};
          got = 0;
        }
      }
      if (got == 0) {
        // Nothing more is read after the end, so a terminal is not asked twice.
        finished_ = true;
        // Text left without a final newline is still delivered as a frame; the call after it
        // reports the end.
        if (frame.empty() && !skipping) return Frame{};
        return finish(frame, skipping);
      }
      start_ = 0;
      end_ = static_cast<size_t>(got);
    }
    const char* begin = block_ + start_;
    const size_t available = end_ - start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', available));
    const size_t n = newline ? static_cast<size_t>(newline - begin) : available;
    // With "ab\ncd" in the block, n is 2 and start_ moves by 3, so the next call begins at "cd".
    start_ += n + (newline ? 1 : 0);
    if (!skipping) {
      // Tested before appending, so a frame never grows past kMaxFrame; exactly that size is
      // accepted, newline not counted.
      if (frame.size() + n > kMaxFrame) {
        // The rest of an over-long line is read and dropped; what was gathered goes at once.
        skipping = true;
        // Swapping releases the memory, which clear() would normally keep.
        std::string().swap(frame);
      } else {
        frame.append(begin, n);
      }
    }
    if (newline) return finish(frame, skipping);
  }
}

LineWriter LineWriter::to_fd(int fd) {
  return LineWriter([fd](const char* data, size_t size) -> long { return ::write(fd, data, size); });
}

base::Result<void> LineWriter::drain(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = sink_(bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A sink that accepts nothing counts as a failure, since retrying could loop forever.
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      buffer_.clear();
      return base::fail(os_message(err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Buffered bytes go out before anything that does not fit, which keeps the order. A piece as large
// as the buffer then bypasses it.
base::Result<void> LineWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= kWriteBuffer) {
    buffer_.append(bytes);
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= kWriteBuffer) return drain(bytes);
  buffer_.append(bytes);
  return {};
}

base::Result<void> LineWriter::flush() {
  std::string pending;
  // The bytes are moved out first because drain clears buffer_ on failure while its view still
  // points at them. The second swap returns the emptied storage for reuse.
  pending.swap(buffer_);
  auto r = drain(pending);
  pending.clear();
  pending.swap(buffer_);
  buffer_.reserve(kWriteBuffer);
  return r;
}

base::Result<void> LineWriter::write_line(std::string_view text) {
  if (auto r = write(text); !r) return r;
  if (auto r = write("\n"); !r) return r;
  return flush();
}

}  // namespace mail_mcp
