#include "corvenzo/html/gumbo_tree.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace corvenzo::html {

// Bump allocation in growing chunks. Gumbo grows its vectors by allocating anew and freeing the old block,
// so what is freed is simply left in place; the whole arena goes at once.
//
// A capped arena never fails an allocation back into gumbo (it would dereference the null): at the cap it
// leaves the parse with longjmp to the frame in `parse_or_escape`. Only C frames of gumbo and this
// allocator lie between, none holding anything that needs a destructor, and gumbo keeps all its state in
// the arena and on those frames, so abandoning them loses nothing but arena memory.
struct ParsedHtml::Arena {
  std::vector<char*> chunks;
  char* cursor = nullptr;
  size_t left = 0;
  size_t next_chunk = 64 * 1024;
  size_t taken = 0;  // bytes handed out
  size_t reserved = 0;
  size_t cap = SIZE_MAX;
  size_t node_allocations = 0;  // allocations of a node's size: at least the number of nodes made
  size_t max_node_allocations = SIZE_MAX;
  std::jmp_buf* escape = nullptr;

  Arena() { chunks.reserve(64); }
  ~Arena() {
    for (char* c : chunks)
      std::free(c);
  }

  [[noreturn]] void fail() {
    if (escape) std::longjmp(*escape, 1);
    throw std::bad_alloc();
  }

  void* allocate(size_t size) {
    if (size > cap) fail();
    if (size == sizeof(GumboNode) && ++node_allocations > max_node_allocations) fail();
    size = (size + 15) & ~size_t{15};
    if (size > left) {
      if (size > cap - reserved) fail();
      const size_t chunk = std::min(std::max(next_chunk, size), cap - reserved);
      char* c = static_cast<char*>(std::malloc(chunk));
      if (!c || chunks.size() == chunks.capacity()) {
        std::free(c);
        fail();
      }
      chunks.push_back(c);
      reserved += chunk;
      cursor = c;
      left = chunk;
      if (next_chunk < 16 * 1024 * 1024) next_chunk *= 2;
    }
    void* p = cursor;
    cursor += size;
    left -= size;
    taken += size;
    return p;
  }

  static void* gumbo_allocate(void* self, size_t size) { return static_cast<Arena*>(self)->allocate(size); }
  static void gumbo_free(void*, void*) {}
};

namespace {

// The landing frame of an abandoned parse: plain C data only.
GumboOutput* parse_or_escape(const GumboOptions* options, const char* data, size_t size, std::jmp_buf* env,
                             std::jmp_buf** escape) {
  *escape = env;
  if (setjmp(*env) != 0) {
    *escape = nullptr;
    return nullptr;
  }
  GumboOutput* out = gumbo_parse_with_options(options, data, size);
  *escape = nullptr;
  return out;
}

}  // namespace

ParsedHtml::ParsedHtml() : arena_(std::make_unique<Arena>()) {}
ParsedHtml::ParsedHtml(ParsedHtml&&) noexcept = default;
ParsedHtml& ParsedHtml::operator=(ParsedHtml&&) noexcept = default;
ParsedHtml::~ParsedHtml() = default;

ParsedHtml ParsedHtml::parse(std::string_view html) {
  ParsedHtml p;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::gumbo_allocate;
  options.deallocator = &Arena::gumbo_free;
  options.userdata = p.arena_.get();
  options.max_errors = 0;
  p.output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  return p;
}

std::optional<ParsedHtml> ParsedHtml::parse_capped(std::string_view html, size_t max_bytes,
                                                   size_t max_node_allocations) {
  ParsedHtml p;
  p.arena_->cap = max_bytes;
  p.arena_->max_node_allocations = max_node_allocations;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::gumbo_allocate;
  options.deallocator = &Arena::gumbo_free;
  options.userdata = p.arena_.get();
  options.max_errors = 0;
  std::jmp_buf env;
  p.output_ = parse_or_escape(&options, html.data(), html.size(), &env, &p.arena_->escape);
  if (!p.output_) return std::nullopt;
  return p;
}

bool ParsedHtml::quirks() const {
  return output_->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
}

size_t ParsedHtml::arena_bytes() const {
  return arena_->taken;
}

size_t ParsedHtml::node_allocations() const {
  return arena_->node_allocations;
}

const GumboNode* ParsedHtml::document() const {
  return output_->document;
}
const GumboNode* ParsedHtml::root() const {
  return output_->root;
}

std::string_view element_tag(const GumboNode* node, std::string& buf) {
  const GumboElement& e = node->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  buf.assign(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  for (char& c : buf)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return buf;
}

std::optional<std::string_view> GumboElementView::attribute(std::string_view name) const {
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

void GumboElementView::visit_attributes(std::span<const std::string_view>, AttributeVisitor& visit) const {
  const GumboVector& attrs = node_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    visit(a->name, a->value);
  }
}

}  // namespace corvenzo::html
