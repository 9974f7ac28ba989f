/*
 * Turns a run's read position, elapsed seconds and member count into one line of text, picking one
 * of three forms by which figures are known; the helpers scale byte counts and split seconds.
 */
#include "extractor/progress_text.h"

#include "platform/output_stream.h"

namespace kippa {
namespace {

// "512 B", "12.3 KiB", "1.3 GiB".
std::string bytes_text(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  // The last unit is never divided further, so 2048 PiB prints as "2048.0 PiB".
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) return platform::format("%.0f B", bytes);
  return platform::format("%.1f %s", bytes, kUnits[unit]);
}

// "0:09", "12:05", "3:02:41".
std::string time_text(double seconds) {
  // Rounded before it is split, so 59.5 seconds gives "1:00", not "0:60".
  const long whole = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  if (whole >= 3600) {
    return platform::format("%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return platform::format("%ld:%02ld", whole / 60, whole % 60);
}

}  // namespace

std::string progress_text(const platform::ProgressFigures& figures, std::int32_t members) {
  const std::string done = platform::format("%ld members", static_cast<long>(members));
  // Past this test the rate is above zero, so the division by it below holds.
  if (figures.bytes_read == 0 || figures.seconds <= 0) {
    return "kippa: " + done + ", " + time_text(figures.seconds);
  }
  const double read = static_cast<double>(figures.bytes_read);
  const double rate = read / figures.seconds;
  const std::string speed = bytes_text(rate) + "/s";
  if (figures.size == 0) {
    return "kippa: " + bytes_text(read) + " read, " + speed + ", " + done;
  }
  // The read position runs ahead of the members by what is read ahead.
  const double size = static_cast<double>(figures.size);
  // Held at 1 when more was read than the size; the cast then truncates, so 100% shows only once
  // all is read.
  const double part = read < size ? read / size : 1;
  // The time left assumes the run's average rate: 819.2 MiB at 95.2 MiB/s is 8.6 seconds, shown as
  // "0:09".
  return platform::format(
      "kippa: %d%% of %s, %s read, %s, %s left, %s", static_cast<int>(part * 100),
      bytes_text(size).c_str(), bytes_text(read).c_str(), speed.c_str(),
      time_text((size - read < 0 ? 0 : size - read) / rate).c_str(), done.c_str());
}

}  // namespace kippa
