#pragma once
// GMime, loaded by the first message parsed or built rather than with the programs: with GObject, GIO,
// GPGME, libassuan and the rest it brings (most of them linked to bind every symbol at load) it was a large
// share of the dynamic loader's work before `main`, on every start, ahead of any message. The declarations
// come from GMime's own headers; only the calls go through these pointers, GObject's included (GMime's
// macros call the `*_get_type` and type-check functions, so the library's code uses `is<T>` and `cast<T>`
// below instead). Plain GLib is linked as before: the programs load it anyway.
//
//   if (!gmime::ensure_init()) return base::fail(gmime::kGMimeMissing);
//   if (gmime::is<GMimePart>(object)) gmime::gm().g_mime_part_get_content(gmime::cast<GMimePart>(object));

#include <gmime/gmime.h>

#define CORVENZO_GOBJECT_FUNCTIONS \
  X(g_object_ref)                  \
  X(g_object_set_data_full)        \
  X(g_object_unref)                \
  X(g_type_check_instance_cast)    \
  X(g_type_check_instance_is_a)

#define CORVENZO_GMIME_FUNCTIONS                 \
  X(g_mime_charset_iconv_name)                   \
  X(g_mime_content_disposition_get_parameter)    \
  X(g_mime_content_disposition_is_attachment)    \
  X(g_mime_content_type_get_mime_type)           \
  X(g_mime_content_type_get_parameter)           \
  X(g_mime_content_type_parse)                   \
  X(g_mime_data_wrapper_new_with_stream)         \
  X(g_mime_data_wrapper_write_to_stream)         \
  X(g_mime_format_options_new)                   \
  X(g_mime_format_options_set_newline_format)    \
  X(g_mime_header_get_name)                      \
  X(g_mime_header_get_value)                     \
  X(g_mime_header_list_get_count)                \
  X(g_mime_header_list_get_header)               \
  X(g_mime_header_list_get_header_at)            \
  X(g_mime_init)                                 \
  X(g_mime_message_get_cc)                       \
  X(g_mime_message_get_from)                     \
  X(g_mime_message_get_message_id)               \
  X(g_mime_message_get_mime_part)                \
  X(g_mime_message_get_to)                       \
  X(g_mime_message_get_type)                     \
  X(g_mime_message_new)                          \
  X(g_mime_message_set_date)                     \
  X(g_mime_message_set_message_id)               \
  X(g_mime_message_set_mime_part)                \
  X(g_mime_message_set_subject)                  \
  X(g_mime_multipart_add)                        \
  X(g_mime_multipart_get_count)                  \
  X(g_mime_multipart_get_part)                   \
  X(g_mime_multipart_get_type)                   \
  X(g_mime_multipart_new_with_subtype)           \
  X(g_mime_object_get_content_disposition)       \
  X(g_mime_object_get_content_type)              \
  X(g_mime_object_get_content_type_parameter)    \
  X(g_mime_object_get_header)                    \
  X(g_mime_object_get_header_list)               \
  X(g_mime_object_get_type)                      \
  X(g_mime_object_set_content_type)              \
  X(g_mime_object_set_content_type_parameter)    \
  X(g_mime_object_set_disposition)               \
  X(g_mime_object_set_header)                    \
  X(g_mime_object_write_content_to_stream)       \
  X(g_mime_object_write_to_stream)               \
  X(g_mime_parser_construct_message)             \
  X(g_mime_parser_new_with_stream)               \
  X(g_mime_parser_options_get_default)           \
  X(g_mime_parser_options_set_fallback_charsets) \
  X(g_mime_part_get_content)                     \
  X(g_mime_part_get_type)                        \
  X(g_mime_part_new)                             \
  X(g_mime_part_set_content)                     \
  X(g_mime_part_set_content_encoding)            \
  X(g_mime_part_set_filename)                    \
  X(g_mime_stream_get_type)                      \
  X(g_mime_stream_mem_get_byte_array)            \
  X(g_mime_stream_mem_get_type)                  \
  X(g_mime_stream_mem_new)                       \
  X(g_mime_stream_mem_new_with_buffer)           \
  X(g_mime_stream_mem_set_byte_array)            \
  X(g_mime_stream_null_get_type)                 \
  X(g_mime_stream_null_new)                      \
  X(g_mime_text_part_new_with_subtype)           \
  X(g_mime_utils_decode_8bit)                    \
  X(g_mime_utils_header_decode_date)             \
  X(internet_address_get_name)                   \
  X(internet_address_get_type)                   \
  X(internet_address_group_get_members)          \
  X(internet_address_group_get_type)             \
  X(internet_address_list_add)                   \
  X(internet_address_list_get_address)           \
  X(internet_address_list_length)                \
  X(internet_address_list_parse)                 \
  X(internet_address_mailbox_get_addr)           \
  X(internet_address_mailbox_get_type)           \
  X(internet_address_mailbox_new)

