#pragma once

#include <string>
#include <string_view>

namespace murro {

// What to do after the web engine's side ended with a fault.
struct Restart {
  long long delay_ms = 0;  // wait this long before starting it again
  std::string notice;      // a line for standard error, or empty
};

// When to start the web engine's side again. An isolated fault is mended at
// once; faults in a row are tried again less and less often, so an engine
// that cannot start leaves the machine idle. A side that failed before it
// drew anything tries WebKit's CPU path next, where that is a way out.
// Times are milliseconds of a monotonic clock.
class RestartPolicy {
 public:
  // A new side was started.
  void started(long long now_ms);
  // It drew its first frame. Returns a notice when it had been failing.
  std::string drew(long long now_ms);
  // It ended with a fault; `what` says which, for the notice. Whether its CPU
  // path was left to try is the side's to tell.
  Restart faulted(long long now_ms, std::string_view what, bool cpu_path_is_a_way_out);
  // Whether the next side draws through WebKit's CPU path.
  bool cpu_path() const noexcept { return cpu_path_; }

 private:
  bool cpu_path_ = false;
  bool drawn_ = false;
  bool failing_ = false;      // a notice of failure went out and none of recovery yet
  bool backing_off_ = false;  // the notice of backing off went out, and the engine has not settled since
  long long drawn_at_ = 0;
  int faults_in_a_row_ = 0;
};

}  // namespace murro
