// Reading: the read-ahead buffer behind every read handle, data dropped
// and files copied inside the kernel where the host can.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "platform/posix_file_system.h"

namespace platform {

// Serves what the read-ahead buffer holds first, then reads the rest, looping over short reads
// from a pipe. A result below count therefore means the end of the input was reached, or that a
// failure came after some bytes had been delivered.
long PosixFileSystem::read(Handle handle, void* buffer, std::size_t count) {
  if (refuse_when_aborted()) return -1;
  HandleState* state = find(handle);
  if (state == nullptr) return fail();
  if (take_pending_failure(*state)) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = take_buffered(*state, out, count);
  if (done == count) return static_cast<long>(done);
  // A remainder at least as large as the buffer goes straight into the caller's memory, which
  // saves a copy. With a 4096-byte buffer holding 100 bytes, a read of 5000 leaves 4900 and takes
  // this path, while a read of 4000 leaves 3900 and goes through fill(). A handle with an empty
  // buffer comes this way too, so the loop below has a buffer to fill.
  if (count - done >= state->buffer.size()) {
    long got = read_fully(handle, *state, out + done, count - done);
    if (got < 0) return keep_failure(*state, done);
    return static_cast<long>(done) + got;
  }
  while (done < count) {
    long got = fill(handle, *state);
    if (got < 0) return keep_failure(*state, done);
    if (got == 0) break;
    done += take_buffered(*state, out + done, count - done);
  }
  return static_cast<long>(done);
}

long PosixFileSystem::discard(Handle handle, std::uint64_t count) {
  if (refuse_when_aborted()) return -1;
  HandleState* state = find(handle);
  if (state == nullptr) return fail();
  if (take_pending_failure(*state)) return -1;
  std::uint64_t done = 0;
  const std::uint64_t buffered = state->buffer_end - state->buffer_start;
  const std::uint64_t taken = buffered < count ? buffered : count;
  // If count exceeds what was held, this empties the buffer. drop() relies on that, since it works
  // from the kernel's file offset, which lies past the buffered bytes.
  state->buffer_start += static_cast<std::size_t>(taken);
  done += taken;
  while (done < count) {
    long got = drop(handle, *state, count - done);
    if (got < 0) return keep_failure(*state, done);
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<long>(done);
}

// What the read-ahead buffer holds is taken first; the rest is sought
// over, no further than the file's size at this moment, which is where
// reading would have ended.
long PosixFileSystem::skip(Handle handle, std::uint64_t count) {
  if (refuse_when_aborted()) return -1;
  HandleState* state = find(handle);
  if (state == nullptr) return fail();
  const std::uint64_t buffered = state->buffer_end - state->buffer_start;
  struct stat info;
  // Seeking needs a regular file whose size can be asked for. A pending failure is left for
  // discard() to report, and a count within the buffer needs no seek.
  if (!state->is_regular || state->buffer.empty() || state->pending_errno != 0 ||
      count <= buffered || fstat(handle, &info) != 0) {
    return discard(handle, count);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  // A file that has shrunk below the position gives 0 here instead of wrapping round.
  const std::uint64_t left = size > state->position ? size - state->position : 0;
  const std::uint64_t wanted = count - buffered;
  // With size 1000, position 600, 100 bytes buffered and a count of 1000, wanted is 900 and left
  // is 400, so the offset moves by 400 and the result is 500.
  const std::uint64_t moved = wanted < left ? wanted : left;
  if (!fits_off_t(handle, state->position + moved) ||
      lseek(handle, static_cast<off_t>(state->position + moved), SEEK_SET) < 0) {
    // Neither the buffer nor the position has been changed yet, so discard() starts from the same
    // place.
    return discard(handle, count);
  }
  state->position += moved;
  state->buffer_start = state->buffer_end = 0;
  return static_cast<long>(buffered + moved);
}

// Copies up to count bytes between two regular files at their current offsets. kCannotTransfer is
// returned only before anything has moved, so the caller can still copy by other means.
long PosixFileSystem::transfer(Handle from, Handle to, std::uint64_t count, std::uint64_t needed) {
#ifdef __linux__
  if (refuse_when_aborted()) return -1;
  HandleState* source = find(from);
  HandleState* target = find(to);
  struct stat source_info, target_info;
  if (source == nullptr || target == nullptr || source->buffer.empty() ||
      source->pending_errno != 0 || fstat(from, &source_info) != 0 ||
      !S_ISREG(source_info.st_mode) || fstat(to, &target_info) != 0 ||
      !S_ISREG(target_info.st_mode)) {
    return kCannotTransfer;
  }
  const off_t read_ahead_end = lseek(from, 0, SEEK_CUR);
  const std::size_t buffered = source->buffer_end - source->buffer_start;
  // The read-ahead end less the buffered bytes is where the caller stands. With the end at 8192,
  // 1000 bytes buffered and 5000 needed, the file must hold at least 12192 bytes.
  if (read_ahead_end < 0 || static_cast<std::uint64_t>(source_info.st_size) <
                                static_cast<std::uint64_t>(read_ahead_end) - buffered + needed) {
    return kCannotTransfer;
  }
  std::uint64_t done = 0;
  while (done < count) {
    // copy_file_range() starts at the kernel's offset, past the read-ahead, so buffered bytes must
    // be written first or they would be left out of the copy.
    if (source->buffer_start == source->buffer_end && !source->no_copy_file_range) {
      ssize_t got = copy_file_range(from, nullptr, to, nullptr, count - done, 0);
      if (got > 0) source->position += static_cast<std::uint64_t>(got);
      if (got > 0) {
        done += static_cast<std::uint64_t>(got);
        continue;
      }
      if (got < 0 && errno == EINTR && !abort_requested()) continue;
      if (got < 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        // Remembered on the source handle, so that later rounds and calls go directly to the
        // buffered copy.
        source->no_copy_file_range = true;
        continue;
      }
      if (got < 0) {
        last_errno_ = errno;
        return done > 0 ? static_cast<long>(done) : -1;
      }
      return static_cast<long>(done);
    }
    // What the read-ahead holds, and all of it where the kernel cannot
    // copy, goes through write().
    if (source->buffer_start == source->buffer_end && fill(from, *source) <= 0) {
      return static_cast<long>(done);
    }
    const std::size_t held = source->buffer_end - source->buffer_start;
    // Read-ahead beyond count stays for the next read: with 4096 held and 1000 still to copy, 3096
    // remain.
    const std::size_t step = held < count - done ? held : static_cast<std::size_t>(count - done);
    long put = write(to, source->buffer.data() + source->buffer_start, step);
    source->buffer_start += step;
    if (put < 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<std::uint64_t>(put);
    if (static_cast<std::size_t>(put) < step) return static_cast<long>(done);
  }
  return static_cast<long>(done);
#else
  (void)from, (void)to, (void)count, (void)needed;
  return kCannotTransfer;
#endif
}

// Gives the caller's logical offset and the size recorded at opening, not the present one. Both
// outputs are left untouched when the result is false.
bool PosixFileSystem::read_offset(Handle handle, std::uint64_t& offset, std::uint64_t& size) {
  HandleState* state = find(handle);
  if (state == nullptr || !state->is_regular || state->pending_errno != 0) return false;
  const std::size_t buffered = state->buffer_end - state->buffer_start;
  if (state->position < buffered) return false;
  // position counts all that was taken from the kernel, including bytes not yet handed out: 8192
  // with 1000 buffered is offset 7192.
  offset = state->position - buffered;
  size = state->size_at_open;
  return true;
}

std::size_t PosixFileSystem::buffered(Handle handle) {
  HandleState* state = find(handle);
  return state == nullptr ? 0 : state->buffer_end - state->buffer_start;
}

bool PosixFileSystem::at_eof(Handle handle) {
  HandleState* state = find(handle);
  if (state == nullptr) return true;
  // Looking ahead on a device such as a terminal could wait for input.
  if (state->is_char_device) return false;
  if (state->buffer_start < state->buffer_end || state->pending_errno != 0) return false;
  // The end shows only by trying to read. Bytes obtained stay buffered for the next read, and a
  // failure is kept as pending rather than taken for the end.
  const long got = fill(handle, *state);
  if (got < 0) state->pending_errno = last_errno_;
  return got == 0;
}

std::size_t PosixFileSystem::take_buffered(HandleState& state, unsigned char* out,
                                           std::size_t count) {
  std::size_t available = state.buffer_end - state.buffer_start;
  std::size_t taken = available < count ? available : count;
  if (taken > 0) {
    std::memcpy(out, state.buffer.data() + state.buffer_start, taken);
    state.buffer_start += taken;
  }
  return taken;
}

// Overwrites the buffer, so callers must have drained it first. Returns the bytes now held, 0 at
// the end or -1 with last_errno_ set.
long PosixFileSystem::fill(Handle handle, HandleState& state) {
  state.buffer_start = state.buffer_end = 0;
  if (state.buffer.empty()) return 0;
  for (;;) {
    ssize_t got = ::read(handle, state.buffer.data(), state.buffer.size());
    if (got > 0) state.position += static_cast<std::uint64_t>(got);
    note_read(handle, got);
    // An interrupted read is tried again until a second interrupt asks for the abort; then EINTR
    // counts as a failure.
    if (got < 0 && errno == EINTR && !abort_requested()) continue;
    if (got < 0) {
      last_errno_ = errno;
      return -1;
    }
    state.buffer_end = static_cast<std::size_t>(got);
    return got;
  }
}

// Drops at most count bytes and may drop fewer, so discard() calls it repeatedly. The buffer must
// be empty on entry.
long PosixFileSystem::drop(Handle handle, HandleState& state, std::uint64_t count) {
#ifdef __linux__
  // -2 means not yet tried; a failed open leaves -1, so it is not attempted again.
  if (null_fd_ == -2) null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd_ >= 0 && !state.no_sendfile) {
    // Capped at 1 GiB a call, which fits the return type; 3 GiB takes at least three calls.
    const std::size_t step = count < (1u << 30) ? static_cast<std::size_t>(count) : (1u << 30);
    for (;;) {
      ssize_t got = sendfile(null_fd_, handle, nullptr, step);
      if (got > 0) state.position += static_cast<std::uint64_t>(got);
      note_read(handle, got);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR && !abort_requested()) continue;
      if (errno != EINVAL && errno != ENOSYS) {
        last_errno_ = errno;
        return -1;
      }
      state.no_sendfile = true;
      break;
    }
  }
#endif
  long got = fill(handle, state);
  if (got <= 0) return got;
  const std::size_t taken = static_cast<std::uint64_t>(got) < count
                                ? static_cast<std::size_t>(got)
                                : static_cast<std::size_t>(count);
  // fill() may bring in more than was asked for: of 4096 bytes with a count of 1000, the last 3096
  // stay readable.
  state.buffer_start = taken;
  return static_cast<long>(taken);
}

// Bypasses the buffer, which must already be drained or the bytes would arrive out of order.
long PosixFileSystem::read_fully(Handle handle, HandleState& state, unsigned char* out,
                                 std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::read(handle, out + done, count - done);
    if (got > 0) state.position += static_cast<std::uint64_t>(got);
    note_read(handle, got);
    if (got < 0 && errno == EINTR && !abort_requested()) continue;
    if (got < 0) {
      last_errno_ = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace platform