namespace mail_sync::mime::gmime {

struct GMimeLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_GOBJECT_FUNCTIONS
  CORVENZO_GMIME_FUNCTIONS
#undef X
};

// The libraries of these names, loaded and kept until exit (GMime not yet initialised); null when either
// cannot be loaded or lacks one of the functions.
const GMimeLibrary* load_gmime(const char* gmime_soname, const char* gobject_soname);
// GMime's and GObject's own sonames, loaded once by the first caller of any thread; null as above.
const GMimeLibrary* gmime_library();

// What a caller reports when the library is missing.
inline constexpr const char* kGMimeMissing = "la libreria GMime (libgmime-3.0.so.0) non si carica";

// The type each C structure of GMime is an instance of, for the checks and casts below.
template <class T>
struct TypeOf;
#define CORVENZO_GMIME_TYPE(Struct, getter)            \
  template <>                                          \
  struct TypeOf<Struct> {                              \
    static constexpr auto get = &GMimeLibrary::getter; \
  };
CORVENZO_GMIME_TYPE(GMimeObject, g_mime_object_get_type)
CORVENZO_GMIME_TYPE(GMimeMessage, g_mime_message_get_type)
CORVENZO_GMIME_TYPE(GMimeMultipart, g_mime_multipart_get_type)
CORVENZO_GMIME_TYPE(GMimePart, g_mime_part_get_type)
CORVENZO_GMIME_TYPE(GMimeStream, g_mime_stream_get_type)
CORVENZO_GMIME_TYPE(GMimeStreamMem, g_mime_stream_mem_get_type)
CORVENZO_GMIME_TYPE(GMimeStreamNull, g_mime_stream_null_get_type)
CORVENZO_GMIME_TYPE(InternetAddress, internet_address_get_type)
CORVENZO_GMIME_TYPE(InternetAddressGroup, internet_address_group_get_type)
CORVENZO_GMIME_TYPE(InternetAddressMailbox, internet_address_mailbox_get_type)
#undef CORVENZO_GMIME_TYPE

// The loaded library, for code that holds an object GMime made (which it then is) or has checked
// `ensure_init`.
inline const GMimeLibrary& gm() {
  return *gmime_library();
}

// GMIME_IS_PART(instance) and the like: whether an instance is a `T` (or derives from it); never for null.
template <class T>
bool is(const void* instance) {
  if (instance == nullptr) return false;
  auto* typed = static_cast<GTypeInstance*>(const_cast<void*>(instance));
  return gm().g_type_check_instance_is_a(typed, (gm().*TypeOf<T>::get)()) != FALSE;
}

// GMIME_PART(instance) and the like: the instance as a `T`, which GObject checks (and warns of a mismatch).
template <class T>
T* cast(void* instance) {
  return reinterpret_cast<T*>(
      gm().g_type_check_instance_cast(static_cast<GTypeInstance*>(instance), (gm().*TypeOf<T>::get)()));
}

// G_OBJECT(instance).
inline GObject* object(void* instance) {
  return reinterpret_cast<GObject*>(
      gm().g_type_check_instance_cast(static_cast<GTypeInstance*>(instance), G_TYPE_OBJECT));
}

}  // namespace mail_sync::mime::gmime
