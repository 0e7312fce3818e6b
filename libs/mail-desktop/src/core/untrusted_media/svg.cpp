// SVG: libxml2 parses under a node limit with document type declarations refused; the reference walk and the
// surface estimate run on that tree before anything is drawn; librsvg renders a prepared copy that holds no
// reference outside itself (embedded images are decoded by the raster path and handed over as PNG).
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <base/unicode.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoders.hpp"
#include "image_libraries.hpp"
#include "svg_library.hpp"

namespace corvenzo::untrusted_media {
namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXincludeNs = "http://www.w3.org/2001/XInclude";

// libxml2, once svg_with_budget has found it loaded.
const XmlLibrary& xml() {
  return *xml_library();
}

std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : "";
}

bool is_svg_element(const xmlNode* node, std::string_view name) {
  if (node->type != XML_ELEMENT_NODE || sv(node->name) != name) return false;
  return !node->ns || sv(node->ns->href) == kSvgNs;
}

bool xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && xml_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && xml_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// ---- parsing under the node limit -------------------------------------------------------------------------

struct ParseState {
  std::size_t nodes = 0;
  bool refused = false;
  bool in_text = false;
  startElementNsSAX2Func start_element;
  charactersSAXFunc characters;
  charactersSAXFunc cdata;
  commentSAXFunc comment;
  processingInstructionSAXFunc pi;
};

ParseState& state_of(void* ctx) {
  return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Counts a node and stops the parser on the first node over the limit.
bool count_node(void* ctx, bool text) {
  ParseState& s = state_of(ctx);
  if (text && s.in_text) return true;  // one text node may arrive in several pieces
  s.in_text = text;
  if (++s.nodes > kMaxSvgNodes) {
    s.refused = true;
    xml().xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return false;
  }
  return true;
}

void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int nns,
              const xmlChar** ns, int nattr, int ndef, const xmlChar** attrs) {
  if (count_node(ctx, false))
    state_of(ctx).start_element(ctx, local, prefix, uri, nns, ns, nattr, ndef, attrs);
}
void on_end(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
  state_of(ctx).in_text = false;
  xml().xmlSAX2EndElementNs(ctx, local, prefix, uri);
}
void on_characters(void* ctx, const xmlChar* text, int len) {
  if (count_node(ctx, true)) state_of(ctx).characters(ctx, text, len);
}
void on_cdata(void* ctx, const xmlChar* text, int len) {
  if (count_node(ctx, false)) state_of(ctx).cdata(ctx, text, len);
}
void on_comment(void* ctx, const xmlChar* text) {
  if (count_node(ctx, false)) state_of(ctx).comment(ctx, text);
}
void on_pi(void* ctx, const xmlChar* target, const xmlChar* data) {
  if (count_node(ctx, false)) state_of(ctx).pi(ctx, target, data);
}
void on_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  state_of(ctx).refused = true;
  xml().xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}
void quiet(void*, const char*, ...) {}
void quiet_structured(void*, xmlErrorPtr) {}

struct DocFree {
  void operator()(xmlDoc* d) const { xml().xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr parse(std::span<const std::uint8_t> bytes) {
  // libxml2 sets up its global tables once, before any two threads parse at the same time.
  static std::once_flag init;
  std::call_once(init, xml().xmlInitParser);
  xmlParserCtxtPtr ctxt = xml().xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  ParseState state;
  xmlSAXHandler* sax = ctxt->sax;
  state.start_element = sax->startElementNs;
  state.characters = sax->characters;
  state.cdata = sax->cdataBlock;
  state.comment = sax->comment;
  state.pi = sax->processingInstruction;
  sax->startElementNs = on_start;
  sax->endElementNs = on_end;
  sax->characters = on_characters;
  sax->ignorableWhitespace = on_characters;
  sax->cdataBlock = on_cdata;
  sax->comment = on_comment;
  sax->processingInstruction = on_pi;
  sax->internalSubset = on_doctype;
  sax->error = quiet;
  sax->warning = quiet;
  sax->serror = quiet_structured;
  ctxt->_private = &state;
  // No entity substitution, no network; the document type declaration is refused before anything of it is
  // used.
  xmlDoc* raw = xml().xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool ok = raw && ctxt->wellFormed && !state.refused;
  xml().xmlFreeParserCtxt(ctxt);
  DocPtr doc(raw);
  if (!ok) return nullptr;
  return doc;
}

// ---- ids and the reference walk --------------------------------------------------------------------------

using IdIndex = std::unordered_map<std::string, xmlNode*>;

std::string_view attribute(const xmlNode* node, std::string_view name, std::string_view ns = {}) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (sv(a->name) != name) continue;
    if (ns.empty() ? a->ns == nullptr : (a->ns && sv(a->ns->href) == ns))
      return a->children ? sv(a->children->content) : std::string_view{};
  }
  return {};
}

