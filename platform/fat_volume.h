// A FAT12, FAT16 or FAT32 volume in a disk image, for making directories
// and files in it.
//
// The image is checked whole before anything is written: the boot sector's
// values, the FAT (every link inside the volume, no cluster the next of
// two others, no chain that loops), and every directory of the tree (its
// chain, and its entries' first clusters: each the start of a chain, and
// no two entries the same). A damaged image is
// refused, with a text saying what is wrong, and is never written through;
// time and memory stay bounded by the image's size (the FAT, a bit for each
// cluster, and the entries of the directories read).
//
// What the run changes reaches the image in the order that keeps it whole:
// a file's data, then its clusters in every copy of the FAT (with FAT32's
// free count and next-free hint), then the directory entry that makes it
// visible; a directory's cluster, zeroed, with "." and ".." first, before
// the entry that names it. Small files closed one after another share one
// write of the FAT (commit()). A run that ends at any moment leaves at most
// the clusters of the files in hand and of those closed since the last
// commit allocated to no file, and nothing that was on the image before
// damaged.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fat_geometry.h"
#include "platform/fat_image.h"
#include "platform/fat_layout.h"
#include "platform/fat_names.h"

namespace platform::fat {

// The root directory, whatever the type: the fixed root of FAT12 and FAT16,
// the root cluster of FAT32.
constexpr Cluster kRootDir = 0;

// The most bytes of FAT that a volume may hold in memory: that of a FAT32
// volume of 16 million clusters (512 GiB in clusters of 32 KiB).
constexpr std::uint64_t kMostFatBytes = 64u << 20;

// The DOS packed time and date of an entry.
struct EntryTimes {
  std::uint16_t time_word = 0;
  std::uint16_t date_word = 0;
};

enum class Failure {
  kNone,
  kBadName,        // no short entry can hold the name
  kNotFound,       // no entry of that name
  kNotDirectory,   // the entry is no directory
  kIsDirectory,    // a directory stands where a file must go
  kExists,         // a file or directory of the name is there (make_dir)
  kProtected,      // a read-only, hidden or system file, or a volume label
  kBusy,           // a file of the run of that name is still being written
  kRootFull,       // the fixed root directory has no free entry
  kDirectoryFull,  // a directory has its most entries
  kDiskFull,       // no free cluster
  kTooLarge,       // a file of 4 GiB or more
  kDamaged,        // the image is damaged (damage() says how); nothing more is written
  kWrite,          // the image could not be written (error_text() says why)
};

// A text for a failure, naming what is full or refused, to follow the
// image's name.
std::string failure_text(Failure failure);

class Volume {
 public:
  // The volume of `image`: a bare volume, or the first primary partition of
  // a FAT type in a master boot record. nullptr, with `error` saying why,
  // when the image holds none or it is damaged.
  static std::unique_ptr<Volume> open(ImageBytes& image, std::string& error);

  Volume(ImageBytes& image, const Geometry& geometry);
  // Commits what is pending.
  ~Volume() { commit(); }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const Geometry& geometry() const { return geometry_; }
  std::uint32_t free_clusters() const { return free_clusters_; }
  // What was found damaged, empty while nothing was.
  const std::string& damage() const { return damage_; }
  // The image's text for the last kWrite.
  std::string error_text() const { return image_.error_text(); }

  struct Found {
    ShortName name;
    std::uint8_t attributes = 0;
    Cluster first = 0;
    std::uint32_t size = 0;
  };
  // The entry of `name`, as DOS reads it, in the directory `dir`.
  Failure find(Cluster dir, std::string_view name, Found& found);

  // The directory `name` of `dir` ("." and ".." as DOS has them).
  Failure enter(Cluster dir, std::string_view name, Cluster& inside);

  // Makes the directory `name` in `dir`, with the long name `long_name`
  // when that is not empty, dated `times`.
  Failure make_dir(Cluster dir, std::string_view name, const std::u16string& long_name,
                   EntryTimes times, Cluster& made);

