#include "artwork.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "geometry.hpp"
#include "scene.hpp"

namespace mkicon {

namespace {

// The picture is designed on a 256-unit grid; Layout turns it into pixels of one size.
struct Layout {
  Box body;              // the display's case
  double body_radius = 0;
  double outline = 0;    // dark rim around the case
  double bezel = 0;      // case border around the screen
  double screen_radius = 0;
  double thread_width = 0;
  double thread_x0 = 0;  // centre of the round start of each thread
  double thread_x1 = 0;  // threads end here, hidden under the case
  std::array<double, 3> start_y{};
  std::array<double, 3> end_y{};
  bool straight = false;   // straight parallel threads (16 px, where curves turn to mush)
  double node_radius = 0;  // dot where a thread starts; 0 for none
  bool packets = false;    // results travelling along the threads
  std::string_view digits;
  Box digit_area;
  double digit_stroke = 0;
  bool pixel_digits = false;  // square segments on whole pixels (small sizes)
  bool ghost_segments = false;
  Box bar;
  double bar_fill = 0;  // fraction of the bar that is filled
  bool shadow = false;
  bool gloss = false;
};

// Centre of a stroke `width` wide near `c`, moved so that both edges fall on pixel boundaries.
double snap_stroke(double c, double width) { return std::round(c - width / 2) + width / 2; }

Layout layout_for(int size) {
  const double k = size / 256.0;
  const bool small = size <= 48;
  const auto at = [&](double design) { return small ? std::round(design * k) : design * k; };
  Layout l;
  l.body = {at(100), at(50), at(248), at(206)};
  l.body_radius = std::max(1.5, 24 * k);
  l.outline = small ? 0 : 3 * k;
  l.bezel = small ? std::max(1.0, std::round(13 * k)) : 13 * k;
  l.screen_radius = small ? std::max(0.0, l.bezel - 1) : 10 * k;

  // 2 px at 32, 4 px at 48: a little under the exact scale keeps the 32 px curves clean.
  l.thread_width = small ? std::max(2.0, std::round(20 * k - 0.25)) : 20 * k;
  const double spacing = std::max(28 * k, l.thread_width + 1);
  l.thread_x0 = std::max(20 * k, l.thread_width / 2);
  l.thread_x1 = l.body.x0 + l.bezel;
  const double start_spacing = 84 * k;
  for (int i = 0; i < 3; ++i) {
    l.start_y[i] = 128 * k + (i - 1) * start_spacing;
    l.end_y[i] = 128 * k + (i - 1) * spacing;
    if (small) {
      l.start_y[i] = snap_stroke(l.start_y[i], l.thread_width);
      l.end_y[i] = snap_stroke(128 * k, l.thread_width) + (i - 1) * std::round(spacing);
    }
  }
  if (size < 32) {
    l.straight = true;
    l.thread_x0 = 0;
    l.start_y = l.end_y;
  }
  l.node_radius = size >= 48 ? l.thread_width * 0.85 : 0;
  l.packets = size >= 64;

  const Box screen{l.body.x0 + l.bezel, l.body.y0 + l.bezel, l.body.x1 - l.bezel, l.body.y1 - l.bezel};
  const double sw = screen.x1 - screen.x0;
  const double sh = screen.y1 - screen.y0;
  if (size >= 32) {
    l.digits = "123";
    l.pixel_digits = small;
    l.ghost_segments = size >= 128;
    if (small) {
      // Whole-pixel digits: 3x5 at 32 px, 4x7 at 48 px, one pixel apart.
      const double dw = size >= 48 ? 4 : 3;
      const double dh = size >= 48 ? 7 : 5;
      const double total = 3 * dw + 2;
      const double x0 = screen.x0 + std::floor((sw - total) / 2);
      const double y0 = screen.y0 + std::round(sh * 0.14);
      l.digit_area = {x0, y0, x0 + total, y0 + dh};
      l.digit_stroke = 1;
    } else {
      l.digit_area = {screen.x0 + sw * 0.09, screen.y0 + sh * 0.13, screen.x1 - sw * 0.09, screen.y0 + sh * 0.56};
      l.digit_stroke = (l.digit_area.y1 - l.digit_area.y0) * 0.13;
    }
    const double bar_h = small ? std::max(2.0, std::round(sh * 0.16)) : sh * 0.16;
    const double bar_y1 = small ? screen.y1 - std::max(2.0, std::round(sh * 0.14)) : screen.y1 - sh * 0.14;
    const double margin = small ? std::max(1.0, std::round(sw * 0.1)) : sw * 0.1;
    l.bar = {screen.x0 + margin, bar_y1 - bar_h, screen.x1 - margin, bar_y1};
  } else {
    // At 16 px the screen shows only the progress bar, in its middle.
    l.bar = {screen.x0 + 1, screen.y0 + 3, screen.x1 - 1, screen.y0 + 5};
  }
  l.bar_fill = 0.68;
  l.shadow = size >= 48;
  l.gloss = size >= 64;
  return l;
}

constexpr unsigned kThreadColours[3] = {0xFFB020, 0xFF5A7A, 0x4AA3FF};
const Color kCaseTop = rgb(0x5A6A80);
const Color kCaseBottom = rgb(0x2E3848);
const Color kCaseRim = rgb(0x18202B);
const Color kScreenTop = rgb(0x0F2630);
const Color kScreenBottom = rgb(0x08151B);
const Color kLit = rgb(0x6EF3A5);
const Color kUnlit = rgb(0x6EF3A5, 0.10);
const Color kBarTrack = rgb(0x1C3A46);

Layer round_rect(const Box& b, double radius, PaintFn paint, double blur = 0) {
  return {[b, radius](Vec2 p) { return sd_round_rect(p, b, radius); }, std::move(paint), b, blur};
}

Layer circle(Vec2 c, double r, PaintFn paint) {
  return {[c, r](Vec2 p) { return sd_circle(p, c, r); }, std::move(paint), {c.x - r, c.y - r, c.x + r, c.y + r}};
}

Layer stroke(std::vector<Vec2> points, double width, PaintFn paint) {
  Box bounds{points[0].x, points[0].y, points[0].x, points[0].y};
  for (Vec2 p : points)
    bounds = {std::min(bounds.x0, p.x), std::min(bounds.y0, p.y), std::max(bounds.x1, p.x), std::max(bounds.y1, p.y)};
  const double half = width / 2;
  return {[points = std::move(points), half](Vec2 p) {
            double d = 1e9;
            for (std::size_t i = 1; i < points.size(); ++i) d = std::min(d, distance_to_segment(p, points[i - 1], points[i]));
            return d - half;
          },
          std::move(paint), bounds.grown(half)};
}

// Segments of a seven-segment digit, in the order a b c d e f g.
constexpr unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void add_digit(Scene& scene, const Layout& l, Box cell, int digit) {
  const double t = l.digit_stroke;
  const auto draw = [&](int segment, Layer layer) {
    if ((kSegments[digit] >> segment) & 1) {
      layer.paint = solid(kLit);
      scene.add(std::move(layer));
    } else if (l.ghost_segments) {
      layer.paint = solid(kUnlit);
      scene.add(std::move(layer));
    }
  };
  if (l.pixel_digits) {
    // Square bars on whole pixels that also fill the corners, like a bitmap font.
    const double x0 = cell.x0, x1 = cell.x1, y0 = cell.y0, y1 = cell.y1;
    const double ym = std::floor((y0 + y1) / 2);
    const Box bars[7] = {
        {x0, y0, x1, y0 + t},          {x1 - t, y0, x1, ym + t},     {x1 - t, ym, x1, y1},
        {x0, y1 - t, x1, y1},          {x0, ym, x0 + t, y1},         {x0, y0, x0 + t, ym + t},
        {x0, ym, x1, ym + t},
    };
    for (int s = 0; s < 7; ++s) draw(s, round_rect(bars[s], 0, {}));
    return;
  }
  // Rounded bars along the digit's skeleton, shortened so that neighbours keep a small gap.
  const double left = cell.x0 + t / 2, right = cell.x1 - t / 2;
  const double top = cell.y0 + t / 2, bottom = cell.y1 - t / 2, middle = (cell.y0 + cell.y1) / 2;
  const double shorten = t / 2 + t * 0.22;
  const auto bar = [&](Vec2 a, Vec2 b) {
    const Vec2 dir = (b - a) * (1 / length(b - a));
    return stroke({a + dir * shorten, b - dir * shorten}, t, {});
  };
  const Vec2 tl{left, top}, tr{right, top}, ml{left, middle}, mr{right, middle}, bl{left, bottom}, br{right, bottom};
  draw(0, bar(tl, tr));
  draw(1, bar(tr, mr));
  draw(2, bar(mr, br));
  draw(3, bar(bl, br));
  draw(4, bar(ml, bl));
  draw(5, bar(tl, ml));
  draw(6, bar(ml, mr));
}

Scene compose(int size) {
  const Layout l = layout_for(size);
  const double k = size / 256.0;
  Scene scene;

  if (l.shadow)
    scene.add(round_rect({l.body.x0, l.body.y0 + 6 * k, l.body.x1, l.body.y1 + 6 * k}, l.body_radius,
                         solid(rgb(0x000000, 0.35)), std::max(1.0, 7 * k)));

  // The threads, drawn first so that their ends disappear under the case.
  for (int i = 0; i < 3; ++i) {
    const Vec2 p0{l.thread_x0, l.start_y[i]};
    const Vec2 p3{l.thread_x1, l.end_y[i]};
    const double run = p3.x - p0.x;
    const Vec2 p1{p0.x + run * 0.5, p0.y};
    const Vec2 p2{p0.x + run * 0.45, p3.y};
    const Color colour = rgb(kThreadColours[i]);
    if (l.straight) {
      const double half = l.thread_width / 2;
      scene.add(round_rect({p0.x, p0.y - half, p3.x, p3.y + half}, 0, solid(colour)));
      continue;
    }
    scene.add(stroke(flatten_cubic(p0, p1, p2, p3, 48), l.thread_width, solid(colour)));
    if (l.node_radius > 0) {
      scene.add(circle(p0, l.node_radius, solid(colour)));
      scene.add(circle(p0, l.node_radius * 0.42, solid(rgb(0xFFFFFF, 0.95))));
    }
    if (l.packets)
      scene.add(circle(cubic_point(p0, p1, p2, p3, 0.66), l.thread_width * 0.26, solid(mix(colour, rgb(0xFFFFFF), 0.75))));
  }

  // The case and its screen.
  const Box& b = l.body;
  if (l.outline > 0)
    scene.add(round_rect(b.grown(l.outline), l.body_radius + l.outline, solid(kCaseRim)));
  scene.add(round_rect(b, l.body_radius, gradient({0, b.y0}, kCaseTop, {0, b.y1}, kCaseBottom)));
  const Box screen{b.x0 + l.bezel, b.y0 + l.bezel, b.x1 - l.bezel, b.y1 - l.bezel};
  scene.add(round_rect(screen, l.screen_radius, gradient({0, screen.y0}, kScreenTop, {0, screen.y1}, kScreenBottom)));

  // The count.
  if (!l.digits.empty()) {
    const auto n = static_cast<double>(l.digits.size());
    const Box& a = l.digit_area;
    const double gap = l.pixel_digits ? 1 : (a.x1 - a.x0) * 0.07;
    const double cell_w = (a.x1 - a.x0 - gap * (n - 1)) / n;
    for (std::size_t i = 0; i < l.digits.size(); ++i) {
      const double x0 = a.x0 + static_cast<double>(i) * (cell_w + gap);
      add_digit(scene, l, {x0, a.y0, x0 + cell_w, a.y1}, l.digits[i] - '0');
    }
  }

  // The progress bar.
  const Box& bar = l.bar;
  const double bar_radius = size <= 48 ? 0 : (bar.y1 - bar.y0) / 2;
  scene.add(round_rect(bar, bar_radius, solid(kBarTrack)));
  double fill_x1 = bar.x0 + (bar.x1 - bar.x0) * l.bar_fill;
  if (size <= 48) fill_x1 = std::round(fill_x1);
  scene.add(round_rect({bar.x0, bar.y0, fill_x1, bar.y1}, bar_radius, solid(kLit)));

  // A faint reflection across the upper left of the screen.
  if (l.gloss) {
    const Vec2 centre{screen.x0 - (screen.x1 - screen.x0) * 0.35, screen.y0 - (screen.y1 - screen.y0) * 0.9};
    const double r = (screen.x1 - screen.x0) * 1.25;
    scene.add({[screen, radius = l.screen_radius, centre, r](Vec2 p) {
                 return std::max(sd_round_rect(p, screen, radius), sd_circle(p, centre, r));
               },
               solid(rgb(0xFFFFFF, 0.07)), screen});
  }
  return scene;
}

}  // namespace

Image draw_icon(int size) {
  // Small images get more samples per pixel; the large ones have enough pixels already.
  const int samples = size <= 64 ? 16 : size <= 128 ? 8 : 6;
  return compose(size).render(size, samples);
}

}  // namespace mkicon