// The href of a `use` or `image`: in the XLink namespace first, else the first attribute named href.
const xmlAttr* href_attribute(const xmlNode* node) {
  for (const xmlAttr* a = node->properties; a; a = a->next)
    if (sv(a->name) == "href" && a->ns && sv(a->ns->href) == kXlinkNs) return a;
  for (const xmlAttr* a = node->properties; a; a = a->next)
    if (sv(a->name) == "href") return a;
  return nullptr;
}

std::string_view attr_value(const xmlAttr* a) {
  return a && a->children ? sv(a->children->content) : std::string_view{};
}

void index_ids(xmlNode* node, IdIndex& index) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttr* a = node->properties; a; a = a->next)
      if (sv(a->name) == "id" && !a->ns && a->children)
        index.emplace(std::string(sv(a->children->content)), node);
    index_ids(node->children, index);
  }
}

xmlNode* use_target(const xmlNode* use, const IdIndex& index) {
  std::string_view href = attr_value(href_attribute(use));
  while (!href.empty() && xml_space(href.front()))
    href.remove_prefix(1);
  if (href.empty() || href.front() != '#') return nullptr;
  href.remove_prefix(1);
  const std::size_t space = href.find(' ');
  const std::string_view id = href.substr(0, space);
  if (space != std::string_view::npos && !trim(href.substr(space)).empty()) return nullptr;
  if (id.empty()) return nullptr;
  const auto it = index.find(std::string(id));
  return it == index.end() ? nullptr : it->second;
}

bool reference_walk_fits(xmlNode* root, const IdIndex& index) {
  std::vector<std::pair<xmlNode*, std::size_t>> stack{{root, 0}};
  std::size_t visits = 0;
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    if (level > kMaxSvgDepth || visits >= kMaxSvgVisits) return false;
    ++visits;
    if (is_svg_element(node, "use"))
      if (xmlNode* target = use_target(node, index)) stack.emplace_back(target, level + 1);
    for (xmlNode* child = node->children; child; child = child->next)
      stack.emplace_back(child, level + 1);
  }
  return true;
}

// ---- preparing the copy librsvg renders
// --------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static const auto kTable = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (const char c : text) {
    if (xml_space(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = kTable[static_cast<std::uint8_t>(c)];
    if (v < 0 || padding) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a data URL, whatever media type it declares.
std::optional<std::vector<std::uint8_t>> data_url_bytes(std::string_view url) {
  url = trim(url);
  if (url.size() < 5 ||
      !std::equal(url.begin(), url.begin() + 5, "data:", [](char a, char b) { return (a | 0x20) == b; }))
    return std::nullopt;
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view meta = url.substr(5, comma - 5);
  const std::string_view payload = url.substr(comma + 1);
  const bool base64 = meta.size() >= 7 && [&] {
    std::string tail(meta.substr(meta.size() - 7));
    for (char& c : tail)
      c = static_cast<char>(c | 0x20);
    return tail == ";base64";
  }();
  if (base64) return decode_base64(payload);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '%' && i + 2 < payload.size() && hex_value(payload[i + 1]) >= 0 &&
        hex_value(payload[i + 2]) >= 0) {
      out.push_back(static_cast<std::uint8_t>(hex_value(payload[i + 1]) * 16 + hex_value(payload[i + 2])));
      i += 2;
    } else {
      out.push_back(static_cast<std::uint8_t>(payload[i]));
    }
  }
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18], out += kAlphabet[v >> 12 & 63], out += kAlphabet[v >> 6 & 63],
        out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18], out += kAlphabet[v >> 12 & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[v >> 18], out += kAlphabet[v >> 12 & 63], out += kAlphabet[v >> 6 & 63], out += '=';
  }
  return out;
}

}  // namespace

