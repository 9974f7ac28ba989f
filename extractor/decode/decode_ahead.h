// Decoding on a thread of its own: a byte source that gives what a
// decompressor gives, decoded by another thread up to a few buffers ahead
// of the reader, so that decoding and the rest of the run go on at once.
// The reader sees the same bytes, ends and failures as it would reading
// the decompressor itself, at the same places: the bytes that came before
// a failure are served, and the read that goes past them fails.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "extractor/decode/byte_source.h"
#include "extractor/decode/memory_left.h"
#include "platform/file_writer.h"

namespace kippa {

// The threads that decode a compressed archive on `cores` processors, as
// `setting` (the value of KIPPA_THREADS, or null) asks: a number N is N
// threads, and 1 keeps decoding on the main thread (0 here). Without a
// setting: one for each processor; none on one processor.
int decode_threads(int cores, const char* setting);

class DecodeAhead final : public ByteSource {
 public:
  // Starts the thread, which reads `decoder` (and through it the archive,
  // with FileWriter::read_source) and nothing else from then on; it takes
  // `writer`'s begin_worker_thread(). started() is false when no thread
  // could be had: the decoder is then read on the caller's thread.
  DecodeAhead(std::unique_ptr<ByteSource> decoder, platform::FileWriter& writer);
  // Stops the thread, which stops at its next buffer, and waits for it.
  // The thread is detached, and tells itself when it is done: a failure
  // exit ends the process with it still there, finished or not.
  ~DecodeAhead() override;

  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  bool started() const { return started_; }

  // As ByteSource: a failure is the answer once the bytes before it are
  // all given, and again on every later read.
  long read(void* buffer, std::size_t count) override;
  long discard(std::uint64_t count) override;
  std::string error_text() override;
  bool failed_for_memory() override;

  // How many bytes read() gives without waiting for the thread.
  std::size_t ready();

  // Decoded bytes go round kBuffers buffers of this size: a few, so that
  // the thread stays ahead while the reader is busy, small, so that memory
  // stays low, and not so small that handing them over costs, as each
  // hand-over can wake the other thread (docs/speed.md).
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr int kBuffers = 4;
  // The memory that the thread takes beside its decoder: the buffers and
  // its stack.
  static constexpr std::size_t kMemory = kBuffers * kBufferSize + kThreadStack;

 private:
  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
  };

  void decode(platform::FileWriter& writer);
  // The reader's step to the next buffer: gives back the one read (if
  // any) and waits for the next. False at the end of the stream or after a
  // failure, with failed_ saying which.
  bool next_buffer();
  // The next at most `most` bytes of the buffers, into `into` or dropped
  // (byte_source.h: serve_bytes()).
  long serve(unsigned char* into, std::uint64_t most);

  std::unique_ptr<ByteSource> decoder_;  // the thread's alone
  std::mutex mutex_;
  std::condition_variable filled_;   // a buffer made, or the thread ended
  std::condition_variable emptied_;  // a buffer given back, or stopping
  std::condition_variable done_;     // the thread has returned
  // Guarded by mutex_. Buffers go round in order: the thread fills
  // buffers_[made_ % kBuffers], the reader reads buffers_[taken_ %
  // kBuffers]; the one the reader holds counts as full until given back.
  Buffer buffers_[kBuffers];
  std::uint64_t made_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t ready_bytes_ = 0;  // in full buffers, the held one whole
  bool finished_ = false;        // the decoder ended or failed
  bool failed_ = false;
  std::string failure_;
  bool memory_failure_ = false;
  bool stopping_ = false;
  bool thread_done_ = false;
  // The reader's alone.
  bool holding_ = false;
  std::size_t held_start_ = 0;
  std::size_t held_size_ = 0;
  bool started_ = false;
};

}  // namespace kippa
