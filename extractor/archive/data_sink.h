// Where a member's data goes. The reading of the archive hands a member's
// bytes to a sink, piece by piece with their offsets in the member's file,
// and writes nothing itself: the tree's sink writes them into the member's
// file (tree/file_sink.h), the parallel files' keeps them in the pool's
// buffer for a worker. Where a read fails or the archive ends inside the
// data, the pieces handed over are what the failure leaves, wherever they
// go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kippa {

class ArchiveSource;

class DataSink {
 public:
  virtual ~DataSink() = default;

  // Takes `count` bytes of the member's data, which land at `offset` of
  // its file; what no piece covers reads as zeros once the file has its
  // size. A piece of no bytes only says where the next lands, before
  // those bytes are read. A sink that cannot take the bytes ends the run
  // with its own failure.
  virtual void write_at(std::uint64_t offset, const unsigned char* bytes, std::size_t count) = 0;

  // Gives the member's file its size `size`: a sparse member's, whose
  // last piece may end before its end.
  virtual void set_size(std::uint64_t size) = 0;

  // Where the next `count` bytes, which land at `offset`, may be read
  // straight into and then handed to write_at() from there, sparing a
  // copy; room for `count` bytes, which may run past the data into the
  // filler of its last block. Null where the sink has no such room.
  virtual unsigned char* room_at(std::uint64_t /*offset*/, std::size_t /*count*/) {
    return nullptr;
  }

  // False where the sink wants none of the bytes, which reach the file
  // some other way: the data is then read and dropped.
  virtual bool takes_bytes() const { return true; }

  // Moves `count` bytes of a member's data straight from `source` into the
  // file, as FileSystem::transfer() does, `needed` (no less than `count`)
  // being the bytes of the data region. False, nothing moved, where it
  // cannot; true once they are moved, a failure of the file's having ended
  // the run.
  virtual bool transfer_from(ArchiveSource& /*source*/, std::uint64_t /*count*/,
                             std::uint64_t /*needed*/) {
    return false;
  }

  // The archive failed or ended inside the data: the pieces handed over
  // are all that come. Called before the failure is reported.
  virtual void data_cut_short() {}
};

}  // namespace kippa
