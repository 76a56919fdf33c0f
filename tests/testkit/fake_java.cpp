/*
 * Puts a fake Java on disk and reads back the calls it logged. write_fake_java takes the file
 * contents from fake_java_files and hands the program to make_program, both defined once per
 * system. Each run of the program then adds a line to the log, which log_lines splits.
 */
#include "testkit/fake_java.h"

#include <fstream>
#include <stdexcept>

#include "platform/path_text.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

namespace corvane::testkit {

void make_program(const std::filesystem::path &path); // fake_java_{posix,win32}.cpp

std::filesystem::path write_fake_java(const std::filesystem::path &path,
                                      const std::filesystem::path &log,
                                      const FakeJavaAnswer &answer) {
  std::filesystem::create_directories(path.parent_path());
  const auto name = platform::path_to_utf8(path.filename());
  for (const auto &[file, bytes] : fake_java_files(name, log, answer)) {
    const auto at = path.parent_path() / platform::path_from_utf8(file);
    {
      // The stream lives in its own block, so the file is closed before make_program and before
      // anyone starts it.
      std::ofstream out(at, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + platform::path_to_utf8(at));
    }
    if (file == name) make_program(at);
  }
  return path;
}

std::vector<std::string> log_lines(const std::filesystem::path &log) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(log)) return lines;
  std::string text = read_text(log);
  std::size_t start = 0;
  // "a\nb\n" gives two lines, since start then equals the size; a last line without its newline
  // counts too.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

} // namespace corvane::testkit