// A group that draws through an offscreen layer, as the surface estimate sees it.
// The linear part of a transform (translations never change a box's size): x' = a x + c y, y' = b x + d y.
struct Linear {
  double a = 1, b = 0, c = 0, d = 1;
  Linear then(const Linear& outer) const {  // this applied first, then outer
    return {outer.a * a + outer.c * b, outer.b * a + outer.d * b, outer.a * c + outer.c * d,
            outer.b * c + outer.d * d};
  }
};

struct SvgLayer {
  std::string id;
  Linear transform;  // from the element's own user space to the root's user space
  std::size_t filter_primitives = 0;
  bool mask = false;
  bool clip = false;
  bool box_unknown = false;  // inside a mask, clip path or other definition: never drawn on its own
};

class SvgTree {
 public:
  RsvgHandle* handle = nullptr;
  double width = 0;
  double height = 0;
  Linear root;  // the root's view box onto its width and height
  std::vector<SvgLayer> layers;
  ~SvgTree() {
    if (handle) svg_library()->object_unref(handle);  // a handle exists only when the library does
  }
};

namespace {

// An SVG number at `p`, with its end in `end` (`p` itself when there is none). SVG writes a point whatever
// the user's locale, and the program runs under the environment's (Qt sets it), where strtod would stop at
// the point of "0.5" under a decimal comma.
double svg_number(const char* p, const char** end) {
  const char* start = p;
  if (*p == '+') ++p;
  double v = 0;
  const auto [stop, ec] = std::from_chars(p, p + std::strlen(p), v);
  if (ec != std::errc() || (p != start && *p == '-')) {
    *end = start;
    return 0;
  }
  *end = stop;
  return v;
}

// Presentation attribute or style declaration of one property, trimmed.
std::string_view property(const xmlNode* node, std::string_view name) {
  std::string_view style = attribute(node, "style");
  std::string_view found;
  while (!style.empty()) {
    const std::size_t semi = style.find(';');
    const std::string_view decl = style.substr(0, semi);
    style = semi == std::string_view::npos ? std::string_view{} : style.substr(semi + 1);
    const std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == name)
      found = trim(decl.substr(colon + 1));
  }
  if (!found.empty()) return found;
  return trim(attribute(node, name));
}

bool is_none(std::string_view v) {
  return v.empty() || v == "none";
}

// Primitives of the filters a `filter` value names: url(#id) counts the filter element's primitives, a filter
// function counts as one.
std::size_t filter_primitives(std::string_view value, const IdIndex& index) {
  std::size_t count = 0;
  while (!(value = trim(value)).empty()) {
    const std::size_t open = value.find('(');
    const std::size_t close = value.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) break;
    std::string_view fn = trim(value.substr(0, open));
    std::string_view arg = trim(value.substr(open + 1, close - open - 1));
    value.remove_prefix(close + 1);
    if (fn != "url") {
      ++count;
      continue;
    }
    if (arg.size() >= 2 && (arg.front() == '"' || arg.front() == '\'')) arg = arg.substr(1, arg.size() - 2);
    if (arg.empty() || arg.front() != '#') continue;
    const auto it = index.find(std::string(arg.substr(1)));
    if (it == index.end()) continue;
    for (const xmlNode* c = it->second->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && sv(c->name).starts_with("fe")) ++count;
  }
  return count;
}

