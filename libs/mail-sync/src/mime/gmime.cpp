#include "mail_sync/mime/gmime.hpp"

#include <mutex>

namespace mail_sync::mime::gmime {

namespace {

GMimeFormatOptions* g_crlf = nullptr;

void init_once() {
  g_mime_init();
  // Headers and unlabelled text in raw 8-bit are read as UTF-8 when they are valid UTF-8, else as
  // windows-1252 (a superset of Latin-1 that most such mail really is).
  static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(g_mime_parser_options_get_default(), fallback);
  g_crlf = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(g_crlf, GMIME_NEWLINE_FORMAT_DOS);
}

bool is_utf8_label(std::string_view charset) {
  std::string lower;
  for (char c : charset)
    lower.push_back(static_cast<char>(g_ascii_tolower(c)));
  return lower == "utf-8" || lower == "utf8" || lower == "us-ascii" || lower == "ascii";
}

bool valid_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != 0;
}

}  // namespace

void ensure_init() {
  static std::once_flag once;
  std::call_once(once, init_once);
}

GMimeParserOptions* parser_options() {
  ensure_init();
  return g_mime_parser_options_get_default();
}

GMimeFormatOptions* crlf_format() {
  ensure_init();
  return g_crlf;
}

namespace {

// GMimeStreamMem reads `array->data` and `array->len` and never writes to an array it does not own, so a
// GByteArray whose data pointer is lent the caller's bytes serves as a zero-copy view. The array is handed
// back empty before it is freed.
struct LentArray {
  GByteArray* array;
  ~LentArray() {
    array->data = nullptr;
    array->len = 0;
    g_byte_array_unref(array);
  }
};

void drop_lent_array(gpointer data) {
  delete static_cast<LentArray*>(data);
}

}  // namespace

GPtr<GMimeStream> borrowed_stream(std::string_view bytes) {
  ensure_init();
  auto* lent = new LentArray{g_byte_array_new()};
  // Read-only use: the stream never writes to an array it does not own.
  lent->array->data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
  lent->array->len = static_cast<guint>(bytes.size());
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), lent->array);
  // The lent array lives exactly as long as the stream.
  g_object_set_data_full(G_OBJECT(stream.get()), "corvenzo-lent-array", lent, drop_lent_array);
  return stream;
}

base::Result<ParsedMessage> parse_message(std::string_view bytes) {
  ParsedMessage parsed;
  parsed.stream = borrowed_stream(bytes);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(parsed.stream.get()));
  parsed.message = GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), parser_options()));
  if (!parsed.message) return base::fail("nessun messaggio riconoscibile nei dati");
  return parsed;
}

namespace {

// Writes the decoded content of `object` into `sink`; false when it could not be written completely.
bool write_decoded(GMimeObject* object, GMimeStream* sink) {
  if (GMIME_IS_PART(object)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (content == nullptr) return true;  // a part with an empty body
    return g_mime_data_wrapper_write_to_stream(content, sink) >= 0;
  }
  return g_mime_object_write_content_to_stream(object, nullptr, sink) >= 0;
}

}  // namespace

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

base::Result<std::string> decoded_bytes(GMimeObject* object) {
  GPtr<GMimeStream> sink(g_mime_stream_mem_new());
  if (!write_decoded(object, sink.get())) return base::fail("contenuto della parte MIME non leggibile");
  return stream_bytes(sink.get());
}

base::Result<size_t> decoded_size(GMimeObject* object) {
  GPtr<GMimeStream> sink(g_mime_stream_null_new());
  if (!write_decoded(object, sink.get())) return base::fail("contenuto della parte MIME non leggibile");
  return static_cast<size_t>(GMIME_STREAM_NULL(sink.get())->written);
}

base::Result<std::string> decoded_text(GMimePart* part) {
  auto bytes = decoded_bytes(GMIME_OBJECT(part));
  if (!bytes) return bytes;
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  if (charset != nullptr && !is_utf8_label(charset)) {
    const char* name = g_mime_charset_iconv_name(charset);
    gsize written = 0;
    GError* error = nullptr;
    char* converted = g_convert(bytes->data(), static_cast<gssize>(bytes->size()), "UTF-8", name, nullptr,
                                &written, &error);
    if (error != nullptr) g_error_free(error);
    if (converted != nullptr) {
      std::string text(converted, written);
      g_free(converted);
      if (valid_utf8(text)) return text;
    }
  } else if (valid_utf8(*bytes)) {
    return bytes;
  }
  // Unlabelled, mislabelled or in a charset the converter does not know: the fallback charsets.
  GText fallback(g_mime_utils_decode_8bit(parser_options(), bytes->data(), bytes->size()));
  if (fallback.null() || !valid_utf8(fallback.view())) {
    return base::fail("testo non convertibile in UTF-8");
  }
  return std::string(fallback.view());
}

}  // namespace mail_sync::mime::gmime
