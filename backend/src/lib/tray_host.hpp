#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace veyra {

// One plain item of the tray menu; a choice is reported by its id.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;  // in the shell's accelerator syntax, e.g. "<Control>q"

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;

  bool operator==(const TrayMenu&) const = default;
};

// An image as straight (not premultiplied) RGBA rows, top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  bool operator==(const Icon&) const = default;
};

// An event of the tray icon, as the tray host reports it. Events that are no
// button action carry the default button fields, which mean nothing for them.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };

  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

// What the tray icon is built from.
struct TrayIconOptions {
  Icon icon;
  std::string tooltip;
  TrayMenu menu;
  // The menu always opens when the right button is released over the icon;
  // with this set, also when the left one is.
  bool menu_on_left_click = false;
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// The shell's tray: it builds the icon with its menu, keeps it for the rest
// of the program's life and reports menu choices and icon events through the
// handlers, on the main thread.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // The application's default window icon from the packaged context.
  virtual Result<Icon> default_window_icon() = 0;
  virtual Result<void> create_tray_icon(TrayIconOptions options, TrayHandlers handlers) = 0;
  // Whether a tray on the desktop shows the icon now, so that a hidden window
  // can be brought back through it.
  virtual bool shown_on_desktop() = 0;
};

}  // namespace veyra