bool is_definition(const xmlNode* node) {
  static constexpr std::string_view kNames[] = {"mask",   "clipPath", "defs",  "pattern",
                                                "marker", "symbol",   "filter"};
  for (const std::string_view name : kNames)
    if (is_svg_element(node, name)) return true;
  return false;
}

// The numbers of a list separated by spaces and commas.
std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  std::string buffer(text);
  const char* p = buffer.c_str();
  while (*p) {
    if (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r') {
      ++p;
      continue;
    }
    const char* end = nullptr;
    const double v = svg_number(p, &end);
    if (end == p) return {};
    out.push_back(v);
    p = end;
  }
  return out;
}

// The linear part of a `transform` attribute; an unreadable list counts as none, as the renderer ignores it.
Linear parse_transform(std::string_view text) {
  Linear result;
  constexpr double kRadians = 3.14159265358979323846 / 180;
  while (!(text = trim(text)).empty()) {
    if (text.front() == ',') {
      text.remove_prefix(1);
      continue;
    }
    const std::size_t open = text.find('('), close = text.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    const std::string_view name = trim(text.substr(0, open));
    const std::vector<double> n = numbers(text.substr(open + 1, close - open - 1));
    text.remove_prefix(close + 1);
    Linear t;
    if (name == "matrix" && n.size() == 6)
      t = {n[0], n[1], n[2], n[3]};
    else if (name == "scale" && !n.empty())
      t = {n[0], 0, 0, n.size() > 1 ? n[1] : n[0]};
    else if (name == "rotate" && !n.empty())
      t = {std::cos(n[0] * kRadians), std::sin(n[0] * kRadians), -std::sin(n[0] * kRadians),
           std::cos(n[0] * kRadians)};
    else if (name == "skewX" && n.size() == 1)
      t = {1, 0, std::tan(n[0] * kRadians), 1};
    else if (name == "skewY" && n.size() == 1)
      t = {1, std::tan(n[0] * kRadians), 0, 1};
    else if (name != "translate")
      return {};
    result = t.then(result);  // later entries apply first
  }
  return result;
}

// A view box mapped onto a width and height: uniform unless preserveAspectRatio is none.
Linear view_box(const xmlNode* node, double width, double height) {
  const std::vector<double> box = numbers(attribute(node, "viewBox"));
  if (box.size() != 4 || !(box[2] > 0) || !(box[3] > 0) || !(width > 0) || !(height > 0)) return {};
  const double sx = width / box[2], sy = height / box[3];
  if (trim(attribute(node, "preserveAspectRatio")).starts_with("none")) return {sx, 0, 0, sy};
  const double k =
      trim(attribute(node, "preserveAspectRatio")).ends_with("slice") ? std::max(sx, sy) : std::min(sx, sy);
  return {k, 0, 0, k};
}

struct Preparer {
  IdIndex& index;
  PixelBudget& budget;
  std::vector<SvgLayer>& layers;
  std::size_t next_id = 0;

  std::string fresh_id() {
    while (true) {
      std::string id = "corvenzo-layer-" + std::to_string(next_id++);
      if (!index.contains(id)) return id;
    }
  }

  // An embedded image becomes a PNG decoded by the raster path on the same budget; any other image goes.
  bool keep_image(xmlNode* node) {
    const xmlAttr* href = href_attribute(node);
    auto bytes = data_url_bytes(attr_value(href));
    if (!bytes) return false;
    auto rgba = raster_with_budget(*bytes, budget);
    if (!rgba) return false;
    auto png = encode_png(*rgba);
    if (!png) return false;
    // Only one href stays, so the renderer cannot pick another.
    for (xmlAttr* a = node->properties; a;) {
      xmlAttr* next = a->next;
      if (sv(a->name) == "href") xml().xmlRemoveProp(a);
      a = next;
    }
    const std::string url = "data:image/png;base64," + base64(*png);
    xml().xmlSetProp(node, BAD_CAST "href", BAD_CAST url.c_str());
    return true;
  }

