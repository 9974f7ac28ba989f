#include "extractor/parallel/file_pool.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace kippa {

FilePool::FilePool(platform::FileWriter& writer, int workers, std::size_t buffer_bytes,
                   std::size_t max_in_flight)
    : writer_(writer),
      buffer_(new (std::nothrow) unsigned char[buffer_bytes]),
      capacity_(buffer_bytes),
      max_in_flight_(max_in_flight) {
  if (!buffer_) return;
  made_files_.reset(new MadeFile[max_in_flight > 0 ? max_in_flight : 1]);
  workers_.reserve(static_cast<std::size_t>(workers > 0 ? workers : 0));
  platform::NewThreadsHeldBack held_back(writer_);
  // Queues are reserved here, so that no worker ever allocates memory
  // (which would give each its own heap arena).
  for (int i = 0; i < workers; ++i) {
    try {
      auto worker = std::make_unique<Worker>();
      worker->batch.reserve(kBatch);
      worker->queue.reserve(kBatch);
      worker->taken.reserve(kBatch);
      worker->thread = std::thread([this, raw = worker.get()] { work(*raw); });
      workers_.push_back(std::move(worker));
    } catch (const std::system_error&) {
      break;  // as many workers as the system gives
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

FilePool::~FilePool() {
  for (auto& worker : workers_) {
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->stop = true;
    }
    worker->wake.notify_one();
  }
  for (auto& worker : workers_) worker->thread.join();
}

void FilePool::work(Worker& worker) {
  writer_.begin_worker_thread();
  std::vector<Entry*>& mine = worker.taken;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&] { return !worker.queue.empty() || worker.stop; });
      if (worker.queue.empty()) return;
      mine.swap(worker.queue);
    }
    for (Entry* item : mine) {
      const std::uint64_t ticket = item->ticket;
      // Stopped for good before a file, once the process is ending.
      worker.busy.store(true);
      if (halted_.load()) {
        worker.busy.store(false);
        std::unique_lock<std::mutex> lock(worker.mutex);
        worker.wake.wait(lock, [&] { return worker.stop; });
        return;
      }
      item->outcome = writer_.write_file(*item->order);
      if (item->outcome.made()) note_made(*item);
      worker.busy.store(false);
      // Only this worker writes the count: no locked add is needed.
      worker.made.store(worker.made.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      // From here on the entry is the main thread's again.
      item->done.store(true);
      // The main thread is woken only for the member it waits for; the
      // lock orders the wake-up after its test of the flag. The store of
      // `done` and the load of `awaited_` here, and the store of `awaited_`
      // and the load of `done` in wait_done(), are all sequentially
      // consistent: in that one order at least one side sees the other's
      // store, so the main thread either finds the entry done or is woken.
      // Acquire and release alone would let both miss it, and the main
      // thread sleep for ever.
      if (awaited_.load() == ticket) {
        { std::lock_guard<std::mutex> lock(made_mutex_); }
        made_ready_.notify_one();
      }
    }
    mine.clear();
  }
}

void FilePool::note_made(const Entry& entry) {
  MadeFile& made = made_files_[entry.ticket % max_in_flight_];
  const std::string_view name = entry.order->name;
  if (name.size() >= sizeof made.name) return;
  made.directory = entry.order->directory;
  std::memcpy(made.name, name.data(), name.size());
  made.name[name.size()] = '\0';
  made.ticket_after.store(entry.ticket + 1);
}

void FilePool::abandon_unreleased() {
  halted_.store(true);
  // A worker whose own fault ends the process never comes back to wait:
  // the wait is bounded.
  for (const auto& worker : workers_) {
    for (long spins = 0; worker->busy.load() && spins < 100000000; ++spins) {
      std::this_thread::yield();
    }
  }
  const std::uint64_t released = released_.load();
  for (std::size_t i = 0; i < max_in_flight_; ++i) {
    const std::uint64_t after = made_files_[i].ticket_after.load();
    if (after == 0 || after - 1 < released) continue;
    int error = 0;
    writer_.remove(made_files_[i].directory, made_files_[i].name, false, error);
  }
}

unsigned char* FilePool::reserve(std::size_t bytes) {
  if (bytes > capacity_) return nullptr;
  if (entries_.empty()) {
    reserved_at_ = 0;
    return buffer_.get();
  }
  if (entries_.size() >= max_in_flight_) return nullptr;
  const std::size_t oldest = entries_.front().start;
  const std::size_t newest_end = entries_.back().end;
  // The members in flight hold one stretch of the buffer, or two once the
  // newest have gone round to its start.
  const bool wrapped = entries_.back().start < oldest;
  const std::optional<std::size_t> at = ring_place(capacity_, oldest, newest_end, wrapped, bytes);
  if (!at) return nullptr;
  reserved_at_ = *at;
  return buffer_.get() + reserved_at_;
}

