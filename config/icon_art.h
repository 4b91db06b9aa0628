#pragma once
// The panel's icon, drawn by code: a near-black rounded square edged in dim gold, holding a
// gold-outlined terminal window with a darker title strip and three small dots, a white chevron
// prompt and a white block cursor, with a faint gold glow behind the window.
//
// The design lives on a 32 x 32 grid. At 32 pixels every pixel takes one sample at its centre,
// which gives the crisp pixel art of the window icon; larger and smaller sizes average several
// samples per pixel. Everything is constexpr so that the window icon is static data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessivane::config::icon_art {

struct Color {
  double r, g, b, a;  // straight (not premultiplied), 0..1
};

constexpr Color rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

inline constexpr Color kBackground = rgb(0x0a, 0x0a, 0x14);  // the page's --bg-dark
inline constexpr Color kDimGold = rgb(0x6a, 0x58, 0x28);     // half the brightness of --gold
inline constexpr Color kGold = rgb(0xd4, 0xaf, 0x50);
inline constexpr Color kTitleStrip = rgb(0x2a, 0x2a, 0x35);
inline constexpr Color kDot = rgb(0x96, 0x7d, 0x3c);
inline constexpr Color kWhite = rgb(0xff, 0xff, 0xff);
inline constexpr Color kClear = {0, 0, 0, 0};
inline constexpr double kBorderAlpha = 0.9;

struct Rect {
  double left, top, right, bottom;
  constexpr bool contains(double x, double y) const { return x >= left && x < right && y >= top && y < bottom; }
};

inline constexpr Rect kCanvas = {0, 0, 32, 32};
inline constexpr Rect kInside = {1, 1, 31, 31};         // within the one-unit border
inline constexpr Rect kWindow = {5, 8, 27, 24};         // columns 5..26, rows 8..23
inline constexpr Rect kWindowInside = {6, 9, 26, 23};
inline constexpr Rect kTitle = {6, 9, 26, 12};
inline constexpr Rect kCursor = {14, 16, 17, 21};

constexpr double squared(double v) { return v * v; }

constexpr bool in_rounded(const Rect& r, double radius, double x, double y) {
  if (!r.contains(x, y)) return false;
  const double cx = x < r.left + radius ? r.left + radius : (x > r.right - radius ? r.right - radius : x);
  const double cy = y < r.top + radius ? r.top + radius : (y > r.bottom - radius ? r.bottom - radius : y);
  return squared(x - cx) + squared(y - cy) <= squared(radius);
}

constexpr double squared_distance_to_rect(const Rect& r, double x, double y) {
  const double dx = x < r.left ? r.left - x : (x > r.right ? x - r.right : 0);
  const double dy = y < r.top ? r.top - y : (y > r.bottom ? y - r.bottom : 0);
  return squared(dx) + squared(dy);
}

constexpr double squared_distance_to_segment(double x, double y, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  double t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return squared(x - (ax + t * vx)) + squared(y - (ay + t * vy));
}

constexpr Color over(const Color& top, const Color& below) {
  const double a = top.a + below.a * (1 - top.a);
  if (a <= 0) return kClear;
  auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

constexpr bool in_chevron(double x, double y) {
  constexpr double half_width_sq = 0.36;  // 0.6 units: two pixels across at 32 x 32
  return squared_distance_to_segment(x, y, 9, 14.5, 12, 17.5) <= half_width_sq ||
         squared_distance_to_segment(x, y, 12, 17.5, 9, 20.5) <= half_width_sq;
}

constexpr bool in_dot(double x, double y) {
  for (double cx : {7.5, 9.5, 11.5}) {
    if (squared(x - cx) + squared(y - 10.5) <= 0.25) return true;
  }
  return false;
}

constexpr Color window_color(double x, double y) {
  if (!kWindowInside.contains(x, y)) return kDimGold;
  if (kTitle.contains(x, y)) return in_dot(x, y) ? kDot : kTitleStrip;
  if (in_chevron(x, y) || kCursor.contains(x, y)) return kWhite;
  return kBackground;
}

// The colour of the design at point (x, y) of the 32-unit grid.
constexpr Color shade(double x, double y) {
  if (!in_rounded(kCanvas, 1.75, x, y)) return kClear;
  if (!in_rounded(kInside, 0.75, x, y)) return {kDimGold.r, kDimGold.g, kDimGold.b, kBorderAlpha};
  if (kWindow.contains(x, y)) return window_color(x, y);
  constexpr double glow_radius_sq = 3.5 * 3.5;
  const double falloff = 1 - squared_distance_to_rect(kWindow, x, y) / glow_radius_sq;
  if (falloff <= 0) return kBackground;
  Color glow = kGold;
  glow.a = 0.28 * falloff * falloff;
  return over(glow, kBackground);
}

constexpr std::uint8_t to_byte(double v) {
  const double scaled = v * 255 + 0.5;
  return static_cast<std::uint8_t>(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
}

// Draws the icon at `size` x `size` into `rgba` (4 bytes per pixel, rows from the top), with
// `samples` x `samples` samples per pixel.
constexpr void draw(std::span<std::uint8_t> rgba, unsigned size, unsigned samples) {
  const double unit = 32.0 / size;
  for (unsigned py = 0; py < size; ++py) {
    for (unsigned px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (unsigned sy = 0; sy < samples; ++sy) {
        for (unsigned sx = 0; sx < samples; ++sx) {
          const Color c = shade((px + (sx + 0.5) / samples) * unit, (py + (sy + 0.5) / samples) * unit);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      std::uint8_t* pixel = rgba.data() + 4 * (std::size_t{py} * size + px);
      pixel[0] = to_byte(a > 0 ? r / a : 0);
      pixel[1] = to_byte(a > 0 ? g / a : 0);
      pixel[2] = to_byte(a > 0 ? b / a : 0);
      pixel[3] = to_byte(a / (samples * samples));
    }
  }
}

inline constexpr unsigned kWindowIconSize = 32;

constexpr std::array<std::uint8_t, 4 * kWindowIconSize * kWindowIconSize> window_icon() {
  std::array<std::uint8_t, 4 * kWindowIconSize * kWindowIconSize> pixels{};
  draw(pixels, kWindowIconSize, 1);
  return pixels;
}

}  // namespace tessivane::config::icon_art
