// A picture as an ordered list of layers, each a shape (a signed distance field) filled with a
// paint. Rendering evaluates the layers at many points inside every pixel and averages them, so
// each icon size is drawn from the shapes themselves rather than scaled from another size.
#pragma once

#include <functional>
#include <vector>

#include "geometry.hpp"
#include "image.hpp"

namespace mkicon {

// Straight-alpha colour, channels 0..1.
struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
};

// 0xRRGGBB with an opacity.
Color rgb(unsigned hex, double alpha = 1.0);
Color mix(Color from, Color to, double t);

using DistanceFn = std::function<double(Vec2)>;
using PaintFn = std::function<Color(Vec2)>;

struct Layer {
  DistanceFn distance;  // in pixels of the image being drawn
  PaintFn paint;
  Box bounds;           // the shape lies inside this box
  double blur = 0;      // 0: crisp edge; otherwise the edge fades over +-blur pixels (shadows)
};

PaintFn solid(Color c);
// Linear gradient: `from` at point a, `to` at point b, clamped beyond them.
PaintFn gradient(Vec2 a, const Color& from, Vec2 b, const Color& to);

class Scene {
 public:
  void add(Layer layer) { layers_.push_back(std::move(layer)); }

  // Renders the scene into a size x size image with samples x samples points per pixel.
  Image render(int size, int samples) const;

 private:
  std::vector<Layer> layers_;
};

}  // namespace mkicon