std::uint64_t FilePool::submit(std::uint64_t directory_key, platform::FileOrder& order,
                               std::size_t used) {
  const std::size_t index = assign(directory_key);
  const std::uint64_t ticket = first_ticket_ + entries_.size();
  Entry& entry = entries_.push_back();
  entry.order = &order;
  entry.ticket = ticket;
  entry.directory_key = directory_key;
  entry.worker = index;
  entry.start = reserved_at_;
  entry.end = reserved_at_ + used;
  entry.outcome = platform::FileOutcome();
  entry.done.store(false, std::memory_order_relaxed);
  Worker& worker = *workers_[index];
  ++worker.handed;
  worker.batch.push_back(&entry);
  // A member in another directory than the one before: the previous
  // directory's last members need not wait for a full batch.
  if (index != last_worker_) hand_over(*workers_[last_worker_]);
  if (worker.batch.size() >= kBatch) hand_over(worker);
  last_worker_ = index;
  return ticket;
}

std::size_t FilePool::assign(std::uint64_t key) {
  if (last_assigned_ == nullptr || last_key_ != key) {
    last_key_ = key;
    last_assigned_ = &assigned_[key];
    if (last_assigned_->in_flight == 0) {
      // The search begins after the worker chosen last, so that workers
      // with equal work take new directories in turn.
      std::size_t best = next_choice_;
      std::uint64_t least = ~std::uint64_t{0};
      for (std::size_t i = 0; i < workers_.size(); ++i) {
        const std::size_t candidate = (next_choice_ + i) % workers_.size();
        const Worker& worker = *workers_[candidate];
        const std::uint64_t waiting = worker.handed - worker.made.load(std::memory_order_relaxed);
        if (waiting < least) {
          least = waiting;
          best = candidate;
        }
      }
      last_assigned_->worker = best;
      next_choice_ = (best + 1) % workers_.size();
    }
  }
  ++last_assigned_->in_flight;
  return last_assigned_->worker;
}

void FilePool::unassign(std::uint64_t key) {
  auto found = assigned_.find(key);
  if (found == assigned_.end() || --found->second.in_flight > 0) return;
  if (last_assigned_ == &found->second) last_assigned_ = nullptr;
  assigned_.erase(found);
}

void FilePool::hand_over(Worker& worker) {
  if (worker.batch.empty()) return;
  {
    std::lock_guard<std::mutex> lock(worker.mutex);
    if (worker.queue.empty()) {
      worker.queue.swap(worker.batch);
    } else {
      worker.queue.insert(worker.queue.end(), worker.batch.begin(), worker.batch.end());
    }
  }
  worker.wake.notify_one();
  worker.batch.clear();
}

void FilePool::flush() {
  for (auto& worker : workers_) hand_over(*worker);
}

void FilePool::wait_done(std::uint64_t ticket) {
  const Entry& awaited = entry(ticket);
  if (awaited.done.load(std::memory_order_acquire)) return;
  // Sequentially consistent, as the worker's side in work() must be.
  awaited_.store(ticket);
  {
    std::unique_lock<std::mutex> lock(made_mutex_);
    made_ready_.wait(lock, [&] { return awaited.done.load(); });
  }
  awaited_.store(kNoTicket);
}

std::optional<platform::FileOutcome> FilePool::oldest(bool wait) {
  if (entries_.empty()) return std::nullopt;
  if (wait) {
    flush();
    wait_done(first_ticket_);
  } else if (!entries_.front().done.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  return entries_.front().outcome;
}

void FilePool::release_oldest() {
  unassign(entries_.front().directory_key);
  entries_.pop_front();
  ++first_ticket_;
  released_.store(first_ticket_);
}

void FilePool::replace_oldest() {
  Entry& oldest = entries_.front();
  oldest.done.store(false, std::memory_order_relaxed);
  oldest.order->replace = true;
  Worker& worker = *workers_[oldest.worker];
  ++worker.handed;
  worker.batch.push_back(&oldest);
  hand_over(worker);
}

void FilePool::wait_all() {
  flush();
  for (std::size_t i = 0; i < entries_.size(); ++i) wait_done(first_ticket_ + i);
}

void FilePool::wait_for(std::uint64_t ticket) {
  flush();
  wait_done(ticket);
}

const platform::FileOrder& FilePool::order(std::uint64_t ticket) const {
  return *entry(ticket).order;
}

platform::FileOutcome FilePool::outcome(std::uint64_t ticket) const {
  return entry(ticket).outcome;
}

int FilePool::remove_made_from(std::uint64_t ticket) {
  while (!entries_.empty() && first_ticket_ + entries_.size() - 1 >= ticket) {
    const Entry& newest = entries_.back();
    int error = 0;
    if (newest.outcome.made() &&
        !writer_.remove(newest.order->directory, newest.order->name, false, error) &&
        error != ENOENT) {
      return error;
    }
    made_files_[newest.ticket % max_in_flight_].ticket_after.store(0);
    unassign(newest.directory_key);
    entries_.pop_back();
  }
  return 0;
}

}  // namespace kippa
