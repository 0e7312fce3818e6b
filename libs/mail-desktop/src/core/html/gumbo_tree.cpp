#include "corvenzo/html/gumbo_tree.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace corvenzo::html {

// Bump allocation in growing chunks. Gumbo grows its vectors by allocating anew and freeing the old block,
// so what is freed is simply left in place; the whole arena goes at once.
struct ParsedHtml::Arena {
  std::vector<char*> chunks;
  char* cursor = nullptr;
  size_t left = 0;
  size_t next_chunk = 64 * 1024;

  ~Arena() {
    for (char* c : chunks)
      std::free(c);
  }

  void* allocate(size_t size) {
    size = (size + 15) & ~size_t{15};
    if (size > left) {
      const size_t chunk = std::max(next_chunk, size);
      char* c = static_cast<char*>(std::malloc(chunk));
      if (!c) throw std::bad_alloc();
      chunks.push_back(c);
      cursor = c;
      left = chunk;
      if (next_chunk < 16 * 1024 * 1024) next_chunk *= 2;
    }
    void* p = cursor;
    cursor += size;
    left -= size;
    return p;
  }

  static void* gumbo_allocate(void* self, size_t size) { return static_cast<Arena*>(self)->allocate(size); }
  static void gumbo_free(void*, void*) {}
};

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

}  // namespace corvenzo::html
