/*
 * Puts a second thread between a decoder and its reader. The thread decodes into a ring of buffers
 * and counts them in made_, and the reader copies out of them and counts those it is done with in
 * taken_. Both counts change only under mutex_, while the decoding and the copying run outside it.
 * Where no thread could be started, the reader's calls go straight to the decoder.
 */
#include "extractor/decode/decode_ahead.h"

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace kippa {

// A setting that is not wholly a number of at least 1 is passed over for the processor count. On 8
// processors, "3" gives 3, "1" gives 0, "200" gives 64, and "0" or "4x" gives 8.
int decode_threads(int cores, const char* setting) {
  if (setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const long threads = std::strtol(setting, &end, 10);
    if (*end == '\0' && threads >= 1) {
      constexpr long kMost = 64;
      if (threads == 1) return 0;
      return static_cast<int>(threads < kMost ? threads : kMost);
    }
  }
  return cores <= 1 ? 0 : cores;
}

DecodeAhead::DecodeAhead(std::unique_ptr<ByteSource> decoder, platform::FileWriter& writer)
    : decoder_(std::move(decoder)) {
  platform::NewThreadsHeldBack held_back(writer);
  try {
    std::thread([this, &writer] {
      decode(writer);
      // The last touch of this object: the destructor waits for it.
      std::lock_guard<std::mutex> lock(mutex_);
      thread_done_ = true;
      // Notified with the lock still held, so that the destructor cannot wake and destroy done_
      // during this call.
      done_.notify_one();
    }).detach();
    started_ = true;
  } catch (const std::system_error&) {
  }
}

DecodeAhead::~DecodeAhead() {
  // With no thread, nothing would ever set thread_done_, and the wait below would not end.
  if (!started_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  emptied_.notify_one();
  done_.wait(lock, [this] { return thread_done_; });
}

// The thread's loop: fills the next free buffer with what the decoder
// gives, until the decoder ends or fails or the reader stops it.
void DecodeAhead::decode(platform::FileWriter& writer) {
  writer.begin_worker_thread();
  for (;;) {
    Buffer* buffer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With made_ at 4 and taken_ at 0 the thread waits. The buffer being read is not yet in
      // taken_, so it cannot be filled again under the reader.
      emptied_.wait(lock, [this] { return stopping_ || made_ - taken_ < kBuffers; });
      if (stopping_) return;
      buffer = &buffers_[made_ % kBuffers];
    }
    // The buffer is the thread's until it is counted as made.
    if (!buffer->bytes) buffer->bytes = std::make_unique<unsigned char[]>(kBufferSize);
    const long got = decoder_->read_some(buffer->bytes.get(), kBufferSize);
    std::string failure;
    bool for_memory = false;
    if (got < 0) {
      // Fetched here because the reader must not call the decoder while the thread runs.
      failure = decoder_->error_text();
      for_memory = decoder_->failed_for_memory();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (got > 0) {
        buffer->size = static_cast<std::size_t>(got);
        ++made_;
        ready_bytes_ += buffer->size;
      } else {
        finished_ = true;
        failed_ = got < 0;
        failure_ = std::move(failure);
        memory_failure_ = for_memory;
      }
    }
    filled_.notify_one();
    if (got <= 0) return;
  }
}

bool DecodeAhead::next_buffer() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding_) {
    holding_ = false;
    ready_bytes_ -= held_size_;
    ++taken_;
    emptied_.notify_one();
  }
  // Buffers already made go out before the end or failure is told, even when finished_ is set.
  filled_.wait(lock, [this] { return made_ > taken_ || finished_; });
  held_start_ = held_size_ = 0;
  // Nothing is held from here on, so each later call comes back here and gets the same answer
  // without waiting.
  if (made_ == taken_) return false;
  holding_ = true;
  held_size_ = buffers_[taken_ % kBuffers].size;
  return true;
}

long DecodeAhead::serve(unsigned char* into, std::uint64_t most) {
  // finished_ and failed_ are only set before the thread's last wake-up,
  // and next_buffer() read them under the lock when it returned false.
  if (held_start_ == held_size_ && !next_buffer()) return failed_ ? -1 : 0;
  const std::size_t held = held_size_ - held_start_;
  const std::size_t step = held < most ? held : static_cast<std::size_t>(most);
  if (into != nullptr) {
    std::memcpy(into, buffers_[taken_ % kBuffers].bytes.get() + held_start_, step);
  }
  held_start_ += step;
  return static_cast<long>(step);
}

long DecodeAhead::read(void* buffer, std::size_t count) {
  if (!started()) return decoder_->read(buffer, count);
  return serve_bytes(static_cast<unsigned char*>(buffer), count,
                     [this](unsigned char* into, std::uint64_t most) { return serve(into, most); });
}

long DecodeAhead::discard(std::uint64_t count) {
  if (!started()) return decoder_->discard(count);
  return serve_bytes(nullptr, count,
                     [this](unsigned char* into, std::uint64_t most) { return serve(into, most); });
}

std::string DecodeAhead::error_text() {
  if (!started()) return decoder_->error_text();
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

bool DecodeAhead::failed_for_memory() {
  if (!started()) return decoder_->failed_for_memory();
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_failure_;
}

std::size_t DecodeAhead::ready() {
  if (!started()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // ready_bytes_ counts the held buffer whole: with two full buffers of 1048576 bytes and 1000
  // bytes read from the first, 2096152 are left.
  return ready_bytes_ - (holding_ ? held_start_ : 0);
}

}  // namespace kippa
