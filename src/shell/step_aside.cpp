// Hiding the windows while the desktop wants the screen, and bringing back
// the ones the user had, where the user left them.
#include "shell/step_aside.h"

#include <gdk/gdkx.h>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

// Tells the pages whether the pet stands aside, with true or false.
constexpr const char* kAsideEvent = "murro://aside";

}  // namespace

StepAside::StepAside(AppCore& app) : app_(app) {}

void StepAside::set(Reason reason, bool active) {
  const unsigned before = reasons_;
  const unsigned bit = static_cast<unsigned>(reason);
  reasons_ = active ? reasons_ | bit : reasons_ & ~bit;
  if ((before == 0) == (reasons_ == 0)) return;
  if (reasons_ != 0) {
    hide_all();
  } else {
    come_back();
  }
  app_.emit_now(Delivery{"event", kAsideEvent, reasons_ != 0 ? "true" : "false", true});
}

// A hidden GTK 3 window shown again is placed anew by the window manager, so
// the place the user dragged the pet to is kept here. The walk overlay is
// hidden too but not brought back: its page ends the walk once it is hidden.
void StepAside::hide_all() {
  for (const auto& page : app_.views) {
    if (!gtk_widget_get_visible(page->window)) continue;
    Hidden hidden{page.get(), 0, 0};
    gtk_window_get_position(GTK_WINDOW(page->window), &hidden.x, &hidden.y);
    if (page->settings.visible) hidden_.push_back(hidden);
    gtk_widget_hide(page->window);
  }
}

// Coming back must not take the keyboard from whatever the user went back to.
void StepAside::come_back() {
  for (const Hidden& hidden : hidden_) {
    GtkWindow* window = GTK_WINDOW(hidden.page->window);
    const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_move(window, hidden.x, hidden.y);
    gtk_widget_show(hidden.page->window);  // maps it at once, reading the hint
    gtk_window_set_focus_on_map(window, focus_on_map);
  }
  hidden_.clear();
}

PageView* StepAside::home() const {
  for (const auto& page : app_.views) {
    if (page->settings.visible) return page.get();
  }
  return nullptr;
}

bool StepAside::home_centre(int& x, int& y) const {
  PageView* page = home();
  if (!page) return false;
  GtkWindow* window = GTK_WINDOW(page->window);
  gtk_window_get_position(window, &x, &y);
  for (const Hidden& hidden : hidden_) {
    if (hidden.page != page) continue;
    x = hidden.x;
    y = hidden.y;
  }
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int scale = gtk_widget_get_scale_factor(page->window);
  x = (x + width / 2) * scale;
  y = (y + height / 2) * scale;
  return true;
}

bool StepAside::owns(unsigned long xid) const {
  for (const auto& page : app_.views) {
    GdkWindow* window = gtk_widget_get_window(page->window);
    if (window && GDK_IS_X11_WINDOW(window) && gdk_x11_window_get_xid(window) == xid) return true;
  }
  return false;
}

void start_stepping_aside(AppCore& app) {
  auto* aside = new StepAside(app);  // never freed: it watches for the life of the process
  watch_full_screen(*aside);
  watch_screen_saver(*aside);
  watch_session_lock(*aside);
}

}  // namespace murro::shell
