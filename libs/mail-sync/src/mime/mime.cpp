#include "mail_sync/mime/mime.hpp"

#include <cstring>
#include <limits>

#include "base/ascii.hpp"
#include "mail_sync/mime/gmime.hpp"

namespace mail_sync::mime {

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
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (type == nullptr) return "text/plain";
  GText text(g_mime_content_type_get_mime_type(type));
  return std::string(text.view());
}

bool is_image(GMimeObject* part) {
  return base::ascii::istarts_with(mime_type(part), "image/");
}

// Parts that have children in the numbering: multiparts only (an embedded message is one leaf).
int child_count(GMimeObject* part) {
  return GMIME_IS_MULTIPART(part) ? g_mime_multipart_get_count(GMIME_MULTIPART(part)) : 0;
}

GMimeObject* child(GMimeObject* part, int index) {
  return g_mime_multipart_get_part(GMIME_MULTIPART(part), index);
}

bool is_attachment_disposition(GMimeObject* part) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

std::optional<std::string> candidate_name(GMimeObject* part) {
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part)) {
    if (const char* name = g_mime_content_disposition_get_parameter(d, "filename")) return std::string(name);
  }
  if (GMimeContentType* t = g_mime_object_get_content_type(part)) {
    if (const char* name = g_mime_content_type_get_parameter(t, "name")) return std::string(name);
  }
  return std::nullopt;
}

base::Result<gmime::ParsedMessage> parse_bounded(std::string_view raw) {
  if (raw.size() > kMaxMessageBytes) return base::fail(std::string(kTooLarge));
  return gmime::parse_message(raw);
}

GMimeObject* root_part(const gmime::ParsedMessage& parsed) {
  return g_mime_message_get_mime_part(parsed.message.get());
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
  auto stream = gmime::borrowed_stream(bytes);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), gmime::parser_options()));
  // Header values are copied into the header list; nothing of the stream is needed afterwards.
  if (message)
    block.headers_ =
        std::make_shared<const Parsed>(Parsed{GPtr<GMimeObject>::ref(GMIME_OBJECT(message.get()))});
  return block;
}

namespace {

// The parser files the Content-* headers of a message under its root part; a header block is both lists.
std::vector<GMimeHeaderList*> header_lists(GMimeObject* message) {
  std::vector<GMimeHeaderList*> lists{g_mime_object_get_header_list(message)};
  if (GMimeObject* root = g_mime_message_get_mime_part(GMIME_MESSAGE(message))) {
    lists.push_back(g_mime_object_get_header_list(root));
  }
  return lists;
}

}  // namespace

std::optional<std::string> HeaderBlock::get(std::string_view name) const {
  if (!headers_) return std::nullopt;
  std::string key(name);
  for (GMimeHeaderList* list : header_lists(headers_->object.get())) {
    if (GMimeHeader* header = g_mime_header_list_get_header(list, key.c_str())) {
      const char* value = g_mime_header_get_value(header);
      return std::string(value == nullptr ? "" : value);
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> HeaderBlock::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers_) return out;
  for (GMimeHeaderList* list : header_lists(headers_->object.get())) {
    int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
      const char* value = g_mime_header_get_value(header);
      out.emplace_back(g_mime_header_get_name(header), value == nullptr ? "" : value);
    }
  }
  return out;
}

std::optional<base::UtcInstant> parse_date(std::string_view value) {
  gmime::ensure_init();
  std::string text(value);
  GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
  if (date == nullptr) return std::nullopt;
  auto seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return base::UtcInstant::from_unix(seconds);
}

// ---- addresses -----------------------------------------------------------------------------------------

namespace {

void append_addresses(InternetAddressList* list, std::vector<MailAddress>& into) {
  int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      append_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), into);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* name = internet_address_get_name(address);
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    std::optional<std::string> display;
    if (name != nullptr && *name != '\0') display = std::string(name);
    into.push_back(MailAddress::create(std::move(display), addr == nullptr ? "" : addr));
  }
}

}  // namespace

base::Result<std::vector<MailAddress>> parse_addresses(std::string_view value) {
  std::string text(value);
  GPtr<InternetAddressList> list(internet_address_list_parse(gmime::parser_options(), text.c_str()));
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
  if (!attachment && GMIME_IS_MULTIPART(part)) {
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
  if (!GMIME_IS_PART(part)) return {};
  std::string type = to_lower(mime_type(part));
  std::optional<std::string>* target = type == "text/plain"  ? &into.text
                                       : type == "text/html" ? &into.html
                                                             : nullptr;
  if (target == nullptr || target->has_value()) return {};
  auto text = gmime::decoded_text(GMIME_PART(part));
  if (!text) return base::fail(std::move(text.error()));
  *target = std::move(*text);
  return {};
}

}  // namespace

base::Result<ParsedBody> parse_body(std::string_view raw) {
  auto parsed = parse_bounded(raw);
  if (!parsed) {
    if (raw.size() > kMaxMessageBytes) return base::fail(std::move(parsed.error()));
    return base::fail(with_context(std::move(parsed.error()), kBadMime));
  }
  ParsedBody body;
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
  if (GMIME_IS_MULTIPART(part)) {
    int children = child_count(part);
    for (int i = 0; i < children; ++i) {
      auto r = collect_inline(child(part, i), child_section(section, depth, i), depth + 1, total, into);
      if (!r) return r;
    }
    return {};
  }
  if (into.size() >= kMaxInlineImages || !is_image(part)) return {};
  const char* header = g_mime_object_get_header(part, "Content-ID");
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
  if (!parsed) {
    if (raw.size() > kMaxMessageBytes) return base::fail(std::move(parsed.error()));
    return base::fail(with_context(std::move(parsed.error()), kBadMime));
  }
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
