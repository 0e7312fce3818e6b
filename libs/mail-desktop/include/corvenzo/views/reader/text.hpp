#pragma once
// The reader's decisions that need no window: the plain-text body's analysis into quotes and links, the
// attachment name rules, the size text of an attachment chip, the preview files under "Previews" and where
// a save panel starts. Pure functions, callable from any thread (write_preview writes files).
//
//   auto body = PlainBody::build(message.plain_body());   // once per message, then drawn from the cache
//   if (previewable(a.filename)) auto path = write_preview(paths.previews_dir(), a.filename, bytes, clock);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "corvenzo/i18n/catalog.hpp"

namespace corvenzo::views::reader {

// A half-open range of byte offsets into PlainBody::text.
struct TextRange {
  size_t start = 0, end = 0;
  bool operator==(const TextRange&) const = default;
};

struct PlainLink {
  TextRange range;
  std::string url;
  bool operator==(const PlainLink&) const = default;
};

// A message's text as the reader shows it: line feeds only, the quoted parts outside links, and the web
// addresses in text order. Ranges are sorted, never overlap and lie on character boundaries.
struct PlainBody {
  std::string text;
  std::vector<TextRange> quotes;
  std::vector<PlainLink> links;

  // Never fails; linear in the text's length.
  static PlainBody build(std::string_view source);
};

// A link's remainder must be longer than this to count: a bare "https://" is not a link.
inline constexpr size_t kMinLinkBytes = 8;

// ---- Attachment names
// ---------------------------------------------------------------------------------------

// A name for the preview copy: no control or path characters, no leading or trailing spaces and dots, at
// most 120 characters with the extension kept; "allegato" when nothing is left.
std::string preview_name(std::string_view name);
// Whether the system's viewers are trusted with the file's type: the extension of its preview name.
bool previewable(std::string_view name);
// The name a save panel suggests: no path separators or NUL, trimmed.
std::string suggested_save_name(std::string_view name);

inline constexpr size_t kPreviewNameCharacters = 120;
inline constexpr size_t kPreviewStemCharacters = 100;
inline constexpr size_t kPreviewExtensionBytes = 10;

// ---- Size text
// -----------------------------------------------------------------------------------------------

inline constexpr std::string_view kBytesFormat = i18n::source("%lld byte");
// "999 byte", "1 KB", "1,5 MB" (a decimal comma outside "en", "ja" and "zh-Hans"); none for an absent or
// negative size. The units are not translated.
std::optional<std::string> size_text(std::optional<int64_t> size, const i18n::Catalog& catalog);

// ---- Preview files
// -------------------------------------------------------------------------------------------

// Preview folders older than this are removed when the next preview is written.
inline constexpr int64_t kPreviewLifetimeSeconds = 86'400;

// A random version-4 UUID in lower-case hexadecimal with hyphens.
std::string random_folder_name();

// Writes the bytes privately into a new folder of its own under `folder`, after removing the folders there
// whose own modification time (links not followed) is more than a day before `clock`'s now. The error of a
// name that is not previewable is the name followed by ": anteprima non disponibile".
base::Result<std::string> write_preview(const std::string& folder, std::string_view name,
                                        std::string_view bytes, const base::Clock& clock);

// ---- Save panel
// ----------------------------------------------------------------------------------------------

// Where the save panel opens when the platform names no downloads folder: the home folder's "Downloads"
// when it is a folder, else the home folder, which is HOME, else USERPROFILE, else the temporary folder.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::string fallback_save_folder(const EnvironmentLookup& environment);

}  // namespace corvenzo::views::reader
