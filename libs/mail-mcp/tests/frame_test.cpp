/*
 * Tests how a byte stream is cut into lines and how lines are written back, using callbacks in
 * place of real descriptors. The read callback hands out a fixed text in small pieces, so the same
 * input can be tried with many read boundaries and must give the same frames. Failures are
 * simulated as a system call would report them, with -1 and errno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "mail_mcp/frame.hpp"

using namespace mail_mcp;

namespace {

// Serves the bytes in reads of at most `chunk` bytes, then the end (or a failure with `end_errno`).
FrameReader reader(std::string bytes, size_t chunk, int end_errno = 0) {
  // The position lives behind a shared pointer, so it survives this function and stays common to
  // any copies of the callback.
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(bytes), 0);
  return FrameReader([state, chunk, end_errno](char* data, size_t size) -> long {
    auto& [text, pos] = *state;
    if (pos == text.size() && end_errno) {
      errno = end_errno;
      return -1;
    }
    // Once the text is used up this is 0, which signals the end of input as read() does.
    size_t n = std::min({chunk, size, text.size() - pos});
    std::memcpy(data, text.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  });
}

// Drains the reader into readable strings, stopping at the end or at an error. The "line:" prefix
// makes an empty line visible and keeps a line reading "invalid" apart from an invalid frame.
std::vector<std::string> frames(FrameReader r) {
  std::vector<std::string> out;
  for (;;) {
    Frame f = r.next();
    switch (f.kind) {
      case Frame::Kind::line:
        out.push_back("line:" + f.text);
        break;
      case Frame::Kind::invalid:
        out.push_back("invalid");
        break;
      case Frame::Kind::error:
        out.push_back("error:" + f.error.message());
        return out;
      case Frame::Kind::end:
        return out;
    }
  }
}

}  // namespace

TEST(FrameReader, SplitsOnNewlineOnlyWhateverTheReadSizes) {
  // Covers a carriage return that is kept, an empty line, a two-byte character, a byte that is not
  // UTF-8 and a last line without a newline.
  const std::string input = "a\r\n\nb\xc3\xa8\n\xff\nlast";
  for (size_t chunk : {1u, 2u, 3u, 7u, 8192u}) {
    EXPECT_EQ(frames(reader(input, chunk)),
              (std::vector<std::string>{"line:a\r", "line:", "line:b\xc3\xa8", "invalid", "line:last"}))
        << chunk;
  }
  // A multi-byte character cut by a read boundary is still one character.
  EXPECT_EQ(frames(reader("\xc3\xa8\n", 1)), (std::vector<std::string>{"line:\xc3\xa8"}));
}

TEST(FrameReader, OverLongLinesAreOneInvalidFrameEach) {
  // One line exactly at the limit, one a byte over, a short one to show that reading recovers, and
  // an unfinished one three times the limit, which must count once and not three times.
  std::string input = std::string(kMaxFrame, 'x') + "\n" + std::string(kMaxFrame + 1, 'y') + "\nok\n" +
                      std::string(3 * kMaxFrame, 'z');
  for (size_t chunk : {4096u, 8192u, 1000u}) {
    auto got = frames(reader(input, chunk));
    ASSERT_EQ(got.size(), 4u);
    // The 5 is the length of the "line:" prefix.
    EXPECT_EQ(got[0].size(), 5 + kMaxFrame);
    EXPECT_EQ(got[1], "invalid");
    EXPECT_EQ(got[2], "line:ok");
    EXPECT_EQ(got[3], "invalid");
  }
}

TEST(FrameReader, EndsAndFailures) {
  EXPECT_TRUE(frames(reader("", 10)).empty());
  // A closed standard input is the end; the pending line is still delivered.
  EXPECT_EQ(frames(reader("tail", 10, EBADF)), (std::vector<std::string>{"line:tail"}));
  // Any other failure is reported at once, and what was gathered is dropped.
  EXPECT_EQ(frames(reader("done\npartial", 5, EIO)),
            (std::vector<std::string>{"line:done", "error:" + std::string(std::strerror(EIO))}));
}

TEST(LineWriter, WritesWholeLinesThroughShortWritesAndReportsFailures) {
  std::string sink;
  LineWriter w([&](const char* data, size_t size) -> long {
    // Accepts at most 3 bytes per call, so even "first" and its newline, 6 bytes, need two calls;
    // a writer that ignored the returned count would lose text.
    size_t n = std::min<size_t>(size, 3);
    sink.append(data, n);
    return static_cast<long>(n);
  });
  const std::string big(20000, 'b');
  ASSERT_TRUE(w.write_line("first"));
  ASSERT_TRUE(w.write_line(big));
  EXPECT_EQ(sink, "first\n" + big + "\n");

  LineWriter broken([](const char*, size_t) -> long {
    errno = EPIPE;
    return -1;
  });
  auto r = broken.write_line("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::strerror(EPIPE));
}
