/*
 * Runs one DataHub job at a time on a detached thread. give() leaves a job and wakes run(), which
 * calls the client without holding the lock, stores the result and signals the pipe for take() to
 * collect it. There is one slot each way, so call give() only while busy() is false.
 */
#include "worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace murro_datahub {

Worker::Worker(const Settings& settings) : client_(settings) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread(&Worker::run, this);
  thread_.detach();
}

void Worker::give(const Job& job) {
  busy_ = true;
  std::lock_guard lock(mutex_);
  job_ = job;
  wanted_.notify_one();
}

std::optional<JobDone> Worker::take() {
  char drained[64];
  // Drained before done_ is read: a result stored after this still leaves its byte in the pipe, so
  // its wake-up is not lost.
  while (read(wake_[0], drained, sizeof drained) > 0) {
  }
  std::lock_guard lock(mutex_);
  std::optional<JobDone> done = std::move(done_);
  // A moved-from optional still holds a value, so without this the next take() would return an
  // emptied result.
  done_.reset();
  if (done) busy_ = false;
  return done;
}

void Worker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wanted_.wait(lock, [&] { return job_.has_value(); });
      job = *job_;
      job_.reset();
    }
    JobDone done;
    done.job = job;
    // The client's count is a running total; the difference is this job's share.
    const int before = client_.requests();
    switch (job.kind) {
      case Job::Kind::poll:
        done.poll = client_.poll();
        break;
      case Job::Kind::walk:
        done.walk = client_.walk(job.entity);
        break;
      case Job::Kind::raise:
        done.raise = client_.raise(job.raise);
        break;
      case Job::Kind::look_up:
        done.look_up = client_.look_up(job.name);
        break;
      case Job::Kind::confirm:
        done.confirm = client_.confirm(job.incidents, job.assertions);
        break;
    }
    done.requests = client_.requests() - before;
    {
      std::lock_guard lock(mutex_);
      done_ = std::move(done);
    }
    const char signal = 1;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &signal, 1);
  }
}

}  // namespace murro_datahub
