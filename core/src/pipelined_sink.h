// Output through a few fixed buffers, written to an OutputFile by a thread of
// its own: reading and converting the next buffer overlaps the write of the
// last, so the converter runs at the speed of the slower side instead of the
// sum of both. Memory: `buffers` x `bufferBytes`, whatever the output size.
//
// The thread and the buffers beyond the first are made when the first buffer
// is full: an output that fits in one buffer is written by Finish on the
// calling thread, which for a small file saves more than the overlap gains.
// When no thread can be started (a process or thread limit) or only one
// buffer can be had, the sink writes each full buffer on the calling thread
// instead: slower, the same bytes and results.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ovrel/output_file.h"
#include "ovrel/status.h"

namespace ovrel {

class PipelinedSink {
 public:
  // Throws std::bad_alloc only when not even one buffer can be had.
  PipelinedSink(OutputFile& file, std::size_t bufferBytes, std::size_t buffers);
  PipelinedSink(const PipelinedSink&) = delete;
  PipelinedSink& operator=(const PipelinedSink&) = delete;
  // Stops the writer thread; what was not handed over is dropped.
  ~PipelinedSink();

  // Room for at least `minimum` (<= bufferBytes) bytes at the returned address;
  // `room` receives how much. Null once a write has failed (Finish says why).
  unsigned char* Reserve(std::size_t minimum, std::size_t& room);
  // The first `size` bytes of the room are filled.
  void Advance(std::size_t size) noexcept { used_ += size; }

  // Hands over the last buffer and waits until every write is done. The first
  // failure of a write, if any. The OutputFile may be committed or aborted
  // afterwards.
  Status Finish();
  // Waits for the writer thread and drops whatever is still queued, so the
  // OutputFile may be aborted. Safe to call more than once.
  void Stop();

 private:
  // Queues the current buffer for writing and takes a free one (writes it
  // here when no writer thread runs).
  bool HandOver();
  // The remaining buffers and the writer thread, at the first hand-over.
  void Start();
  bool threaded() const noexcept { return writer_.joinable(); }
  void WriteLoop();

  struct Filled {
    std::size_t buffer;
    std::size_t size;
  };

  OutputFile& file_;
  std::size_t bufferBytes_;
  std::size_t wanted_;         // buffers to have once started
  bool started_ = false;       // Start has run, or Finish came first
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;
  std::size_t current_ = 0;
  std::size_t used_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Filled> filled_;       // in output order
  std::vector<std::size_t> free_;   // buffers neither current nor queued
  bool writing_ = false;            // the writer holds a buffer
  bool stopping_ = false;
  bool failed_ = false;
  Status failure_;                  // the first failed write
  std::thread writer_;
};

}  // namespace ovrel
