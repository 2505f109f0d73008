// Stepping aside: while another application's window is full screen on the
// pet's monitor, or the screen is blanked or locked, the windows are hidden,
// which also puts their pages' animation frames to sleep. Events still reach
// the pages, so they show the latest one when the windows come back, and the
// pages hear "murro://aside" (true, then false) as the pet goes and returns.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace murro::shell {

class AppCore;
struct PageView;

// Each watcher sets its own reason; the windows stay hidden while any is set.
enum class Reason : unsigned {
  kFullScreen = 1u << 0,
  kServerScreenSaver = 1u << 1,   // the X server's own screen saver
  kDesktopScreenSaver = 1u << 2,  // the desktop's screen saver, on the session bus
  kSessionLocked = 1u << 3,       // the login manager's lock, on the system bus
};

class StepAside {
 public:
  explicit StepAside(AppCore& app);
  void set(Reason reason, bool active);
  // The pet window's centre on the X root, in device pixels, where it stands
  // or stood when it was hidden; false when there is no pet window.
  bool home_centre(int& x, int& y) const;
  // Whether an X window is one of ours.
  bool owns(unsigned long xid) const;

 private:
  void hide_all();
  void come_back();
  PageView* home() const;

  AppCore& app_;
  unsigned reasons_ = 0;
  struct Hidden {
    PageView* page;
    int x, y;
  };
  std::vector<Hidden> hidden_;
};

// Starts every watcher the display offers; the result lives as long as the process.
void start_stepping_aside(AppCore& app);

// full_screen_watch.cpp
void watch_full_screen(StepAside& aside);
// screen_saver_watch.cpp
void watch_screen_saver(StepAside& aside);
// session_lock_watch.cpp
void watch_session_lock(StepAside& aside);

}  // namespace murro::shell
