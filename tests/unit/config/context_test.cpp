#include <gtest/gtest.h>

#include <map>

#include "config/context.h"
#include "config/icon_art.h"

namespace tessivane::config {
namespace {

TEST(GenerateContext, AssemblesOneCompleteRecord) {
  static constexpr shell::CspHash kHash[] = {{shell::CspHashKind::script, "'sha256-x'"}};
  shell::AssetTable description{};
  description.global_hashes = kHash;

  const AppContext context = generate_context(description);
  ASSERT_EQ(context.config.app.windows.size(), 1u);
  EXPECT_EQ(context.config.main_window().label, "main");
  EXPECT_EQ(context.identity.version, (SemVer{2, 3, 195, "", ""}));
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(context.tray_icon.has_value());
  EXPECT_TRUE(context.plugin_init_scripts.empty());
  EXPECT_EQ(context.permissions.granted.size(), 94u);
  EXPECT_EQ(context.permissions.manifests.size(), 13u);
  ASSERT_NE(context.assets, nullptr);
  EXPECT_EQ(context.assets->global_hashes.data(), kHash);  // refers to the static data, no copy
  // The icon's pixels are static data too: every context points at the same bytes.
  EXPECT_EQ(generate_context(description).default_window_icon->rgba.data(),
            context.default_window_icon->rgba.data());
}

// The window icon's layout, pixel by pixel where the design fixes it.
TEST(WindowIcon, FollowsTheDesign) {
  const Image icon = default_window_icon();
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = icon.rgba.data() + 4 * (y * 32 + x);
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  using Px = std::array<int, 4>;
  const Px clear{0, 0, 0, 0}, background{0x0a, 0x0a, 0x14, 255}, dim_gold{0x6a, 0x58, 0x28, 255},
      white{255, 255, 255, 255};
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(pixel(x, y), clear);
  // The border: one pixel, nearly opaque dim gold.
  for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {16, 0}, {31, 16}, {16, 31}}) {
    const Px p = pixel(x, y);
    EXPECT_EQ((Px{p[0], p[1], p[2], 0}), (Px{0x6a, 0x58, 0x28, 0})) << x << "," << y;
    EXPECT_GE(p[3], 220);
    EXPECT_LT(p[3], 255);
  }
  EXPECT_EQ(pixel(1, 1), background);
  EXPECT_EQ(pixel(2, 2), background);
  // The window's outline: columns 5 to 26, rows 8 to 23.
  for (int x = 5; x <= 26; ++x) EXPECT_EQ(pixel(x, 8), dim_gold) << x;
  for (int y = 8; y <= 23; ++y) EXPECT_EQ(pixel(26, y), dim_gold) << y;
  EXPECT_NE(pixel(4, 16), dim_gold);
  EXPECT_NE(pixel(27, 16), dim_gold);
  // The title strip is dark grey, the prompt and cursor white in the lower left.
  EXPECT_EQ(pixel(20, 9), (Px{0x2a, 0x2a, 0x35, 255}));
  EXPECT_EQ(pixel(8, 14), white);
  EXPECT_EQ(pixel(12, 17), white);
  EXPECT_EQ(pixel(15, 18), white);
  EXPECT_EQ(pixel(20, 18), background);
  // The glow: gold-tinted background just outside the window, plain background far from it.
  const Px glow = pixel(4, 16);
  EXPECT_GT(glow[0], 0x0a);
  EXPECT_GT(glow[0], glow[2]);
  EXPECT_EQ(pixel(1, 16), background);
}

TEST(WindowIcon, LargerRenderingsKeepTheDesign) {
  std::vector<std::uint8_t> big(4 * 256 * 256);
  icon_art::draw(big, 256, 4);
  auto alpha = [&](int x, int y) { return big[4 * (y * 256 + x) + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);         // rounded corner
  EXPECT_EQ(alpha(128, 128), 255);   // inside the window
  EXPECT_EQ(big[4 * (64 * 256 + 160)], 0x6a);  // outline row 8, at 8 pixels per unit
}

}  // namespace
}  // namespace tessivane::config
