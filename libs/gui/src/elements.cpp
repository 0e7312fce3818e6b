#include "gui/elements.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

AnyElement Div::text_child(std::string s) {
  return AnyElement(Text(std::move(s)));
}

LayoutId Div::request_layout(Window& window, App& app) {
  pushed_text_ = !style_.text.empty();
  if (pushed_text_) window.push_text_style(style_.text);
  std::vector<LayoutId> ids;
  ids.reserve(children_.size());
  if (style_.display != Display::None)
    for (auto& c : children_)
      ids.push_back(c.request_layout(window, app));
  if (pushed_text_) window.pop_text_style();
  layout_ = window.request_layout(style_, ids);
  return layout_;
}

void Div::prepaint(const Bounds& bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  const bool sx = style_.overflow_x == Overflow::Scroll, sy = style_.overflow_y == Overflow::Scroll;
  scroll_ = {};
  if ((sx || sy) && id_) {
    auto& st = window.element_state<ScrollState>("scroll", [] { return ScrollState{}; });
    const Size content = window.layout_engine().content_size(layout_);
    const float max_x = std::max(0.f, content.width - bounds.size.width);
    const float max_y = std::max(0.f, content.height - bounds.size.height);
    st.offset.x = sx ? std::clamp(st.offset.x, 0.f, max_x) : 0;
    st.offset.y = sy ? std::clamp(st.offset.y, 0.f, max_y) : 0;
    scroll_ = st.offset;
  }
  if (pushed_text_) window.push_text_style(style_.text);
  window.with_element_offset(bounds.origin - scroll_, [&] {
    for (auto& c : children_)
      c.prepaint(window, app);
  });
  if (pushed_text_) window.pop_text_style();
}

void Div::paint(const Bounds& bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  auto body = [&] {
    if (!style_.box_shadows.empty()) window.paint_shadows(bounds, style_.corner_radii, style_.box_shadows);
    window.paint_quad(
        {bounds, style_.corner_radii, style_.background, style_.border_widths, style_.border_color});
    if (pushed_text_) window.push_text_style(style_.text);
    const bool clips = style_.overflow_x != Overflow::Visible || style_.overflow_y != Overflow::Visible;
    if (clips) {
      const auto& bw = style_.border_widths;
      Bounds inner{{bounds.origin.x + bw.left, bounds.origin.y + bw.top},
                   {std::max(0.f, bounds.size.width - bw.left - bw.right),
                    std::max(0.f, bounds.size.height - bw.top - bw.bottom)}};
      // Clip on one axis only: stretch the mask far along the other.
      if (style_.overflow_x == Overflow::Visible) {
        inner.origin.x -= 1e5f;
        inner.size.width += 2e5f;
      }
      if (style_.overflow_y == Overflow::Visible) {
        inner.origin.y -= 1e5f;
        inner.size.height += 2e5f;
      }
      Corners<float> r = style_.corner_radii;
      if (style_.overflow_x == Overflow::Visible || style_.overflow_y == Overflow::Visible) r = {};
      window.with_content_mask(inner, r, [&] {
        const Bounds& mask = window.content_mask();
        for (auto& c : children_)
          if (c.bounds().intersects(mask)) c.paint(window, app);
      });
    } else {
      for (auto& c : children_)
        c.paint(window, app);
    }
    if (pushed_text_) window.pop_text_style();
  };
  window.with_opacity(style_.opacity, body);
}

struct Text::Shared {
  std::string text;
  std::vector<TextRun> runs;
  TextStyle style;
  Window* window = nullptr;
  mutable std::shared_ptr<const ShapedText> natural;

  ShapeOptions options_for(std::optional<float> width) const {
    ShapeOptions o;
    o.font_size = style.font_size;
    o.line_height = style.line_height_points();
    const bool wraps = style.white_space == WhiteSpace::Normal;
    if (wraps && width) o.wrap_width = *width;
    if (style.truncate && width) {
      o.truncate = true;
      o.truncate_width = *width;
      o.wrap_width.reset();
    }
    if (wraps && style.line_clamp) o.line_clamp = style.line_clamp;
    return o;
  }
  // Unwrapped text that fits is shaped once and serves both as its own measure and as the final layout.
  std::shared_ptr<const ShapedText> shape(std::optional<float> width) const {
    auto& ts = window->text_system();
    if (!natural) natural = ts.shape(text, runs, options_for(std::nullopt));
    if (!width || (natural->width() <= *width + 0.01f && natural->rows().size() == 1)) return natural;
    // Wrapping at the measured width must reproduce the measured rows: give it a hair of slack.
    return ts.shape(text, runs, options_for(*width + 0.01f));
  }
};

LayoutId Text::request_layout(Window& window, App&) {
  shared_ = std::make_shared<Shared>();
  shared_->text = std::move(text_);
  shared_->style = window.text_style();
  shared_->window = &window;
  if (runs_.empty())
    shared_->runs.push_back(run_for_style(shared_->style, shared_->text.size()));
  else
    shared_->runs = runs_;
  static const Style style;
  auto shared = shared_;
  return window.request_measured_layout(style, [shared](KnownSize known, AvailableSize avail) -> Size {
    std::optional<float> width = known.width;
    if (!width) {
      if (avail.width.is_definite())
        width = avail.width.value;
      else if (avail.width.kind == AvailableSpace::Kind::MinContent)
        width = 0.f;
    }
    if (avail.width.kind == AvailableSpace::Kind::MinContent && shared->style.truncate) {
      // A truncating text can shrink to its ellipsis.
      auto shaped = shared->shape(0.f);
      return {known.width.value_or(shaped->width()), known.height.value_or(shaped->height())};
    }
    auto shaped = shared->shape(width);
    return {known.width.value_or(shaped->width()), known.height.value_or(shaped->height())};
  });
}

void Text::prepaint(const Bounds& bounds, Window&, App&) {
  shaped_ = shared_->shape(bounds.size.width);
}

void Text::paint(const Bounds& bounds, Window& window, App&) {
  if (shaped_) window.paint_text(*shaped_, bounds.origin);
}

LayoutId Img::request_layout(Window& window, App&) {
  auto image = image_;
  return window.request_measured_layout(style_, [image](KnownSize known, AvailableSize) -> Size {
    if (!image || image->isNull()) return {known.width.value_or(0), known.height.value_or(0)};
    const float dpr = static_cast<float>(image->devicePixelRatio());
    const float iw = static_cast<float>(image->width()) / dpr, ih = static_cast<float>(image->height()) / dpr;
    if (known.width && !known.height) return {*known.width, iw > 0 ? *known.width * ih / iw : 0};
    if (known.height && !known.width) return {ih > 0 ? *known.height * iw / ih : 0, *known.height};
    return {known.width.value_or(iw), known.height.value_or(ih)};
  });
}

void Img::paint(const Bounds& bounds, Window& window, App&) {
  auto body = [&] {
    if (image_) window.paint_image(bounds, *image_, style_.corner_radii, fit_);
  };
  window.with_opacity(style_.opacity, body);
}

LayoutId Svg::request_layout(Window& window, App&) {
  color_ = style_.text.color.value_or(window.text_style().color);
  return window.request_layout(style_, {});
}

void Svg::paint(const Bounds& bounds, Window& window, App&) {
  window.paint_svg(bounds, path_, color_.multiply_alpha(std::clamp(style_.opacity, 0.f, 1.f)), transform_);
}

}  // namespace gui
