/*
 * Turns an ordered list of layers into pixels. For each pixel, render picks the layers whose
 * enlarged bounds touch it, composites them at a grid of sample points with later layers over
 * earlier ones, and averages the samples. Colours stay premultiplied until the bytes are written.
 */
#include "scene.hpp"

#include <algorithm>
#include <cmath>

namespace mkicon {

Color rgb(unsigned hex, double alpha) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
}

Color mix(Color from, Color to, double t) {
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
          from.a + (to.a - from.a) * t};
}

PaintFn solid(Color c) {
  return [c](Vec2) { return c; };
}

PaintFn gradient(Vec2 a, const Color& from, Vec2 b, const Color& to) {
  const Vec2 ab = b - a;
  // The floor avoids dividing by zero when both points coincide; the whole plane then gets `from`.
  const double len2 = std::max(dot(ab, ab), 1e-12);
  return [=](Vec2 p) { return mix(from, to, std::clamp(dot(p - a, ab) / len2, 0.0, 1.0)); };
}

namespace {

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Premultiplied colour, used while compositing.
struct Premul {
  double r = 0, g = 0, b = 0, a = 0;
};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

Image Scene::render(int size, int samples) const {
  Image image(size, size);
  const double step = 1.0 / samples;
  // A crisp edge still gets a ramp one sample wide, which removes most of the stair-stepping
  // that pure point sampling leaves in nearly horizontal edges.
  const double ramp = step;
  std::vector<const Layer*> active;
  active.reserve(layers_.size());

  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const Box cell{double(x), double(y), double(x + 1), double(y + 1)};
      active.clear();
      // The margin must cover the part of a soft edge outside the shape; a smaller one would cut
      // shadows off at pixel borders.
      for (const Layer& layer : layers_)
        if (layer.bounds.grown(layer.blur + 1).overlaps(cell)) active.push_back(&layer);

      Premul sum;
      if (!active.empty()) {
        for (int sy = 0; sy < samples; ++sy) {
          for (int sx = 0; sx < samples; ++sx) {
            const Vec2 p{x + (sx + 0.5) * step, y + (sy + 0.5) * step};
            Premul c;
            for (const Layer* layer : active) {
              const double d = layer->distance(p);
              // The edges are passed in falling order, so coverage drops as distance grows: 1 at
              // -blur, 0.5 on the outline, 0 at +blur.
              const double coverage = layer->blur > 0 ? smoothstep(layer->blur, -layer->blur, d)
                                                      : std::clamp(0.5 - d / ramp, 0.0, 1.0);
              if (coverage <= 0) continue;
              const Color paint = layer->paint(p);
              const double a = paint.a * coverage;
              c.r = paint.r * a + c.r * (1 - a);
              c.g = paint.g * a + c.g * (1 - a);
              c.b = paint.b * a + c.b * (1 - a);
              c.a = a + c.a * (1 - a);
            }
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
            sum.a += c.a;
          }
        }
      }
      const double n = double(samples) * samples;
      std::uint8_t* out = image.pixel(x, y);
      const std::uint8_t alpha = to_byte(sum.a / n);
      if (alpha == 0) continue;  // fully transparent pixels stay black, as icon masks expect
      // Both sums span the same samples, so their number cancels, and the exit above rules out a
      // zero divisor. One opaque red sample among four gives red 255 with alpha 64, not a darkened
      // red.
      out[0] = to_byte(sum.r / sum.a);
      out[1] = to_byte(sum.g / sum.a);
      out[2] = to_byte(sum.b / sum.a);
      out[3] = alpha;
    }
  }
  return image;
}

}  // namespace mkicon
