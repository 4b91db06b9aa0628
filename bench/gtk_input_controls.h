#pragma once
// The controls of the panel's Configuration view that the input latency benchmark types into and
// clicks, found by their look once "Or enter manually" is open: the Chat ID and Admin User IDs
// fields, the ticked and disabled box of a required hook (PreToolUse), the ticked box beside it
// (PermissionRequest) and the action row's Save. Expects the window as panel_window.h stretches
// it: 900 px wide, tall enough for the whole column with the box open.

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtk_input_probe.h"
#include "panel_window.h"

namespace tessivane::bench::input {

namespace panel = tessivane::test::panel;
namespace x = tessivane::test::x;

struct Controls {
  Area chat, admin;  // the text inside each field, clear of its border
  Point chat_click, admin_click;
  Point required_box;  // disabled: the page hears of no press on it
  Point ticked_box;    // enabled, toggled by each click
  Area ticked_box_area;
  Point save;
};

using Rows = x::Segment;

// The top-left of the first tick box's top edge (a run of at least 12 gold pixels that starts
// between `min_column` and `max_column`) in rows [from, to). A required hook's box is drawn
// at 85 % opacity, so its gold is a little darker: `tolerance`.
inline std::optional<Point> tick_box(const x::Shot& shot, int from, int to, int min_column, int max_column,
                                     int tolerance) {
  for (int row = std::max(from, 0); row < std::min(to, shot.height); ++row)
    for (int column = min_column, run = 0; column < std::min(shot.width, max_column + 16); ++column) {
      run = x::near(shot.at(column, row), {212, 175, 80}, tolerance) ? run + 1 : 0;
      int start = column - run + 1;
      if (run == 12 && start <= max_column) return Point{start, row};
    }
  return std::nullopt;
}

inline std::optional<Controls> fail(const x::Shot& shot, const std::string& why) {
  std::fprintf(stderr, "%s (the window as it was: %s/gtk-input-latency.ppm)\n", why.c_str(), TESSIVANE_ARTIFACTS);
  panel::keep_shot(shot, "gtk-input-latency");
  return std::nullopt;
}

// Opens "Or enter manually" (the first box of the field colour in the view) and finds the
// controls in the view as it then settles.
inline std::optional<Controls> find_controls(x::ProgramScreen& screen, const panel::Panel& running, int height) {
  auto shot = panel::configuration_shown(screen, running, height);
  if (!shot) return std::nullopt;
  // Its first row lies in its rounded corners: the box's sides from the next rows on.
  auto corner = panel::field_at(*shot, x::kViewTop, 1, 700);
  auto details = corner ? panel::field_at(*shot, corner->top + 8, 1, 700) : std::nullopt;
  if (!details) return fail(*shot, "no \"Or enter manually\" box in the Configuration view");
  panel::click(screen, details->left + 40, details->centre_y());
  // The field's left border: inside the box's 8 px padding.
  const int border_column = details->left + 8;
  std::vector<Rows> fields;
  for (int i = 0; i < 20 && fields.size() < 3; ++i) {
    shot = panel::settled(screen);
    if (!shot) return std::nullopt;
    fields = x::border_segments(*shot, border_column, corner->top);
  }
  if (fields.size() < 3) return fail(*shot, "the manual entry box shows no Chat ID and Admin User IDs fields");
  auto field_text = [&](const Rows& rows) {
    return Area{border_column + 3, rows.top + 2, details->right - 8 - (border_column + 3) - 3,
                rows.bottom - rows.top - 3};
  };
  Controls c;
  c.chat = field_text(fields[1]), c.admin = field_text(fields[2]);
  c.chat_click = {border_column + 300, (fields[1].top + fields[1].bottom) / 2};
  c.admin_click = {border_column + 300, (fields[2].top + fields[2].bottom) / 2};
  // Below the row of Test Connection and Save Configuration under the fields.
  auto required = tick_box(*shot, fields[2].bottom + 45, shot->height, 30, 80, 40);
  if (!required) return fail(*shot, "no required hook's tick box under the manual entry box");
  auto ticked = tick_box(*shot, required->y - 3, required->y + 6, shot->width / 2, shot->width - 16, 16);
  if (!ticked) return fail(*shot, "no ticked box beside the required hook's");
  c.required_box = {required->x + 6, required->y + 8};
  c.ticked_box = {ticked->x + 6, ticked->y + 8};
  c.ticked_box_area = {ticked->x - 4, ticked->y - 3, 22, 22};
  auto save = panel::lowest_gold_button(*shot);
  if (!save) return fail(*shot, "no Save button in the action row");
  c.save = {save->first, save->second};
  return c;
}

}  // namespace tessivane::bench::input
