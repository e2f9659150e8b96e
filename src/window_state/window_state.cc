/*
 * Measures, stores and restores the main window's frame in logical units. Move and resize events
 * refresh the cache, and the closing events write a fresh measurement or, when the window can't be
 * measured, the cached frame. On restore the file is parsed, range checked, fitted to the attached
 * monitors and applied as size and then position, before the window is shown. Failures along the
 * way are logged at most, so the window is still shown.
 */
#include "window_state/window_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/make_dirs.h"

namespace app_lib::window_state {

namespace {

constexpr const char* kTarget = "app_lib::window_state";
constexpr const char* kMainLabel = "main";

// 64-bit fields let edges such as x + w and areas such as w * h be computed without overflowing
// the 32-bit ranges of the inputs.
struct Rect {
  int64_t x, y, w, h;
};

// A failed query, zero, negative or non-finite scale becomes 1.0, so callers can divide by the
// result without a check.
double positive_or_one(const Result<double>& scale) {
  return scale.ok() && scale.value() > 0 && std::isfinite(scale.value()) ? scale.value() : 1.0;
}

double positive_or_one(double scale) { return scale > 0 && std::isfinite(scale) ? scale : 1.0; }

// Rounds halves away from zero and saturates, as a float-to-integer cast would.
int32_t to_i32(double v) {
  double r = std::round(v);
  // NaN is the one value unequal to itself; it has to be caught here because clamp would pass it
  // on to an undefined cast. Otherwise 100.5 gives 101 and -100.5 gives -101.
  if (!(r == r)) return 0;
  return static_cast<int32_t>(std::clamp(r, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Negative values and NaN become 0, so a caller sees an unusable size as zero.
uint32_t to_u32(double v) {
  double r = std::round(v);
  if (!(r == r) || r <= 0) return 0;
  return static_cast<uint32_t>(std::min(r, static_cast<double>(std::numeric_limits<uint32_t>::max())));
}

int32_t sat(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Converts physical pixels to the logical units frames use: 3840x2160 at scale 2 becomes
// 1920x1080. A monitor that rounds to no width or height is dropped, as nothing could be fitted
// into it.
std::optional<Rect> logical_rect(const MonitorInfo& m) {
  double s = positive_or_one(m.scale);
  Rect r{to_i32(m.x / s), to_i32(m.y / s), to_u32(m.width / s), to_u32(m.height / s)};
  if (r.w == 0 || r.h == 0) return std::nullopt;
  return r;
}

// The right and bottom edges are exclusive, so with monitors at 0 and 1920, each 1920 wide, the
// point x = 1920 belongs to the second one only.
bool inside(const Rect& m, int64_t px, int64_t py) {
  return m.x <= px && px < m.x + m.w && m.y <= py && py < m.y + m.h;
}

// The sign test comes before the product, since two negative extents would otherwise multiply into
// a positive area. A frame spanning x 1500 to 2300 and 600 high covers 420 * 600 = 252000 of a
// 1920-wide monitor.
int64_t overlap(const Rect& a, const Rect& b) {
  int64_t w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  int64_t h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// "/config/window-state.json" gives "/config"; a path with no slash, or only a leading one, gives
// "/".
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Accepts only JSON integers that fit T, so 1.5 and out-of-range numbers count as missing instead
// of being truncated. The parser stores non-negative integers as unsigned, hence the two branches;
// -900 for a uint32_t fails the signed lower bound of 0.
template <typename T>
std::optional<T> integer_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  int64_t v = it->get<int64_t>();
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

bool is_valid(const WindowFrame& f) {
  // Widened before std::abs because the absolute value of the smallest int32_t doesn't fit in 32
  // bits.
  return f.width >= 480 && f.width <= 32768 && f.height >= 400 && f.height <= 32768 &&
         std::abs(static_cast<int64_t>(f.x)) <= 262144 && std::abs(static_cast<int64_t>(f.y)) <= 262144;
}

std::string serialize_window_state(const WindowFrame& f) {
  nlohmann::ordered_json frame;
  frame["x"] = f.x;
  frame["y"] = f.y;
  frame["width"] = f.width;
  frame["height"] = f.height;
  nlohmann::ordered_json doc;
  doc["main"] = frame;
  return doc.dump(2);
}

std::optional<WindowFrame> parse_window_state(const std::string& text) {
  // The false argument turns exceptions off; a syntax error yields a discarded value, tested on
  // the next line.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto main = doc.find("main");
  if (main == doc.end() || !main->is_object()) return std::nullopt;
  auto x = integer_field<int32_t>(*main, "x");
  auto y = integer_field<int32_t>(*main, "y");
  auto w = integer_field<uint32_t>(*main, "width");
  auto h = integer_field<uint32_t>(*main, "height");
  if (!x || !y || !w || !h) return std::nullopt;
  return WindowFrame{*x, *y, *w, *h};
}

std::optional<WindowFrame> measure_main_frame(MainWindowPort& window) {
  if (!window.exists()) return std::nullopt;
  // Only a successful "yes" stops the measurement; if the query itself fails, the window is taken
  // as not fullscreen, and likewise not minimised below.
  if (auto fs = window.is_fullscreen(); fs.ok() && *fs) return std::nullopt;
  if (auto min = window.is_minimized(); min.ok() && *min) return std::nullopt;
  double scale = positive_or_one(window.scale_factor());
  // Remains 0,0 where the platform has no window positions, so such frames can still pass the
  // range check and keep their size.
  PhysicalPoint pos{};
  if (window.can_position()) {
    auto p = window.outer_position();
    if (!p.ok()) return std::nullopt;
    pos = *p;
  }
  auto size = window.outer_size();
  if (!size.ok()) return std::nullopt;
  WindowFrame f{to_i32(pos.x / scale), to_i32(pos.y / scale), to_u32(size->width / scale),
                to_u32(size->height / scale)};
  if (!is_valid(f)) return std::nullopt;
  return f;
}

void remember_frame(MainWindowFrameCache& cache, const WindowFrame& frame) { cache.set(frame); }

std::optional<std::string> state_path(AppHandle& app) {
  std::string dir = app.config_dir();
  if (dir.empty()) {
    log::warn(kTarget, "No app config directory for the window state: the configuration directory is unavailable");
    return std::nullopt;
  }
  return dir + "/" + kStateFileName;
}

void save_window_state(FrameContext& ctx) {
  std::optional<WindowFrame> frame = measure_main_frame(ctx.window);
  if (!frame) {
    frame = ctx.cache.get();
    // A cached frame can come from the restore step, where fitting to a very small monitor may
    // shrink it below the accepted minimum, so it is checked again.
    if (frame && !is_valid(*frame)) frame.reset();
  }
  if (!frame) return;
  auto path = state_path(ctx.app);
  if (!path) return;
  // The text goes to a neighbouring file first and is then renamed over the real one, so a failed
  // write doesn't damage the previous state. Each step runs only if the one before succeeded,
  // which leaves a single failure to log.
  const std::string tmp = *path + ".tmp";
  std::string failure;
  if (auto made = make_dirs(ctx.env, parent_of(*path)); !made.ok()) {
    failure = "failed to create the window state directory: " + made.error().detail();
  } else if (auto wrote = ctx.env.write_file(tmp, serialize_window_state(*frame)); !wrote.ok()) {
    failure = "failed to write the temporary window state: " + wrote.error().detail();
  } else if (auto moved = ctx.env.rename(tmp, *path); !moved.ok()) {
    (void)ctx.env.remove(tmp);
    failure = "failed to replace the window state: " + moved.error().detail();
  }
  if (!failure.empty()) log::warn(kTarget, "Failed to save the main window frame: " + failure);
}

std::optional<WindowFrame> fit_to_monitors(const WindowFrame& frame, const std::vector<MonitorInfo>& monitors,
                                           const std::optional<MonitorInfo>& primary) {
  std::vector<Rect> rects;
  for (const auto& m : monitors)
    if (auto r = logical_rect(m)) rects.push_back(*r);
  std::optional<Rect> primary_rect = primary ? logical_rect(*primary) : std::nullopt;

  const int64_t x0 = frame.x, y0 = frame.y;
  // The last covered pixel, not the one after it: a frame at 1120 with width 800 ends at 1919,
  // still inside a 1920-wide monitor.
  const int64_t x1 = sat(x0 + static_cast<int64_t>(frame.width) - 1);
  const int64_t y1 = sat(y0 + static_cast<int64_t>(frame.height) - 1);
  auto on_some = [&](int64_t px, int64_t py) {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& m) { return inside(m, px, py); });
  };
  // Corners may lie on different monitors, so a window spanning two adjacent screens stays where
  // it was.
  if (on_some(x0, y0) && on_some(x1, y0) && on_some(x0, y1) && on_some(x1, y1)) return frame;

  const Rect f{frame.x, frame.y, frame.width, frame.height};
  std::optional<Rect> target;
  int64_t best = 0;
  for (const auto& m : rects) {
    int64_t a = overlap(f, m);
    // Strictly greater, so the earlier monitor wins a tie and one with no overlap is never picked
    // here.
    if (a > best) {
      best = a;
      target = m;
    }
  }
  if (!target) target = primary_rect;
  if (!target && !rects.empty()) target = rects.front();
  if (!target) return std::nullopt;

  WindowFrame out;
  out.width = static_cast<uint32_t>(std::min<int64_t>(frame.width, target->w));
  out.height = static_cast<uint32_t>(std::min<int64_t>(frame.height, target->h));
  // The size was cut to the monitor first, so the rightmost allowed x is never left of the
  // monitor. For x 1500, width 800 on 0 to 1920: min(1500, 1120) = 1120, then max(0, 1120) = 1120.
  out.x = sat(std::max(target->x, std::min<int64_t>(frame.x, target->x + target->w - out.width)));
  out.y = sat(std::max(target->y, std::min<int64_t>(frame.y, target->y + target->h - out.height)));
  return out;
}

void restore_main_window(FrameContext& ctx, bool after_applied_update) {
  MainWindowPort& w = ctx.window;
  if (!w.exists()) {
    log::error(kTarget, std::string("No webview window labelled '") + kMainLabel +
                            "' \xE2\x80\x94 showing all windows unrestored");
    w.show_all_windows();
    return;
  }

  std::optional<WindowFrame> saved;
  if (auto path = state_path(ctx.app)) {
    if (auto text = ctx.env.read_file(*path); text.ok()) saved = parse_window_state(*text);
  }
  std::optional<WindowFrame> fitted;
  if (saved && is_valid(*saved)) fitted = fit_to_monitors(*saved, w.available_monitors(), w.primary_monitor());

  if (fitted) {
    bool size_ok = true;
    double scale = positive_or_one(w.scale_factor());
    auto outer = w.outer_size();
    auto inner = w.inner_size();
    // NaN marks the decoration size as unknown; it stays when either size query fails, and the
    // finite check below then skips resizing.
    double chrome_w = std::numeric_limits<double>::quiet_NaN(), chrome_h = chrome_w;
    if (outer.ok() && inner.ok()) {
      chrome_w = outer->width / scale - inner->width / scale;
      chrome_h = outer->height / scale - inner->height / scale;
    }
    if (!std::isfinite(chrome_w) || !std::isfinite(chrome_h) || chrome_w < 0 || chrome_h < 0) {
      log::warn(kTarget, "Window chrome not measurable \xE2\x80\x94 restoring the position but not the size");
    } else {
      uint32_t cw = to_u32(chrome_w), ch = to_u32(chrome_h);
      // The saved size is the outer one but the port sets the inner, so the decoration is taken
      // off: 700 with a 30 title bar gives 670. The comparison keeps the unsigned subtraction from
      // wrapping, and 1 is the smallest size asked for.
      uint32_t iw = std::max<uint32_t>(1, fitted->width > cw ? fitted->width - cw : 0);
      uint32_t ih = std::max<uint32_t>(1, fitted->height > ch ? fitted->height - ch : 0);
      if (auto set = w.set_inner_size(iw, ih); !set.ok()) {
        log::warn(kTarget, "Failed to restore the main window frame: " + set.error().detail());
        // A failed resize also skips the move and the cache update, because the fitted position
        // was computed for that size.
        size_ok = false;
      }
    }
    if (size_ok) {
      if (!w.can_position()) {
        // There is no position to set here, but the frame is still cached so a later save has
        // something to fall back on.
        remember_frame(ctx.cache, *fitted);
      } else if (auto moved = w.set_position(fitted->x, fitted->y); !moved.ok()) {
        log::warn(kTarget, "Failed to restore the main window frame: " + moved.error().detail());
      } else {
        remember_frame(ctx.cache, *fitted);
      }
    }
  }

  // Reached whether or not a frame was restored, so a missing or broken file can't keep the window
  // hidden.
  if (auto shown = w.show(); !shown.ok())
    log::error(kTarget, "Failed to show the main window: " + shown.error().detail());
  if (after_applied_update) {
    if (auto focused = w.set_focus(); !focused.ok())
      log::warn(kTarget, "Failed to bring the main window to the front after an update: " + focused.error().detail());
  }
}

void on_run_event(FrameContext& ctx, FrameEvent event) {
  switch (event) {
    case FrameEvent::kMoved:
    case FrameEvent::kResized:
      // When measuring fails, for example in fullscreen, the cache is left alone and keeps the
      // last windowed frame.
      if (auto f = measure_main_frame(ctx.window)) remember_frame(ctx.cache, *f);
      break;
    case FrameEvent::kCloseRequested:
    case FrameEvent::kDestroyed:
    case FrameEvent::kExit:
      save_window_state(ctx);
      break;
  }
}

}  // namespace app_lib::window_state