  // A file being written: created, written in order, then closed (or
  // abandoned). The file replaces a plain file of its name, whose entry
  // and clusters go at once; anything else of the name is refused.
  using FileId = std::size_t;
  Failure create_file(Cluster dir, std::string_view name, const std::u16string& long_name,
                      FileId& file);
  // Adds `count` bytes at the end of the file; `written` fewer when the
  // disk is full (kDiskFull) or the file would pass 4 GiB (kTooLarge).
  Failure write(FileId file, const void* data, std::size_t count, std::size_t& written);
  // Adds `count` zeros.
  Failure write_zeros(FileId file, std::uint64_t count);
  void set_times(FileId file, EntryTimes times);
  // How many more clusters the file takes for `more` bytes at its end.
  std::uint32_t clusters_for(FileId file, std::uint64_t more) const {
    const std::uint64_t bytes = geometry_.cluster_bytes();
    const std::uint64_t size = files_[file].size;
    return static_cast<std::uint32_t>((size + more + bytes - 1) / bytes -
                                      (size + bytes - 1) / bytes);
  }
  // Keeps `clusters` free clusters for the file, which no other file or
  // directory may take (the room that the map's lines written so far will
  // need).
  void reserve_for(FileId file, std::uint32_t clusters) {
    reserve_owner_ = file;
    reserved_ = clusters;
  }
  std::uint64_t file_size(FileId file) const { return files_[file].size; }
  // Writes its clusters into the FAT, then its entry, which then names
  // what was written so far; the file stays open.
  Failure sync_file(FileId file);
  // Reads `count` bytes at `offset` of what was written; false past it.
  bool read_file(FileId file, std::uint64_t offset, void* buffer, std::size_t count);
  // Ends the file: its entry follows once its clusters are in the FAT,
  // at the latest with the next commit().
  Failure close_file(FileId file);
  // Writes what the FAT in memory holds into every copy, then the entries
  // of the files closed since: the files closed are then on the image.
  // Every change other than closing a file commits first.
  Failure commit() { return flush_fat(); }
  // Lets its clusters and entry go: nothing of it reaches the image.
  void abandon(FileId file);
  // Whether the file is open, in `dir`, under `name`.
  bool open_file_is(FileId file, Cluster dir, const ShortName& name) const {
    const OpenFile& open = files_[file];
    return open.open && open.dir != nullptr && open.dir->first == dir &&
           open.name.bytes == name.bytes;
  }

  // Dates the entry `name` of `dir`.
  Failure set_entry_times(Cluster dir, std::string_view name, EntryTimes times);

  // Removes the file `name` of `dir`: its entry first, then its clusters.
  Failure remove_file(Cluster dir, std::string_view name);
  // Removes the empty directory `name` of `dir`, made by this run.
  Failure remove_dir(Cluster dir, std::string_view name);

  // Reading what stands on the image (fat_read.cpp). An entry of a
  // directory: its short name as DOS shows it, what it is, and its write
  // time.
  struct Listed {
    std::string name;
    std::uint8_t attributes = 0;
    Cluster first = 0;
    std::uint32_t size = 0;
    EntryTimes times;
  };
  // The entries of `dir`, "." and "..", volume labels and the files of the
  // run being written left out, in the order of their stored names.
  Failure list(Cluster dir, std::vector<Listed>& entries);
  // A file's bytes read front to back from its first cluster.
  struct Reading {
    Cluster at = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
  };
  static Reading reading(const Listed& file) { return Reading{file.first, 0, file.size}; }
  // Reads the next bytes of the file, at most `count`: how many, 0 at the
  // end of its size; -1 when its chain ends first or leaves the volume
  // (kDamaged then) or the image cannot be read.
  long read_next(Reading& reading, void* buffer, std::size_t count);

