#pragma once
// GMime under RAII: one owned GObject reference per `GPtr`, the library initialised once per process with the
// parser options every caller shares (fallback charsets UTF-8 then windows-1252), and a stream that reads the
// caller's bytes in place, so that parsing a 50 MiB message does not first copy it. GMime itself is loaded by
// the first of these calls (gmime_library.hpp); every call into it goes through that table.
//
//   auto parsed = mime::gmime::parse_message(bytes);   // `bytes` must outlive `parsed`
//   if (parsed) walk(gm().g_mime_message_get_mime_part(parsed->message.get()));

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mail_sync/mime/gmime_library.hpp"

namespace mail_sync::mime::gmime {

// Loads and initialises GMime (and sets the shared parser options) on first call; cheap afterwards.
// Thread-safe. Null when the library cannot be loaded: then nothing can be parsed or built.
const GMimeLibrary* ensure_init();
// The same as a result: fails with `kGMimeMissing` when the library cannot be loaded.
base::Result<void> ready();
// The shared parser options (after a successful `ensure_init`).
GMimeParserOptions* parser_options();
// Formatting options that write CRLF line ends (after a successful `ensure_init`).
GMimeFormatOptions* crlf_format();

// One owned reference to a GObject (or a GMime object derived from it).
template <class T>
class GPtr {
 public:
  GPtr() = default;
  // Takes over a reference the caller owns (a `_new` result, or a `g_object_ref`).
  explicit GPtr(T* owned) : ptr_(owned) {}
  // Adds a reference of its own to a borrowed pointer.
  static GPtr ref(T* borrowed) {
    if (borrowed != nullptr) (gm().g_object_ref)(borrowed);  // parenthesised: GLib makes the name a macro
    return GPtr(borrowed);
  }
  GPtr(GPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GPtr& operator=(GPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  GPtr(const GPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) (gm().g_object_ref)(ptr_);
  }
  GPtr& operator=(const GPtr& other) {
    if (this != &other) *this = ref(other.ptr_);
    return *this;
  }
  ~GPtr() { reset(); }

  void reset() {
    if (ptr_ != nullptr) gm().g_object_unref(std::exchange(ptr_, nullptr));
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A g_malloc'ed C string taken over and freed; empty view for null.
class GText {
 public:
  explicit GText(char* owned) : text_(owned) {}
  ~GText() { g_free(text_); }
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  const char* c_str() const { return text_; }
  bool null() const { return text_ == nullptr; }
  std::string_view view() const { return text_ == nullptr ? std::string_view() : std::string_view(text_); }

 private:
  char* text_;
};

// A read-only memory stream over bytes the caller keeps alive for as long as the stream (and anything parsed
// from it, whose parts are substreams of it) exists (after a successful `ensure_init`).
GPtr<GMimeStream> borrowed_stream(std::string_view bytes);

struct ParsedMessage {
  GPtr<GMimeStream> stream;  // over the caller's bytes
  GPtr<GMimeMessage> message;
};

// The whole message tree; the parser's reason when it finds no message at all, `kGMimeMissing` without the
// library.
base::Result<ParsedMessage> parse_message(std::string_view bytes);

// The bytes of a part after transfer decoding: a leaf's content decoded, for anything else (a multipart, an
// embedded message) its body as it stands. Fails when the part has content that cannot be read.
base::Result<std::string> decoded_bytes(GMimeObject* object);
// Decoded bytes of a leaf written to a byte count only (nothing kept).
base::Result<size_t> decoded_size(GMimeObject* object);

// A text part's content as UTF-8: its declared charset when the converter knows it and the bytes are valid in
// it, otherwise the fallback charsets; the result is checked to be UTF-8.
base::Result<std::string> decoded_text(GMimePart* part);

// The stream's bytes (a GMimeStreamMem) as text.
std::string stream_bytes(GMimeStream* stream);

}  // namespace mail_sync::mime::gmime
