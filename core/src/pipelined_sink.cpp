/*
 * Passes filled buffers from the calling thread to a writer thread and gets them back for reuse.
 * The caller alone touches the current buffer and its fill level; the queue, the free list and the
 * flags are shared under one mutex once the thread runs. A single condition variable wakes both
 * sides. Finish must come before destruction, or queued data is lost.
 */
#include "pipelined_sink.h"

#include <cassert>
#include <new>
#include <system_error>

namespace ovrel {

PipelinedSink::PipelinedSink(OutputFile& file, std::size_t bufferBytes, std::size_t buffers)
    : file_(file), bufferBytes_(bufferBytes), wanted_(buffers) {
  assert(buffers >= 2);
  buffers_.emplace_back(new unsigned char[bufferBytes]);
}

void PipelinedSink::Start() {
  started_ = true;
  for (std::size_t i = 1; i < wanted_; ++i) {
    unsigned char* more = new (std::nothrow) unsigned char[bufferBytes_];
    if (more == nullptr) break;
    buffers_.emplace_back(more);
    // Buffer 0 is already the current one, so only the later ones start out free.
    free_.push_back(i);
  }
  if (buffers_.size() < 2) return;
  try {
    // The thread starts last because WriteLoop indexes buffers_ without the lock, so the vector
    // must not change any more.
    writer_ = std::thread(&PipelinedSink::WriteLoop, this);
  } catch (const std::system_error&) {
    // No thread to be had: HandOver writes on the caller's thread.
  }
}

PipelinedSink::~PipelinedSink() { Stop(); }

unsigned char* PipelinedSink::Reserve(std::size_t minimum, std::size_t& room) {
  assert(minimum <= bufferBytes_);
  if (bufferBytes_ - used_ < minimum && !HandOver()) return nullptr;
  room = bufferBytes_ - used_;
  return buffers_[current_].get() + used_;
}

bool PipelinedSink::HandOver() {
  if (!started_) Start();
  if (!threaded()) {
    if (failed_) return false;
    if (used_ != 0) {
      const Status status = file_.Write(buffers_[current_].get(), used_);
      if (!status.ok()) {
        failed_ = true;
        failure_ = status;
      }
    }
    used_ = 0;
    return !failed_;
  }
  std::unique_lock lock(mutex_);
  if (failed_) return false;
  if (used_ != 0) {
    filled_.push_back({current_, used_});
    changed_.notify_all();
    // When all buffers are queued the caller waits here, which holds it to the pace of the writes.
    changed_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) return false;
    current_ = free_.back();
    free_.pop_back();
    used_ = 0;
  }
  return true;
}

Status PipelinedSink::Finish() {
  // An output that never filled its first buffer is written here, on this
  // thread: no writer thread, no further buffers.
  started_ = true;
  (void)HandOver();  // a failure is in failure_
  // A repeated Finish also ends here, because the first one joined the writer; it returns the same
  // result.
  if (!threaded()) return failure_;
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the last buffer leaves it before its write is done.
  changed_.wait(lock, [this] { return (filled_.empty() && !writing_) || failed_; });
  const Status status = failure_;
  // Stop locks the same mutex, so holding it here would deadlock.
  lock.unlock();
  Stop();
  return status;
}

void PipelinedSink::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void PipelinedSink::WriteLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !filled_.empty() || stopping_; });
    // Stopping wins over a non-empty queue, which is why Finish waits for the queue before it
    // calls Stop.
    if (stopping_) return;
    const Filled next = filled_.front();
    filled_.pop_front();
    writing_ = true;
    // The lock is released during the write so that the caller can queue and take buffers
    // meanwhile.
    lock.unlock();
    const Status status = file_.Write(buffers_[next.buffer].get(), next.size);
    lock.lock();
    writing_ = false;
    if (!status.ok() && !failed_) {
      failed_ = true;
      failure_ = status;
    }
    free_.push_back(next.buffer);
    changed_.notify_all();
  }
}

}  // namespace ovrel