 private:
  // An entry of a directory as it stands on the image.
  struct Slot {
    std::uint32_t short_slot = 0;  // of the short entry
    std::uint32_t first_slot = 0;  // of its first long name entry, or the short one
    std::uint8_t attributes = 0;
    bool writing = false;  // a file of the run, not yet written
    Cluster first = 0;
    std::uint32_t size = 0;
  };
  enum SlotState : std::uint8_t { kFree, kUsed, kFreeGarbage };
  struct Directory {
    Cluster first = kRootDir;
    Cluster parent = kRootDir;                    // from its ".." entry
    std::vector<Cluster> clusters;                // empty for a fixed root
    std::vector<std::uint8_t> state;              // a SlotState for each entry
    std::unordered_map<std::string, Slot> names;  // by the stored 11 bytes
    std::uint32_t free_from = 0;                  // no free slot lies before
    // Slots taken by an entry not written yet that still read as the end
    // of the directory on the image (an open file's, the map's).
    std::set<std::uint32_t> held_at_end;
  };
  struct OpenFile {
    bool open = false;
    Directory* dir = nullptr;
    ShortName name;
    std::u16string long_name;
    Slot slot;
    Cluster first = 0;
    Cluster last = 0;
    std::uint64_t size = 0;
    EntryTimes times;
  };

  bool check_fat();
  bool load_fat();
  Failure damaged(const std::string& what);
  Directory* directory(Cluster dir, Failure& failure);
  bool read_directory(Directory& dir, std::vector<Cluster>* subdirectories);
  bool check_tree();
  std::uint64_t slot_at(const Directory& dir, std::uint32_t slot) const;
  Failure write_slots(Directory& dir, std::uint32_t first, const std::uint8_t* bytes,
                      std::uint32_t count);
  Failure reserve_slots(Directory& dir, std::uint32_t count, std::uint32_t& first);
  void release_slots(Directory& dir, std::uint32_t first, std::uint32_t count);
  Failure delete_entry(Directory& dir, const std::string& key, Slot slot);
  void fill_entry(std::uint8_t* bytes, std::uint32_t count, const ShortName& name,
                  const std::u16string& long_name, std::uint8_t attributes, Cluster first,
                  std::uint32_t size, EntryTimes times) const;
  Failure write_entry(Directory& dir, const Slot& slot, const ShortName& name,
                      const std::u16string& long_name, std::uint8_t attributes, Cluster first,
                      std::uint32_t size, EntryTimes times);

  std::uint32_t get_entry(Cluster cluster) const;
  void set_entry(Cluster cluster, std::uint32_t value);
  bool is_link(std::uint32_t value) const { return value >= 2 && value <= geometry_.clusters + 1; }
  bool is_end(std::uint32_t value) const;
  std::uint32_t end_mark() const;
  Failure allocate(Cluster previous, Cluster& cluster, bool from_reserve = false);
  Failure free_chain(Cluster first);
  Failure flush_fat();

  ImageBytes& image_;
  Geometry geometry_;
  std::vector<std::uint8_t> fat_;  // the first (or active) copy, as stored
  std::vector<bool> fat_dirty_;    // by sector of the FAT
  std::vector<std::uint32_t> dirty_list_;
  std::vector<bool> has_previous_;  // a cluster that another links to
  std::vector<bool> claimed_;       // the first cluster of an entry, while checking
  std::uint32_t free_clusters_ = 0;
  std::uint32_t reserved_ = 0;  // of the free clusters, kept for reserve_owner_
  FileId reserve_owner_ = static_cast<FileId>(-1);
  std::uint32_t next_free_ = 2;
  bool fsinfo_valid_ = false;
  bool fsinfo_dirty_ = false;
  std::string damage_;
  std::unordered_map<Cluster, std::unique_ptr<Directory>> dirs_;
  std::vector<OpenFile> files_;
  // Files closed whose entries wait for the FAT that holds their clusters:
  // a commit writes the FAT once for many small files, then their entries
  // together, neighbours in one write.
  struct Pending {
    Directory* dir;
    Slot slot;
    ShortName name;
    std::u16string long_name;
    Cluster first;
    std::uint32_t size;
    EntryTimes times;
  };
  static constexpr std::size_t kMostPending = 256;
  std::vector<Pending> pending_;
  Failure write_pending();

  static constexpr std::size_t kDataBuffer = 1 << 20;
  std::vector<std::uint8_t> data_;  // files' data not yet written, at data_at_
  std::uint64_t data_at_ = 0;
  bool write_data(std::uint64_t offset, const void* data, std::size_t count);
  bool write_out_data();
  bool store(std::uint64_t offset, const void* data, std::size_t count);
  bool load(std::uint64_t offset, void* data, std::size_t count);
  std::vector<std::uint8_t> scratch_;
};

}  // namespace platform::fat
