// The thread that talks to DataHub, so that a slow or hanging server never
// holds up Murro's commands or events. One job at a time; the main loop
// learns of a finished one through a pipe it polls.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "datahub_client.h"
#include "watch.h"

namespace murro_datahub {

struct JobDone {
  Job job;
  PollResult poll;
  WalkResult walk;
  RaiseResult raise;
  LookUpResult look_up;
  ConfirmResult confirm;
  int requests = 0;
};

class Worker {
 public:
  explicit Worker(const Settings& settings);
  // The thread may be inside a request; the process ends without waiting for it.
  ~Worker() = default;

  int done_fd() const { return wake_[0]; }
  bool busy() const { return busy_; }
  void give(const Job& job);
  // The finished job, once done_fd() is readable.
  std::optional<JobDone> take();

 private:
  void run();

  DataHubClient client_;
  int wake_[2] = {-1, -1};
  bool busy_ = false;  // the main loop's view
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::optional<Job> job_;
  std::optional<JobDone> done_;
  std::thread thread_;
};

}  // namespace murro_datahub
