// Small 2-D geometry for the icon painter: points, signed distances to the shapes the picture is
// made of, and flattening of cubic Bezier curves into polylines.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace mkicon {

struct Vec2 {
  double x = 0;
  double y = 0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double length(Vec2 a) { return std::sqrt(dot(a, a)); }

// Axis-aligned box, used to skip shapes far from the pixel being painted.
struct Box {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;

  Box grown(double d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Signed distances: negative inside, zero on the outline, positive outside.

inline double sd_circle(Vec2 p, Vec2 centre, double radius) { return length(p - centre) - radius; }

// Rectangle [x0,x1]x[y0,y1] with corners rounded by `radius`.
inline double sd_round_rect(Vec2 p, const Box& r, double radius) {
  const double hx = (r.x1 - r.x0) / 2;
  const double hy = (r.y1 - r.y0) / 2;
  radius = std::min({radius, hx, hy});
  const double qx = std::abs(p.x - (r.x0 + hx)) - (hx - radius);
  const double qy = std::abs(p.y - (r.y0 + hy)) - (hy - radius);
  const double outside = length({std::max(qx, 0.0), std::max(qy, 0.0)});
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

inline double distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const double len2 = dot(ab, ab);
  const double t = len2 > 0 ? std::clamp(dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
  return length(p - (a + ab * t));
}

inline Vec2 cubic_point(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, double t) {
  const double u = 1 - t;
  return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

inline std::vector<Vec2> flatten_cubic(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int segments) {
  std::vector<Vec2> points;
  points.reserve(static_cast<std::size_t>(segments) + 1);
  for (int i = 0; i <= segments; ++i) points.push_back(cubic_point(p0, p1, p2, p3, double(i) / segments));
  return points;
}

}  // namespace mkicon