  // Whether every url(...) in a value names something inside the document.
  static bool urls_are_local(std::string_view value) {
    for (std::size_t at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 4)) {
      std::string_view arg = trim(value.substr(at + 4));
      if (!arg.empty() && (arg.front() == '"' || arg.front() == '\'')) arg.remove_prefix(1);
      if (arg.empty() || arg.front() != '#') return false;
    }
    return true;
  }

  // Whether the node stays in the copy.
  bool keep(xmlNode* node) {
    if (node->type == XML_PI_NODE) return false;  // style sheet instructions name outside files
    if (node->type != XML_ELEMENT_NODE) return true;
    if (node->ns && sv(node->ns->href) == kXincludeNs) return false;
    if (is_svg_element(node, "text")) return false;  // no fonts are offered, text draws nothing
    if (is_svg_element(node, "image")) return keep_image(node);
    if (is_svg_element(node, "style")) {
      xmlChar* content = xml().xmlNodeGetContent(node);
      std::string text(sv(content));
      xml().free(content);
      for (char& c : text)
        c = static_cast<char>(c | 0x20);
      if (text.find("@import") != std::string::npos || !urls_are_local(text)) return false;
    }
    // A url() naming another document (a data: URL among them) would be loaded by the renderer.
    for (xmlAttr* a = node->properties; a;) {
      xmlAttr* next = a->next;
      if (!urls_are_local(attr_value(a))) xml().xmlRemoveProp(a);
      a = next;
    }
    // Only references inside the document stay (a link's target is never loaded).
    if (!is_svg_element(node, "a")) {
      for (xmlAttr* a = node->properties; a;) {
        xmlAttr* next = a->next;
        if (sv(a->name) == "href") {
          const std::string_view v = trim(attr_value(a));
          if (v.empty() || v.front() != '#') xml().xmlRemoveProp(a);
        }
        a = next;
      }
    }
    return true;
  }

  void note_layer(xmlNode* node, bool inside_definition, const Linear& transform) {
    const std::string_view opacity = property(node, "opacity");
    const std::string_view filter = property(node, "filter");
    const std::string_view blend = property(node, "mix-blend-mode");
    const bool clip = !is_none(property(node, "clip-path"));
    const bool mask = !is_none(property(node, "mask"));
    const bool isolated = property(node, "isolation") == "isolate";
    const char* unused = nullptr;
    const bool translucent = !opacity.empty() && svg_number(std::string(opacity).c_str(), &unused) != 1.0;
    const bool filtered = !is_none(filter);
    if (!(isolated || translucent || clip || mask || filtered || (!blend.empty() && blend != "normal")))
      return;
    SvgLayer layer;
    layer.filter_primitives = filtered ? filter_primitives(filter, index) : 0;
    layer.mask = mask;
    layer.clip = clip;
    layer.box_unknown = inside_definition;
    layer.transform = transform;
    std::string_view id = attribute(node, "id");
    const auto it = id.empty() ? index.end() : index.find(std::string(id));
    if (it != index.end() && it->second == node) {
      layer.id = std::string(id);
    } else {
      layer.id = fresh_id();
      xml().xmlSetProp(node, BAD_CAST "id", BAD_CAST layer.id.c_str());
      index.emplace(layer.id, node);
    }
    layers.push_back(std::move(layer));
  }

  // The transform of an element's own user space: its transform attribute, and for a nested svg its view box.
  static Linear own_transform(const xmlNode* node, const Linear& parent) {
    Linear own = parse_transform(attribute(node, "transform"));
    if (is_svg_element(node, "svg")) {
      const std::vector<double> w = numbers(attribute(node, "width")), h = numbers(attribute(node, "height"));
      if (w.size() == 1 && h.size() == 1 && attribute(node, "width").find('%') == std::string_view::npos &&
          attribute(node, "height").find('%') == std::string_view::npos)
        own = view_box(node, w[0], h[0]).then(own);
    }
    return own.then(parent);
  }

  void walk(xmlNode* parent, bool inside_definition, const Linear& parent_transform) {
    for (xmlNode* node = parent->children; node;) {
      xmlNode* next = node->next;
      if (!keep(node)) {
        xml().xmlUnlinkNode(node);
        xml().xmlFreeNode(node);
      } else if (node->type == XML_ELEMENT_NODE) {
        const Linear transform = own_transform(node, parent_transform);
        note_layer(node, inside_definition, transform);
        walk(node, inside_definition || is_definition(node), transform);
      }
      node = next;
    }
  }
};

