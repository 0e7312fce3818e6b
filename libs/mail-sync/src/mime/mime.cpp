#include "mail_sync/mime/mime.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

#include "base/ascii.hpp"
#include "mail_sync/mime/gmime.hpp"

namespace mail_sync::mime {

using gmime::cast;
using gmime::gm;
using gmime::is;

namespace {

using gmime::GPtr;
using gmime::GText;

using base::ascii::to_lower;

base::Error with_context(base::Error error, std::string_view outer) {
  return std::move(error).context(std::string(outer));
}

std::string child_section(const std::string& parent, int depth, int index) {
  std::string number = std::to_string(index + 1);
  return depth == 0 ? number : parent + "." + number;
}

std::string mime_type(GMimeObject* part) {
  GMimeContentType* type = gm().g_mime_object_get_content_type(part);
  if (type == nullptr) return "text/plain";
  GText text(gm().g_mime_content_type_get_mime_type(type));
  return std::string(text.view());
}

bool is_image(GMimeObject* part) {
  return base::ascii::istarts_with(mime_type(part), "image/");
}

// Parts that have children in the numbering: multiparts only (an embedded message is one leaf).
int child_count(GMimeObject* part) {
  return is<GMimeMultipart>(part) ? gm().g_mime_multipart_get_count(cast<GMimeMultipart>(part)) : 0;
}

GMimeObject* child(GMimeObject* part, int index) {
  return gm().g_mime_multipart_get_part(cast<GMimeMultipart>(part), index);
}

bool is_attachment_disposition(GMimeObject* part) {
  GMimeContentDisposition* disposition = gm().g_mime_object_get_content_disposition(part);
  return disposition != nullptr && gm().g_mime_content_disposition_is_attachment(disposition);
}

std::optional<std::string> candidate_name(GMimeObject* part) {
  if (GMimeContentDisposition* d = gm().g_mime_object_get_content_disposition(part)) {
    if (const char* name = gm().g_mime_content_disposition_get_parameter(d, "filename"))
      return std::string(name);
  }
  if (GMimeContentType* t = gm().g_mime_object_get_content_type(part)) {
    if (const char* name = gm().g_mime_content_type_get_parameter(t, "name")) return std::string(name);
  }
  return std::nullopt;
}

// ---- repairs and the part cap, before GMime sees the bytes ---------------------------------------------

bool is_lwsp(char c) {
  return c == ' ' || c == '\t';
}

// The line at `at` without its line end, and where the next one starts.
std::string_view line_at(std::string_view bytes, size_t at, size_t& next) {
  size_t end = bytes.find('\n', at);
  next = end == std::string_view::npos ? bytes.size() : end + 1;
  std::string_view line = bytes.substr(at, (end == std::string_view::npos ? bytes.size() : end) - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The first `needle` (lower case) in `text` from `from` on, letters compared without regard to case.
// Every header line of a message goes through it twice, so letters are lowered here (ASCII only, as
// g_ascii_tolower does) rather than by a call into GLib for each byte, and a position whose first letter
// differs is passed over at once.
size_t ifind(std::string_view text, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = needle[0];
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (lower(text[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && lower(text[i + k]) == needle[k])
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool is_blank(std::string_view line) {
  for (char c : line)
    if (!is_lwsp(c)) return false;
  return true;
}

// What reads as a header field's first line: a name without blanks or control characters (8-bit ones are
// let pass, as GMime lets them), then (after blanks some senders put there) the colon.
bool is_field_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ' && line[i] != 127 && line[i] != ':')
    ++i;
  if (i == 0) return false;
  while (i < line.size() && is_lwsp(line[i]))
    ++i;
  return i < line.size() && line[i] == ':';
}

// GMime refuses a whole header block whose first line is a continuation; such lines (and their own
// continuations) belong to no field and are dropped, the rest is read. A first line of blanks only is the
// blank line before an empty header section and stays.
std::string_view without_leading_continuation(std::string_view bytes) {
  while (!bytes.empty() && is_lwsp(bytes.front())) {
    size_t next = 0;
    if (is_blank(line_at(bytes, 0, next))) break;
    bytes.remove_prefix(next);
  }
  return bytes;
}

// Where the header section ends without a blank line: the start of the first line, after at least one
// field, that is neither a field nor a continuation (GMime would drop it and every line after it as bad
// headers). Npos when the section ends properly.
size_t body_start_without_blank_line(std::string_view bytes) {
  bool seen_field = false;
  for (size_t at = 0, next = 0; at < bytes.size(); at = next) {
    std::string_view line = line_at(bytes, at, next);
    if (is_blank(line)) return std::string_view::npos;
    if (is_lwsp(line.front())) continue;
    if (!is_field_line(line)) return seen_field ? at : std::string_view::npos;
    seen_field = true;
  }
  return std::string_view::npos;
}

// The value of a `boundary=` parameter that starts at `at` (just after the name); empty when none.
std::string_view boundary_value(std::string_view line, size_t at) {
  while (at < line.size() && is_lwsp(line[at]))
    ++at;
  if (at >= line.size() || line[at] != '=') return {};
  ++at;
  while (at < line.size() && is_lwsp(line[at]))
    ++at;
  if (at < line.size() && line[at] == '"') {
    size_t end = line.find('"', at + 1);
    if (end == std::string_view::npos) end = line.size();
    return line.substr(at + 1, end - at - 1);
  }
  size_t end = at;
  while (end < line.size() && line[end] != ';' && line[end] != '"' && !is_lwsp(line[end]))
    ++end;
  return line.substr(at, end - at);
}

// Where the parse stops so that GMime builds at most `kMaxParts` parts: the start of the delimiter line
// that would open one more, or npos. One linear pass: the boundaries that header lines declare are
// collected as they come (an embedded message's own header section included), and each line of "--" and a
// declared boundary (as GMime matches them: the whole rest of the line, blanks aside) opens a part. A
// boundary in a form this pass does not read (RFC 2231 parameters), or more declared boundaries than a
// message needs, makes every "--" line count: the cap then cuts earlier, never later.
size_t parts_cut_offset(std::string_view bytes) {
  constexpr size_t kMaxBoundaries = 256;
  std::unordered_set<std::string_view> boundaries;
  bool every_dash_line = false;
  bool in_headers = true;
  bool embedded = false;  // the header section names a message/ type: another header section follows
  size_t opened = 0;
  for (size_t at = 0, next = 0; at < bytes.size(); at = next) {
    std::string_view line = line_at(bytes, at, next);
    if (line.size() >= 2 && line[0] == '-' && line[1] == '-') {
      std::string_view rest = line.substr(2);
      while (!rest.empty() && is_lwsp(rest.back()))
        rest.remove_suffix(1);
      bool closing = rest.size() >= 2 && rest.ends_with("--") &&
                     (every_dash_line || boundaries.contains(rest.substr(0, rest.size() - 2)));
      if (closing) {
        in_headers = false;
        continue;
      }
      if (every_dash_line || boundaries.contains(rest)) {
        if (++opened > kMaxParts) return at;
        in_headers = true;
        embedded = false;
        continue;
      }
    }
    if (!in_headers) continue;
    if (is_blank(line)) {
      in_headers = embedded;
      embedded = false;
      continue;
    }
    if (ifind(line, "message/", 0) != std::string_view::npos) embedded = true;
    for (size_t found = 0; (found = ifind(line, "boundary", found)) != std::string_view::npos;) {
      found += 8;
      if (found < line.size() && line[found] == '*') every_dash_line = true;
      std::string_view value = boundary_value(line, found);
      if (value.empty()) continue;
      if (boundaries.size() >= kMaxBoundaries)
        every_dash_line = true;
      else
        boundaries.insert(value);
    }
  }
  return std::string_view::npos;
}

// A parsed message over the caller's bytes, or over a repaired copy it owns (declared first: the parse
// refers to it and goes first).
struct Bounded {
  std::unique_ptr<std::string> repaired;
  gmime::ParsedMessage parsed;
  bool cut = false;
};

base::Result<Bounded> parse_bounded(std::string_view raw) {
  if (raw.size() > kMaxMessageBytes) return base::fail(std::string(kTooLarge));
  Bounded out;
  std::string_view bytes = without_leading_continuation(raw);
  if (size_t body = body_start_without_blank_line(bytes); body != std::string_view::npos) {
    std::string_view eol = body >= 2 && bytes[body - 2] == '\r' ? "\r\n" : "\n";
    out.repaired = std::make_unique<std::string>();
    out.repaired->reserve(bytes.size() + eol.size());
    out.repaired->append(bytes.substr(0, body)).append(eol).append(bytes.substr(body));
    bytes = *out.repaired;
  }
  if (size_t cut = parts_cut_offset(bytes); cut != std::string_view::npos) {
    // The line end before a delimiter belongs to the delimiter, not to the part it closes.
    if (cut > 0 && bytes[cut - 1] == '\n') --cut;
    if (cut > 0 && bytes[cut - 1] == '\r') --cut;
    bytes = bytes.substr(0, cut);
    out.cut = true;
  }
  auto parsed = gmime::parse_message(bytes);
  if (!parsed) return base::fail(std::move(parsed.error()));
  out.parsed = std::move(*parsed);
  return out;
}

// Why a message was not parsed, as its reader is told: a message over the size limit, or one met without
// the library, is not bad MIME.
base::Error unparsed(base::Error error, std::string_view raw) {
  if (raw.size() > kMaxMessageBytes || gmime::ensure_init() == nullptr) return error;
  return with_context(std::move(error), kBadMime);
}

GMimeObject* root_part(const Bounded& bounded) {
  return gm().g_mime_message_get_mime_part(bounded.parsed.message.get());
}

// RFC 2045 reads `Content-Type: text` without subtype as text/plain; GMime makes it application/octet-stream
// and drops its parameters (the charset). The part gets the type it means, parameters kept.
void mend_type(GMimeObject* part) {
  const char* header = gm().g_mime_object_get_header(part, "Content-Type");
  if (header == nullptr) return;
  std::string_view value = header;
  while (!value.empty() && g_ascii_isspace(value.front()))
    value.remove_prefix(1);
  if (!base::ascii::istarts_with(value, "text")) return;
  std::string_view rest = value.substr(4);
  size_t blanks = 0;
  while (blanks < rest.size() && g_ascii_isspace(rest[blanks]))
    ++blanks;
  if (blanks < rest.size() && rest[blanks] != ';') return;  // a subtype, or another type that starts so
  std::string mended = "text/plain" + std::string(rest.substr(blanks));
  GPtr<GMimeContentType> type(gm().g_mime_content_type_parse(gmime::parser_options(), mended.c_str()));
  if (type) gm().g_mime_object_set_content_type(part, type.get());
}

// The Content-ID between its brackets and blanks, as the HTML's "cid:" refers to it.
std::string bare_content_id(std::string_view value) {
  auto trim_blank = [](std::string_view& v) {
    while (!v.empty() && g_ascii_isspace(v.front()))
      v.remove_prefix(1);
    while (!v.empty() && g_ascii_isspace(v.back()))
      v.remove_suffix(1);
  };
  trim_blank(value);
  while (!value.empty() && (value.front() == '<' || value.front() == '>'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == '<' || value.back() == '>'))
    value.remove_suffix(1);
  trim_blank(value);
  return std::string(value);
}

std::optional<uint64_t> section_number(std::string_view component) {
  if (!component.empty() && component.front() == '+') component.remove_prefix(1);
  if (component.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : component) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

// ---- header blocks -------------------------------------------------------------------------------------

struct HeaderBlock::Parsed {
  GPtr<GMimeObject> object;
};

HeaderBlock HeaderBlock::read(std::string_view bytes) {
  HeaderBlock block;
  // Without the library nothing reads; the header sync asks `gmime::ready` first and stops there.
  if (gmime::ensure_init() == nullptr) return block;
  auto stream = gmime::borrowed_stream(without_leading_continuation(bytes));
  GPtr<GMimeParser> parser(gm().g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(gm().g_mime_parser_construct_message(parser.get(), gmime::parser_options()));
  // Header values are copied into the header list; nothing of the stream is needed afterwards.
  if (message)
    block.headers_ =
        std::make_shared<const Parsed>(Parsed{GPtr<GMimeObject>::ref(cast<GMimeObject>(message.get()))});
  return block;
}

namespace {

// The parser files the Content-* headers of a message under its root part; a header block is both lists.
std::vector<GMimeHeaderList*> header_lists(GMimeObject* message) {
  std::vector<GMimeHeaderList*> lists{gm().g_mime_object_get_header_list(message)};
  if (GMimeObject* root = gm().g_mime_message_get_mime_part(cast<GMimeMessage>(message))) {
    lists.push_back(gm().g_mime_object_get_header_list(root));
  }
  return lists;
}

}  // namespace

std::optional<std::string> HeaderBlock::get(std::string_view name) const {
  if (!headers_) return std::nullopt;
  std::string key(name);
  for (GMimeHeaderList* list : header_lists(headers_->object.get())) {
    if (GMimeHeader* header = gm().g_mime_header_list_get_header(list, key.c_str())) {
      const char* value = gm().g_mime_header_get_value(header);
      return std::string(value == nullptr ? "" : value);
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> HeaderBlock::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers_) return out;
  for (GMimeHeaderList* list : header_lists(headers_->object.get())) {
    int count = gm().g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = gm().g_mime_header_list_get_header_at(list, i);
      const char* value = gm().g_mime_header_get_value(header);
      out.emplace_back(gm().g_mime_header_get_name(header), value == nullptr ? "" : value);
    }
  }
  return out;
}

std::optional<base::UtcInstant> parse_date(std::string_view value) {
  if (gmime::ensure_init() == nullptr) return std::nullopt;
  std::string text(value);
  GDateTime* date = gm().g_mime_utils_header_decode_date(text.c_str());
  if (date == nullptr) return std::nullopt;
  auto seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return base::UtcInstant::from_unix(seconds);
}

// ---- addresses -----------------------------------------------------------------------------------------

namespace {

void append_addresses(InternetAddressList* list, std::vector<MailAddress>& into) {
  int count = gm().internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = gm().internet_address_list_get_address(list, i);
    if (is<InternetAddressGroup>(address)) {
      append_addresses(gm().internet_address_group_get_members(cast<InternetAddressGroup>(address)), into);
      continue;
    }
    if (!is<InternetAddressMailbox>(address)) continue;
    const char* name = gm().internet_address_get_name(address);
    const char* addr = gm().internet_address_mailbox_get_addr(cast<InternetAddressMailbox>(address));
    std::optional<std::string> display;
    if (name != nullptr && *name != '\0') display = std::string(name);
    into.push_back(MailAddress::create(std::move(display), addr == nullptr ? "" : addr));
  }
}

}  // namespace

base::Result<std::vector<MailAddress>> parse_addresses(std::string_view value) {
  if (auto r = gmime::ready(); !r) return base::fail(std::move(r.error()));
  std::string text(value);
  GPtr<InternetAddressList> list(gm().internet_address_list_parse(gmime::parser_options(), text.c_str()));
  if (!list) {
    return base::fail(with_context(base::Error("nessun indirizzo leggibile"), kBadAddress));
  }
  std::vector<MailAddress> out;
  append_addresses(list.get(), out);
  return out;
}

// ---- header block to message ---------------------------------------------------------------------------

MailMessage parse_header(std::string_view header_block, const Folder& folder, int64_t uid,
                         base::UtcInstant received, bool seen, bool flagged, bool answered) {
  HeaderBlock headers = HeaderBlock::read(header_block);
  mail_core::models::NewMessage input;
  input.accountId = folder.accountId;
  input.folderId = folder.id;
  input.folderRole = folder.role;
  input.uid = uid;
  input.isSeen = seen;
  input.isFlagged = flagged;
  input.isAnswered = answered;

  auto addresses = [&](std::string_view name) {
    std::vector<MailAddress> out;
    if (auto value = headers.get(name)) {
      if (auto parsed = parse_addresses(*value)) out = std::move(*parsed);
    }
    return out;
  };
  if (auto from = addresses("From"); !from.empty()) input.from = std::move(from.front());

  input.date = received;
  if (auto value = headers.get("Date")) {
    if (auto date = parse_date(*value)) input.date = *date;
  }
  if (auto type = headers.get("Content-Type"))
    input.hasAttachments = base::ascii::istarts_with(*type, "multipart/mixed");
  input.messageId = headers.get("Message-ID");
  input.inReplyTo = headers.get("In-Reply-To");
  if (auto refs = headers.get("References")) {
    std::string_view rest = *refs;
    while (!rest.empty()) {
      size_t start = 0;
      while (start < rest.size() && g_ascii_isspace(rest[start]))
        ++start;
      size_t end = start;
      while (end < rest.size() && !g_ascii_isspace(rest[end]))
        ++end;
      if (end > start) input.references.emplace_back(rest.substr(start, end - start));
      rest.remove_prefix(end);
    }
  }
  if (auto subject = headers.get("Subject")) {
    input.subject = *subject;
  } else if (!headers.ok()) {
    input.subject = std::string(kUnreadableHeaders);
  }
  input.to = addresses("To");
  input.cc = addresses("Cc");
  return MailMessage::create(std::move(input));
}

// ---- whole message to texts and attachments ------------------------------------------------------------

namespace {

// The descent: one part at `section`, `depth` levels below the root.
base::Result<void> walk(GMimeObject* part, const std::string& section, int depth, ParsedBody& into) {
  if (depth > kMaxDepth) return base::fail(std::string(kTooDeep));
  std::optional<std::string> name = candidate_name(part);
  bool attachment = is_attachment_disposition(part);
  int children = child_count(part);
  if (!attachment && is<GMimeMultipart>(part)) {
    for (int i = 0; i < children; ++i) {
      if (auto r = walk(child(part, i), child_section(section, depth, i), depth + 1, into); !r) return r;
    }
    return {};
  }
  if (attachment || name) {
    auto size = gmime::decoded_size(part);
    if (!size) return base::fail(std::move(size.error()));
    into.attachments.push_back(AttachmentInfo{section, name ? *name : std::string(kDefaultAttachmentName),
                                              mime_type(part), static_cast<int64_t>(*size)});
    return {};
  }
  if (!is<GMimePart>(part)) return {};
  mend_type(part);
  std::string type = to_lower(mime_type(part));
  std::optional<std::string>* target = type == "text/plain"  ? &into.text
                                       : type == "text/html" ? &into.html
                                                             : nullptr;
  if (target == nullptr || target->has_value()) return {};
  auto text = gmime::decoded_text(cast<GMimePart>(part));
  if (!text) return base::fail(std::move(text.error()));
  *target = std::move(*text);
  return {};
}

}  // namespace

base::Result<ParsedBody> parse_body(std::string_view raw) {
  auto parsed = parse_bounded(raw);
  if (!parsed) return base::fail(unparsed(std::move(parsed.error()), raw));
  ParsedBody body;
  if (parsed->cut) body.notice = std::string(kPartsCut);
  GMimeObject* root = root_part(*parsed);
  if (root == nullptr) return body;
  if (auto r = walk(root, "1", 0, body); !r) return base::fail(std::move(r.error()));
  return body;
}

// ---- inline images -------------------------------------------------------------------------------------

namespace {

// The descent: one part at `section`, `depth` levels below the root; `total` is the decoded bytes collected
// so far.
base::Result<void> collect_inline(GMimeObject* part, const std::string& section, int depth, size_t& total,
                                  std::vector<InlineImage>& into) {
  if (depth > kMaxDepth) return base::fail(std::string(kTooDeep));
  if (is<GMimeMultipart>(part)) {
    int children = child_count(part);
    for (int i = 0; i < children; ++i) {
      auto r = collect_inline(child(part, i), child_section(section, depth, i), depth + 1, total, into);
      if (!r) return r;
    }
    return {};
  }
  if (into.size() >= kMaxInlineImages || !is_image(part)) return {};
  const char* header = gm().g_mime_object_get_header(part, "Content-ID");
  if (header == nullptr) return {};
  std::string id = bare_content_id(header);
  if (id.empty() || id.size() > kMaxContentIdBytes) return {};
  // The size first, so that an oversized image is never held in memory.
  auto size = gmime::decoded_size(part);
  if (!size || *size > kMaxInlineImageBytes || total + *size > kMaxInlineTotalBytes) return {};
  auto bytes = gmime::decoded_bytes(part);
  if (!bytes) return {};
  total += bytes->size();
  into.push_back(InlineImage{std::move(id), section, std::move(*bytes)});
  return {};
}

}  // namespace

base::Result<std::vector<InlineImage>> inline_images(std::string_view raw) {
  auto parsed = parse_bounded(raw);
  if (!parsed) return base::fail(unparsed(std::move(parsed.error()), raw));
  std::vector<InlineImage> images;
  GMimeObject* root = root_part(*parsed);
  if (root == nullptr) return images;
  size_t total = 0;
  if (auto r = collect_inline(root, "1", 0, total, images); !r) return base::fail(std::move(r.error()));
  return images;
}

// ---- one part's bytes ----------------------------------------------------------------------------------

base::Result<std::string> attachment_bytes(std::string_view raw, std::string_view section) {
  auto parsed = parse_bounded(raw);
  if (!parsed) return base::fail(std::move(parsed.error()));

  std::vector<uint64_t> numbers;
  std::string_view rest = section;
  while (true) {
    size_t dot = rest.find('.');
    auto number = section_number(rest.substr(0, dot));
    if (!number) return base::fail(std::string(kBadSection));
    // A part at depth n has n numbers; parse_body refuses a message with a part below kMaxDepth.
    if (numbers.size() == static_cast<size_t>(kMaxDepth)) return base::fail(std::string(kTooDeep));
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }

  GMimeObject* part = root_part(*parsed);
  if (part == nullptr) return base::fail(std::string(kNoSuchPart));
  // A root that is itself an attachment by its disposition is listed at "1" whatever its type, so "1"
  // must reach it, not its first child.
  bool root_is_listed_attachment = numbers.size() == 1 && numbers[0] == 1 && is_attachment_disposition(part);
  if (!root_is_listed_attachment) {
    for (size_t i = 0; i < numbers.size(); ++i) {
      int children = child_count(part);
      if (i == 0 && numbers[i] == 1 && children == 0) continue;
      if (static_cast<uint64_t>(children) < numbers[i]) return base::fail(std::string(kNoSuchPart));
      part = child(part, static_cast<int>(numbers[i] - 1));
    }
  }
  auto bytes = gmime::decoded_bytes(part);
  if (!bytes) return base::fail(with_context(std::move(bytes.error()), kUndecodable));
  return bytes;
}

}  // namespace mail_sync::mime
