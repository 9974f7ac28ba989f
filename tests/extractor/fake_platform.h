// Fakes of the platform that the extractor runs on, for running it
// in-process: a file system held in memory that records what it was asked
// to do and also serves as the workers' file writer over the same files, a
// keyboard that presses its key at a chosen poll, streams that collect
// their text and an exit that throws.
#pragma once

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "extractor/extractor.h"
#include "extractor/run.h"
#include "mapfile/map_line.h"
#include "platform/disk.h"
#include "platform/file_writer.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace kippa_test {

// Thrown by FakeProcess::exit.
struct Exited {
  int status;
};

class FakeProcess final : public platform::Process {
 protected:
  void end(int status) override { throw Exited{status}; }
};

class StringStream final : public platform::OutputStream {
 public:
  void write(std::string_view text) override { text_ += text; }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Presses a key (or delivers `signal_number`) at poll number `key_at`,
// counted from 1; never when 0.
class FakeKeyboard final : public platform::Keyboard {
 public:
  bool key_waiting() override { return key_at != 0 && ++polls >= key_at; }
  int read_key() override { return 'q'; }
  int interrupting_signal() const override { return polls >= key_at ? signal_number : 0; }
  std::string signal_name(int number) const override {
    return number == 2 ? "SIGINT" : Keyboard::signal_name(number);
  }

  int key_at = 0;
  int signal_number = 0;
  int polls = 0;
};

// A file system in memory. Paths are kept with backslashes, relative to
// the start directory, which is "". Every call that changes something is
// logged, in order, as one line: "mkdir a.061", "create a.061\x.078",
// "write a.061\x.078 5", "seek a.061\x.078 1024", "size a.061\x.078 4096",
// "time a.061\x.078 <time word> <date word>", "close a.061\x.078". Writes
// land at the file's write position.
//
// As the file writer of the workers it makes its files in the same tree,
// with the same failures (fail_create, fail_time_at_close, write_room and
// fail_read_at for a read of the archive) and none of the log: a run with
// workers leaves the tree, the map and the streams of the run without. One
// mutex guards the tree and the open handles; a test reads them only after
// the run.
class FakeFileSystem final : public platform::FileSystem, public platform::FileWriter {
 public:
  struct File {
    std::string bytes;
    bool directory = false;
    bool regular = true;  // false: something that is neither file nor directory
    std::string time;     // "<time word> <date word>" once the file was dated
  };

  std::map<std::string, File> files;  // the tree, and the archive by its name
  std::vector<std::string> log;
  // Failures to inject: the operation fails when its path is this one.
  std::string fail_create, fail_mkdir, fail_time_at_close;
  long fail_read_at = -1;  // archive reads fail from this offset on
  // A read that reaches this offset gives the bytes before it, as a read
  // that fails part-way does; every read from there on fails.
  long cut_read_at = -1;
  long write_room = -1;        // bytes that fit on the disk; -1: no limit
  int fail_return_from = 0;    // return_to_dir fails from this call on (from 1)
  bool map_reads_back = true;  // false: the map is no regular file, as /dev/null

  std::string text(const std::string& path) const {
    auto found = files.find(path);
    return found == files.end() ? std::string("<none>") : found->second.bytes;
  }

  // Every entry but the archive `archive`: its kind, time and bytes.
  std::map<std::string, std::string> tree(const std::string& archive) const {
    std::map<std::string, std::string> entries;
    for (const auto& [path, file] : files) {
      if (path == archive) continue;
      entries[path] = file.directory ? "directory"
                      : file.regular ? "file " + file.time + " " + file.bytes
                                     : "other";
    }
    return entries;
  }

  platform::Handle open_read(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = files.find(path);
    if (found == files.end()) return fail("No such file or directory");
    return add({path, 0, false, {}});
  }

  platform::Handle create_file(const std::string& name) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string path = join(name);
    log.push_back("create " + path);
    if (path == fail_create) return fail("Permission denied");
    auto found = files.find(path);
    if (found != files.end() && (found->second.directory || !found->second.regular)) {
      return fail("File exists");
    }
    if (found != files.end()) give_back(found->second);
    files[path] = File();
    return add({path, 0, true, {}});
  }