std::unique_ptr<SvgTree> load(xmlDoc* doc, std::vector<SvgLayer> layers) {
  xmlChar* text = nullptr;
  int size = 0;
  xml().xmlDocDumpMemory(doc, &text, &size);
  if (!text) return nullptr;
  const SvgLibrary* lib = svg_library();
  if (!lib) {
    xml().free(text);
    return nullptr;
  }
  GError* error = nullptr;
  // From memory without a base file: nothing outside the document can be resolved.
  RsvgHandle* handle = lib->handle_new_from_data(text, static_cast<gsize>(size), &error);
  xml().free(text);
  if (!handle) {
    if (error) g_error_free(error);
    return nullptr;
  }
  auto tree = std::make_unique<SvgTree>();
  tree->handle = handle;
  tree->layers = std::move(layers);
  gdouble w = 0, h = 0;
  if (!lib->handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    gboolean has_viewbox = FALSE;
    RsvgRectangle viewbox{};
    lib->handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
    if (has_viewbox) {
      w = viewbox.width, h = viewbox.height;
    } else {
      w = h = 100;  // the renderer's default viewport
    }
  }
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return nullptr;
  tree->width = w;
  tree->height = h;
  return tree;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// A document of thousands of layers would otherwise cost seconds before it is drawn or refused.
constexpr std::size_t kMaxLayerQueries = 1000;

// ceil of the box side plus 4, capped; a negative or invalid side counts as 0.
std::uint64_t layer_side(double side, std::uint64_t cap) {
  const double c = std::ceil(side);
  const std::uint64_t base = !(c > 0)    ? 0
                             : c >= 1e18 ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(c);
  return std::min(saturating_add(base, 4), cap);
}

}  // namespace

bool svg_surfaces_within_budget(const SvgTree& tree, std::uint32_t width, std::uint32_t height,
                                double scale) {
  std::uint64_t total = std::uint64_t{width} * height;
  const std::uint64_t cap_w = std::uint64_t{width} * 4;
  const std::uint64_t cap_h = std::uint64_t{height} * 4;
  std::size_t queries = 0;
  for (const SvgLayer& layer : tree.layers) {
    std::uint64_t lw = cap_w;
    std::uint64_t lh = cap_h;
    // Each box query measures the element's subtree, so their number is bounded; later layers count at their
    // cap.
    if (!layer.box_unknown && queries++ < kMaxLayerQueries) {
      RsvgRectangle ink{}, logical{};
      const std::string id = "#" + layer.id;
      // The element's box in its own user space, carried to the canvas by the transforms above it.
      if (svg_library()->handle_get_geometry_for_element(tree.handle, id.c_str(), &ink, &logical, nullptr)) {
        const Linear t = layer.transform.then(tree.root);
        const double w = (std::abs(t.a) * ink.width + std::abs(t.c) * ink.height) * scale;
        const double h = (std::abs(t.b) * ink.width + std::abs(t.d) * ink.height) * scale;
        if (!std::isfinite(w) || !std::isfinite(h)) return false;
        lw = layer_side(w, cap_w);
        lh = layer_side(h, cap_h);
      }
    }
    const std::uint64_t surfaces =
        1 + 3 * std::uint64_t{layer.filter_primitives} + (layer.mask ? 2 : 0) + (layer.clip ? 2 : 0);
    total = saturating_add(total, saturating_mul(saturating_mul(lw, lh), surfaces));
    if (total > kMaxSvgSurfacePixels) return false;
  }
  return true;
}

