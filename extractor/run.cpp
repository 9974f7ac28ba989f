#include "extractor/run.h"

#include <new>

#include "extractor/block_reader.h"
#include "extractor/extract.h"
#include "extractor/listing.h"
#include "platform/process.h"

namespace kippa {

const char* const kUsageText =
    "Usage: tar [txv|f filespec|g maptable|<num>]\n"
    "You should supply one of b, t or x optionsand include f (filename) option\n"
    "f file\tspecify the target archive file's name\n"
    "g map\tspecify the global fname mapping file (must supply with extract option)\n"
    "t\tlist a table of content of an archive\n"
    "x\textract files from archive\n"
    "v\tverbose the file now process\n"
    "<num>\tnum is the most length of directory name\n";

void fail_system(Extractor& run, int status) {
  std::string text = run.platform.file_system.error_text();
  run.platform.err.write(platform::format("%s: %s\n", "DOS Error", text.c_str()));
  run.platform.process.exit(status);
}

void fail_message(Extractor& run, int status, const std::string& message) {
  run.platform.err.write(message);
  run.platform.process.exit(status);
}

RunOptions parse_options(const std::vector<std::string>& args, platform::OutputStream& err) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    for (char c : arg) {
      if (c == 'f' || c == 'g') {
        std::optional<std::string>& path = c == 'f' ? options.archive_path : options.map_path;
        if (i + 1 < args.size()) {
          path = args[++i];
        } else {
          path.reset();
        }
        break;
      }
      if (c == 't') {
        options.list_names = true;
      } else if (c == 'x') {
        options.extract_files = true;
      } else if (c == 'v') {
        options.verbose_listing = true;
      } else if (c >= '1' && c <= '8') {
        options.dir_name_length = c - '0';
      } else if (c == '0' || c == '9') {
        options.dir_name_length = 8;
      } else {
        err.write(platform::format("Ignore unknown flag %c\n", c));
      }
    }
  }
  return options;
}

int run_extractor(const Platform& platform, const std::vector<std::string>& args) {
  Extractor run(platform);
  platform.err.write("Tape Archiver 1.0\n");
  if (args.empty()) fail_message(run, kStatusUsage, kUsageText);
  run.options = parse_options(args, platform.err);

  const RunOptions& options = run.options;
  platform::FileSystem& file_system = platform.file_system;
  if (!options.extract_files && !options.list_names) fail_message(run, kStatusUsage, kUsageText);
  if (!options.archive_path) fail_message(run, kStatusUsage, kUsageText);
  if (options.extract_files) {
    if (!options.map_path) fail_message(run, kStatusUsage, kUsageText);
    run.map_stream = file_system.create_text(*options.map_path);
    if (!run.map_stream) fail_system(run, kStatusOpen);
  }
  run.archive_handle = file_system.open_read(*options.archive_path);
  if (run.archive_handle == platform::kNoHandle) fail_system(run, kStatusOpen);
  run.block_buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
  if (!run.block_buffer) fail_message(run, kStatusMemory, "Not enough memory");
  const MemberRecord header = header_template();
  run.start_directory = file_system.current_dir();

  while (!file_system.at_eof(run.archive_handle)) {
    if (platform.keyboard.key_waiting()) {
      platform.keyboard.read_key();
      break;
    }
    platform.out.write("\n");
    run.member = header;
    read_header_block(run);
    if (run.block_buffer[0] == 0) break;
    run.member = header;
    decode_header(run.block_buffer.get(), run.member);
    extract_member(run, run.start_directory);
    list_member(run);
    if (run.member.is_link()) continue;
    ++run.processed_count;
    if (run.member.size != 0) copy_member_data(run);
  }

  file_system.close(run.archive_handle);
  if (options.extract_files) {
    run.map_stream->close();
    if (run.output_handle != platform::kNoHandle) file_system.close(run.output_handle);
  }
  run.block_buffer.reset();
  platform.err.write(
      platform::format("\nprocessed %ld file(s).\n", static_cast<long>(run.processed_count)));
  file_system.select_drive(run.start_directory[0] - 'A');
  if (!file_system.change_dir(run.start_directory)) return kStatusNoReturn;
  return run.log.skipped_members > 0 ? kStatusSkipped : kStatusOk;
}

}  // namespace kippa
