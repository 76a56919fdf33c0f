// The Java errors' display texts, and the quoted path form they show paths in.
#include <gtest/gtest.h>

#include "install/java_errors.h"
#include "platform/path_text.h"
#include "util/paths.h"

using namespace corvane::install;

// Each row builds an error through its factory and compares the whole message. The prefix is added
// even when the detail already begins with the same words, hence the doubled "Download failed: ".
// Paths appear in their quoted form, so a backslash comes out doubled. An exit code is shown as a
// signed 32-bit number: 0xC0000005 is 3221225477, less 4294967296 gives -1073741819.
TEST(JavaErrors, DisplayTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {DistributionError::unsupported_version(8, "GraalVM").message(),
       "Unsupported Java version 8 for distribution GraalVM"},
      {DistributionError::api_error("Zulu", "connection refused").message(),
       "API error for Zulu: connection refused"},
      {DistributionError::json_error("Liberica", "error decoding response body").message(),
       "JSON parse error for Liberica: error decoding response body"},
      {DistributionError::no_packages_found("Zulu").message(), "No packages found for Zulu"},
      {JreDownloadError::jre_not_found("C:\\rt\\bin\\java.exe").message(),
       "JRE not found at \"C:\\\\rt\\\\bin\\\\java.exe\""},
      {JreDownloadError::download_failed("Download failed: HTTP request failed: x").message(),
       "Download failed: Download failed: HTTP request failed: x"},
      {JreDownloadError::io(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
       "IO error: No such file or directory (os error 2)"},
      {JreDownloadError::extraction_failed("ZIP extraction failed: y").message(),
       "Extraction failed: ZIP extraction failed: y"},
      {JavaRuntimeError::not_found("/opt/jdk/bin/java").message(),
       "Java runtime not found at \"/opt/jdk/bin/java\""},
      {JavaRuntimeError::non_zero_exit(static_cast<std::int32_t>(0xC0000005u)).message(),
       "Process exited with non-zero exit code: -1073741819"},
      {JavaRuntimeError::non_zero_exit(1).message(), "Process exited with non-zero exit code: 1"},
      {JavaRuntimeError::io_capture_failed().message(),
       "Failed to capture process I/O - stdout/stderr not configured"},
      {JavaRuntimeError::spawn(std::make_error_code(std::errc::permission_denied)).message(),
       "Process spawn error: Permission denied (os error 13)"},
  };
  for (const auto &[shown, expected] : cases)
    EXPECT_EQ(shown, expected);
}

TEST(JavaErrors, QuotedPathEscapesWhatIsNotPlainText) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Java\\bin", "\"C:\\\\Java\\\\bin\""},
      {"/a \"b\"/c", "\"/a \\\"b\\\"/c\""},
      {"/tab\there/new\nline", "\"/tab\\there/new\\nline\""},
      {"/bell\x07", "\"/bell\\u{7}\""},
      {"/Jävä/日本", "\"/Jävä/日本\""},
      {"", "\"\""},
  };
  // The rows are UTF-8, so they go through path_from_utf8; a path built straight from a narrow
  // string would be read in the system's own encoding on Windows.
  for (const auto &[path, expected] : cases)
    EXPECT_EQ(quoted_path(corvane::platform::path_from_utf8(path)), expected) << path;
}

// A byte that is no UTF-8 (a path of Windows is UTF-16 and has none of its own).
TEST(JavaErrors, QuotedPathShowsBytesThatAreNoText) {
  EXPECT_EQ(quoted_path(corvane::platform::path_from_utf8("/bad\xff/ok")), "\"/bad\\xFF/ok\"");
}