std::optional<RgbaImage> svg_with_budget(std::span<const std::uint8_t> bytes, std::uint32_t side_limit,
                                         PixelBudget& budget) {
  if (bytes.size() > kMaxSvgBytes) return std::nullopt;
  // Without libxml2 no SVG is read, as for one that does not parse.
  if (!xml_library()) return std::nullopt;
  if (!base::unicode::is_valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return std::nullopt;
  DocPtr doc = parse(bytes);
  if (!doc) return std::nullopt;
  xmlNode* root = xml().xmlDocGetRootElement(doc.get());
  if (!root) return std::nullopt;
  IdIndex index;
  index_ids(root, index);
  if (!reference_walk_fits(root, index)) return std::nullopt;

  std::vector<SvgLayer> layers;
  Preparer preparer{index, budget, layers};
  if (!preparer.keep(root)) return std::nullopt;
  // The root's own transform; its view box is applied once its size is known.
  const Linear root_transform = parse_transform(attribute(root, "transform"));
  preparer.note_layer(root, false, root_transform);
  preparer.walk(root, false, root_transform);
  for (xmlNode* node = doc->children; node;) {  // instructions before or after the root element
    xmlNode* next = node->next;
    if (node->type == XML_PI_NODE) {
      xml().xmlUnlinkNode(node);
      xml().xmlFreeNode(node);
    }
    node = next;
  }
  std::unique_ptr<SvgTree> tree = load(doc.get(), std::move(layers));
  if (!tree) return std::nullopt;
  tree->root = view_box(root, tree->width, tree->height);
  doc.reset();

  const double limit = side_limit == 0         ? 1.0
                       : side_limit > kMaxSide ? static_cast<double>(kMaxSide)
                                               : static_cast<double>(side_limit);
  const double scale = std::min(limit / std::max(tree->width, tree->height), 1.0);
  const double out_w = std::max(std::ceil(tree->width * scale), 1.0);
  const double out_h = std::max(std::ceil(tree->height * scale), 1.0);
  if (out_w > kMaxSide || out_h > kMaxSide) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(out_w);
  const auto height = static_cast<std::uint32_t>(out_h);
  if (std::uint64_t{width} * height > kMaxPixels) return std::nullopt;
  if (!svg_surfaces_within_budget(*tree, width, height, scale)) return std::nullopt;
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;

  const SvgLibrary& lib = *svg_library();  // a tree exists only once the libraries are loaded
  cairo_surface_t* surface =
      lib.image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (lib.surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    lib.surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = lib.create(surface);
  lib.scale(cr, scale, scale);
  const RsvgRectangle viewport{0, 0, tree->width, tree->height};
  GError* error = nullptr;
  const bool drawn = lib.handle_render_document(tree->handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  lib.destroy(cr);
  lib.surface_flush(surface);
  std::optional<RgbaImage> result;
  if (drawn) {
    RgbaImage image = detail::blank_image(width, height);
    const unsigned char* data = lib.image_surface_get_data(surface);
    const int stride = lib.image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      std::uint8_t* out = image.pixels.data() + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        const std::uint32_t v = row[x];
        out[0] = static_cast<std::uint8_t>(v >> 16);
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out[3] = static_cast<std::uint8_t>(v >> 24);
        detail::unpremultiply(out);
      }
    }
    result = std::move(image);
  }
  lib.surface_destroy(surface);
  return result;
}

std::optional<RgbaImage> svg(std::span<const std::uint8_t> bytes, std::uint32_t side_limit) {
  PixelBudget budget(kMaxPixels);
  return svg_with_budget(bytes, side_limit, budget);
}

}  // namespace corvenzo::untrusted_media