  long read(platform::Handle handle, void* buffer, std::size_t count) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr) return -1;
    const std::string& bytes = files[open->path].bytes;
    if (fail_read_at >= 0 && open->position + static_cast<long>(count) > fail_read_at) {
      error_ = "Input/output error";
      return -1;
    }
    if (cut_read_at >= 0 && open->position >= cut_read_at) {
      error_ = "Input/output error";
      return -1;
    }
    std::size_t left = bytes.size() - static_cast<std::size_t>(open->position);
    if (cut_read_at >= 0 && open->position + static_cast<long>(left) > cut_read_at) {
      left = static_cast<std::size_t>(cut_read_at - open->position);
    }
    const std::size_t got = count < left ? count : left;
    std::memcpy(buffer, bytes.data() + open->position, got);
    open->position += static_cast<long>(got);
    return static_cast<long>(got);
  }

  long write(platform::Handle handle, const void* buffer, std::size_t count) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr) return -1;
    std::size_t fits = count;
    if (write_room >= 0 && static_cast<long>(fits) > write_room)
      fits = static_cast<std::size_t>(write_room);
    if (write_room >= 0) write_room -= static_cast<long>(fits);
    std::string& bytes = files[open->path].bytes;
    const std::size_t at = static_cast<std::size_t>(open->position);
    if (bytes.size() < at) bytes.resize(at, '\0');
    bytes.replace(at, fits, static_cast<const char*>(buffer), fits);
    open->position += static_cast<long>(fits);
    log.push_back("write " + open->path + " " + std::to_string(fits));
    if (fits == 0 && count > 0) {
      error_ = "No space left on device";
      return -1;
    }
    return static_cast<long>(fits);
  }

  bool seek_write(platform::Handle handle, std::uint64_t offset) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr) return false;
    open->position = static_cast<long>(offset);
    log.push_back("seek " + open->path + " " + std::to_string(offset));
    return true;
  }

  bool set_size(platform::Handle handle, std::uint64_t size) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr) return false;
    files[open->path].bytes.resize(static_cast<std::size_t>(size), '\0');
    log.push_back("size " + open->path + " " + std::to_string(size));
    return true;
  }

  // The archive's bytes by offset, as a plain archive in a regular file
  // has them, so that workers read small members' data themselves.
  bool read_offset(platform::Handle handle, std::uint64_t& offset, std::uint64_t& size) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr || open->output) return false;
    offset = static_cast<std::uint64_t>(open->position);
    size = files[open->path].bytes.size();
    return true;
  }

  bool at_eof(platform::Handle handle) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr) return true;
    if (fail_read_at >= 0 && open->position >= fail_read_at) return false;
    return static_cast<std::size_t>(open->position) >= files[open->path].bytes.size();
  }

  void close(platform::Handle handle) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open != nullptr && open->output) log.push_back("close " + open->path);
    opens_.erase(handle);
  }

  bool set_file_time(platform::Handle handle, std::uint16_t time_word,
                     std::uint16_t date_word) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    if (open == nullptr) return false;
    open->time = std::to_string(time_word) + " " + std::to_string(date_word);
    log.push_back("time " + open->path + " " + open->time);
    return true;
  }

  bool close_file(platform::Handle handle) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(handle);
    const bool timed = open != nullptr && open->path != fail_time_at_close;
    if (timed) files[open->path].time = open->time;
    close(handle);
    if (!timed) error_ = "Operation not permitted";
    return timed;
  }

  std::unique_ptr<platform::TextWriter> create_text(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    files[path] = File();
    return std::make_unique<Writer>(files[path].bytes, map_reads_back);
  }

  bool make_dir(const std::string& name) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string path = join(name);
    log.push_back("mkdir " + path);
    if (path == fail_mkdir || files.count(path) != 0) {
      error_ = path == fail_mkdir ? "Permission denied" : "File exists";
      return false;
    }
    files[path].directory = true;
    return true;
  }

  bool change_dir(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string target = join(path);
    auto found = files.find(target);
    if (found == files.end() || !found->second.directory) {
      error_ = "No such file or directory";
      return false;
    }
    current_ = target;
    return true;
  }

  bool set_dir_time(const std::string& name, std::uint16_t time_word,
                    std::uint16_t date_word) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string path = join(name);
    auto found = files.find(path);
    if (found == files.end() || !found->second.directory) {
      error_ = "No such file or directory";
      return false;
    }
    found->second.time = std::to_string(time_word) + " " + std::to_string(date_word);
    log.push_back("dirtime " + path + " " + found->second.time);
    return true;
  }

  void select_drive(int) override {}
  std::string current_dir() override { return "C:\\"; }
  std::string error_text() override { return error_; }

  platform::Handle hold_current_dir() override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return add({current_, 0, false, {}});
  }

  bool return_to_dir(platform::Handle directory) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(directory);
    ++returns_;
    if (open == nullptr || (fail_return_from != 0 && returns_ >= fail_return_from)) {
      error_ = "No such file or directory";
      return false;
    }
    current_ = open->path;
    return true;
  }

  // The file writer, from any thread.

  platform::FileOutcome write_file(const platform::FileOrder& order) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* directory = find(order.directory);
    if (directory == nullptr) return {platform::FileStep::kCreate, EBADF};
    const std::string path = joined(directory->path, std::string(order.name));
    if (path == fail_create) return {platform::FileStep::kCreate, EACCES};
    auto found = files.find(path);
    if (found != files.end()) {
      if (!order.replace) return {platform::FileStep::kExists, EEXIST};
      if (path == protected_path_) return {platform::FileStep::kProtected, EEXIST};
      if (found->second.directory) return {platform::FileStep::kCreate, EISDIR};
      if (!found->second.regular) return {platform::FileStep::kCreate, EEXIST};
      give_back(found->second);
    }
    std::string data;
    if (order.data != nullptr) {
      data.assign(static_cast<const char*>(order.data), order.size);
    } else if (Open* source = find(order.source); source != nullptr) {
      if (fail_read_at >= 0 && static_cast<long>(order.source_offset + order.size) > fail_read_at) {
        return {platform::FileStep::kWrite, EIO};
      }
      const std::string& bytes = files[source->path].bytes;
      if (order.source_offset < bytes.size()) data = bytes.substr(order.source_offset, order.size);
    }
    File& file = files[path] = File();
    const std::size_t piece = order.piece > 0 ? order.piece : order.size;
    for (std::size_t done = 0; done < order.size; done += piece) {
      const std::size_t count = order.size - done < piece ? order.size - done : piece;
      const std::size_t there = data.size() > done ? data.size() - done : 0;
      std::size_t fits = count < there ? count : there;
      if (write_room >= 0 && static_cast<long>(fits) > write_room) {
        fits = static_cast<std::size_t>(write_room);
      }
      if (write_room >= 0) write_room -= static_cast<long>(fits);
      file.bytes.append(data, done, fits);
      if (fits == 0) return {platform::FileStep::kWrite, ENOSPC};
      if (fits < count) return {platform::FileStep::kShort, ENOSPC};
    }
    if (path == fail_time_at_close) return {platform::FileStep::kTime, EPERM};
    if (order.dated) {
      file.time = std::to_string(order.time_word) + " " + std::to_string(order.date_word);
    }
    return {};
  }

  bool protect(const std::string& path) override {
    protected_path_ = path;
    return true;
  }

  bool remove(platform::DirHandle directory, std::string_view name, bool is_directory,
              int& error) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Open* open = find(directory);
    auto found = open == nullptr ? files.end() : files.find(joined(open->path, std::string(name)));
    if (found == files.end()) {
      error = ENOENT;
      return false;
    }
    if (found->second.directory != is_directory) {
      error = is_directory ? ENOTDIR : EISDIR;
      return false;
    }
    give_back(found->second);
    files.erase(found);
    return true;
  }

  std::string error_text(int error) override { return std::strerror(error); }

  long read_source(int source, void* buffer, std::size_t count, int& error) override {
    const long got = read(source, buffer, count);
    if (got < 0) error = EIO;
    return got;
  }

 private:
  struct Open {
    std::string path;
    long position = 0;
    bool output = false;
    std::string time;  // set_file_time's, given to the file at close_file
  };

  // The bytes of a file that goes are room on the disk again.
  void give_back(const File& file) {
    if (write_room >= 0) write_room += static_cast<long>(file.bytes.size());
  }

  static std::string joined(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + "\\" + name;
  }

  class Writer final : public platform::TextWriter {
   public:
    Writer(std::string& bytes, bool reads_back) : bytes_(bytes), reads_back_(reads_back) {}
    void write(std::string_view text) override { bytes_ += mapfile::file_form(text); }
    std::uint64_t position() const override { return bytes_.size(); }
    std::string read_back(std::uint64_t offset, std::size_t length) override {
      return reads_back_ ? bytes_.substr(offset, length) : std::string();
    }
    bool reads_back() const override { return reads_back_; }
    void close() override {}

   private:
    std::string& bytes_;
    bool reads_back_;
  };

  std::string join(const std::string& name) const { return joined(current_, name); }

  platform::Handle add(Open open) {
    opens_[next_] = std::move(open);
    return next_++;
  }

  platform::Handle fail(const char* text) {
    error_ = text;
    return platform::kNoHandle;
  }

  Open* find(platform::Handle handle) {
    auto found = opens_.find(handle);
    return found == opens_.end() ? nullptr : &found->second;
  }

  std::string current_;
  int returns_ = 0;
  std::map<platform::Handle, Open> opens_;
  platform::Handle next_ = 3;
  std::string error_ = "Unknown error";
  std::string protected_path_;
  std::recursive_mutex mutex_;
};

// A platform of fakes, and the extractor run on it.
struct FakePlatform {
  FakeFileSystem file_system;
  FakeKeyboard keyboard;
  FakeProcess process;
  StringStream out;
  StringStream err;

  // Workers that make small members' files, with the file system as
  // their file writer; none: every file made by the main thread.
  int workers = 0;

  kippa::Platform platform() {
    return kippa::Platform{file_system,
                           keyboard,
                           process,
                           out,
                           err,
                           workers > 0 ? &file_system : nullptr,
                           kippa::RunBudget{workers, 0}};
  }

  // The exit status of the run, whether it ended normally or through a
  // failure exit.
  int run(const std::vector<std::string>& args) {
    try {
      return kippa::run_extractor(platform(), args);
    } catch (const Exited& exited) {
      return exited.status;
    }
  }
};

}  // namespace kippa_test
