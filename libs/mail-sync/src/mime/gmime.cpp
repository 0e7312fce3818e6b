#include "mail_sync/mime/gmime.hpp"

namespace mail_sync::mime::gmime {

namespace {

GMimeFormatOptions* g_crlf = nullptr;

const GMimeLibrary* init_once() {
  const GMimeLibrary* api = gmime_library();
  if (api == nullptr) return nullptr;
  api->g_mime_init();
  // Headers and unlabelled text in raw 8-bit are read as UTF-8 when they are valid UTF-8, else as
  // windows-1252 (a superset of Latin-1 that most such mail really is).
  static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
  api->g_mime_parser_options_set_fallback_charsets(api->g_mime_parser_options_get_default(), fallback);
  g_crlf = api->g_mime_format_options_new();
  api->g_mime_format_options_set_newline_format(g_crlf, GMIME_NEWLINE_FORMAT_DOS);
  return api;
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

const GMimeLibrary* ensure_init() {
  static const GMimeLibrary* const api = init_once();
  return api;
}

base::Result<void> ready() {
  if (ensure_init() == nullptr) return base::fail(kGMimeMissing);
  return {};
}

GMimeParserOptions* parser_options() {
  return ensure_init()->g_mime_parser_options_get_default();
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
  const GMimeLibrary& api = *ensure_init();
  auto* lent = new LentArray{g_byte_array_new()};
  // Read-only use: the stream never writes to an array it does not own.
  lent->array->data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
  lent->array->len = static_cast<guint>(bytes.size());
  GPtr<GMimeStream> stream(api.g_mime_stream_mem_new());
  api.g_mime_stream_mem_set_byte_array(cast<GMimeStreamMem>(stream.get()), lent->array);
  // The lent array lives exactly as long as the stream.
  api.g_object_set_data_full(object(stream.get()), "corvenzo-lent-array", lent, drop_lent_array);
  return stream;
}

base::Result<ParsedMessage> parse_message(std::string_view bytes) {
  const GMimeLibrary* api = ensure_init();
  if (api == nullptr) return base::fail(kGMimeMissing);
  ParsedMessage parsed;
  parsed.stream = borrowed_stream(bytes);
  GPtr<GMimeParser> parser(api->g_mime_parser_new_with_stream(parsed.stream.get()));
  parsed.message = GPtr<GMimeMessage>(api->g_mime_parser_construct_message(parser.get(), parser_options()));
  if (!parsed.message) return base::fail("nessun messaggio riconoscibile nei dati");
  return parsed;
}

namespace {

// Writes the decoded content of `object` into `sink`; false when it could not be written completely.
bool write_decoded(GMimeObject* object, GMimeStream* sink) {
  if (is<GMimePart>(object)) {
    GMimeDataWrapper* content = gm().g_mime_part_get_content(cast<GMimePart>(object));
    if (content == nullptr) return true;  // a part with an empty body
    return gm().g_mime_data_wrapper_write_to_stream(content, sink) >= 0;
  }
  return gm().g_mime_object_write_content_to_stream(object, nullptr, sink) >= 0;
}

}  // namespace

std::string stream_bytes(GMimeStream* stream) {
  GByteArray* array = gm().g_mime_stream_mem_get_byte_array(cast<GMimeStreamMem>(stream));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

base::Result<std::string> decoded_bytes(GMimeObject* object) {
  GPtr<GMimeStream> sink(gm().g_mime_stream_mem_new());
  if (!write_decoded(object, sink.get())) return base::fail("contenuto della parte MIME non leggibile");
  return stream_bytes(sink.get());
}

base::Result<size_t> decoded_size(GMimeObject* object) {
  GPtr<GMimeStream> sink(gm().g_mime_stream_null_new());
  if (!write_decoded(object, sink.get())) return base::fail("contenuto della parte MIME non leggibile");
  return static_cast<size_t>(cast<GMimeStreamNull>(sink.get())->written);
}

base::Result<std::string> decoded_text(GMimePart* part) {
  auto bytes = decoded_bytes(cast<GMimeObject>(part));
  if (!bytes) return bytes;
  const char* charset = gm().g_mime_object_get_content_type_parameter(cast<GMimeObject>(part), "charset");
  if (charset != nullptr && !is_utf8_label(charset)) {
    const char* name = gm().g_mime_charset_iconv_name(charset);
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
  GText fallback(gm().g_mime_utils_decode_8bit(parser_options(), bytes->data(), bytes->size()));
  if (fallback.null() || !valid_utf8(fallback.view())) {
    return base::fail("testo non convertibile in UTF-8");
  }
  return std::string(fallback.view());
}

}  // namespace mail_sync::mime::gmime
