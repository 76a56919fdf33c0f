// The stored copies of metadata documents on real files: a copy, or its checksum, that is a link
// to a file elsewhere is replaced by the new copy, and the file it named is never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loaders/document_store.h"
#include "testkit/temp_dir.h"
#include "util/sha1.h"

namespace corvane::loaders {
namespace {

namespace fs = std::filesystem;

TEST(DocumentStore, ALinkInTheCopysPlaceIsReplacedNeverWrittenThrough) {
  testkit::TempDir dir;
  const fs::path game = dir.path() / "game";
  const fs::path outside = dir.write("player/options.txt", "the player's own file");
  const fs::path outside_sum = dir.write("player/notes.txt", "another of theirs");
  auto copy = stored_document_path(game, "vanilla", "1.20.1");
  ASSERT_TRUE(copy);
  fs::path sum = *copy;
  sum += ".sha1";
  fs::create_directories(copy->parent_path());
  fs::create_symlink(outside, *copy);
  fs::create_symlink(outside_sum, sum);

  const std::string body = R"({"id":"1.20.1"})";
  store_document(game, "vanilla", "1.20.1", body);

  EXPECT_EQ(testkit::read_text(outside), "the player's own file");
  EXPECT_EQ(testkit::read_text(outside_sum), "another of theirs");
  for (const fs::path &p : {*copy, sum}) {
    SCOPED_TRACE(p.filename().string());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(p)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
  }
  EXPECT_EQ(testkit::read_text(sum), util::sha1_hex(body) + "\n");
  auto loaded = load_stored_document(game, "vanilla", "1.20.1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, body);
}

} // namespace
} // namespace corvane::loaders
