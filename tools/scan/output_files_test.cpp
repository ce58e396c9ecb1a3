// SPDX-License-Identifier: Apache-2.0
#include "output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace scantool {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// In each case's folder: in.json holds "keep"; link.json and hard.json reach
// it; dangling reaches new.bin, which does not exist; sub/ is a folder.
struct Registration {
  const char* option;
  const char* name;  // In the folder; a leading '/' is an absolute path.
  bool isInput;
};

TEST(OutputFiles, RefusesAnOutputThatReachesAnInputOrAnotherOutput) {
  const struct {
    const char* label;
    std::vector<Registration> files;
    std::string error;  // Empty: accepted.
  } kCases[] = {
      {"output_is_the_input",
       {{"--scenario", "in.json", true}, {"--trace-json", "in.json", false}},
       "--trace-json 'DIR/in.json' is the same file as --scenario 'DIR/in.json'"},
      {"through_a_symlink",
       {{"--scenario", "in.json", true}, {"--trace-pcap", "link.json", false}},
       "--trace-pcap 'DIR/link.json' is the same file as --scenario 'DIR/in.json'"},
      {"through_a_hard_link",
       {{"--trace-btsnoop", "hard.json", false}, {"--scenario", "in.json", true}},
       "--trace-btsnoop 'DIR/hard.json' is the same file as --scenario"},
      {"through_dot_dot",
       {{"--scenario", "in.json", true}, {"--trace-json", "sub/../in.json", false}},
       "--trace-json 'DIR/sub/../in.json' is the same file as --scenario"},
      {"two_outputs_one_new_file",
       {{"--trace-json", "new.bin", false}, {"--trace-btsnoop", "new.bin", false}},
       "--trace-btsnoop 'DIR/new.bin' is the same file as --trace-json 'DIR/new.bin'"},
      {"two_outputs_through_a_dangling_link",
       {{"--trace-json", "dangling", false}, {"--trace-pcap", "sub/../new.bin", false}},
       "--trace-pcap 'DIR/sub/../new.bin' is the same file as --trace-json 'DIR/dangling'"},
      {"two_outputs_one_existing_file",
       {{"--trace-json", "link.json", false}, {"--trace-pcap", "in.json", false}},
       "--trace-pcap 'DIR/in.json' is the same file as --trace-json 'DIR/link.json'"},
      {"outputs_apart",
       {{"--scenario", "in.json", true},
        {"--trace-json", "a", false},
        {"--trace-btsnoop", "b", false},
        {"--trace-pcap", "sub/a", false}},
       ""},
      {"devices_are_shared",
       {{"--trace-json", "/dev/null", false}, {"--trace-btsnoop", "/dev/null", false}},
       ""},
      {"an_input_that_is_not_there", {{"--scenario", "a", true}, {"--trace-json", "b", false}}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const testsupport::TempDir dir;
    const std::string in = dir.File("in.json");
    std::ofstream(in) << "keep";
    ASSERT_EQ(::symlink(in.c_str(), dir.File("link.json").c_str()), 0);
    ASSERT_EQ(::link(in.c_str(), dir.File("hard.json").c_str()), 0);
    ASSERT_EQ(::symlink("new.bin", dir.File("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
    OutputFiles files;
    std::vector<std::string> outputs;
    for (const Registration& file : c.files) {
      const std::string path = file.name[0] == '/' ? file.name : dir.File(file.name);
      files.Register(file.option, path, file.isInput);
      if (!file.isInput) outputs.push_back(path);
    }
    std::string expected = c.error;
    for (size_t at; (at = expected.find("DIR/")) != std::string::npos;) {
      expected.replace(at, 4, dir.Path());
    }
    const std::string error = files.CheckAndOpenAll();
    if (expected.empty()) {
      EXPECT_EQ(error, "");
      for (const Registration& file : c.files) {
        std::FILE* stream = files.Take(file.option);
        EXPECT_EQ(stream != nullptr, !file.isInput) << file.option;
        if (stream != nullptr) std::fclose(stream);
      }
      for (const std::string& path : outputs) EXPECT_TRUE(Exists(path)) << path;
    } else {
      EXPECT_EQ(error.rfind(expected, 0), 0U) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
      // Refused before anything was opened: the input kept, no file made.
      EXPECT_EQ(ReadAll(in), "keep");
      EXPECT_FALSE(Exists(dir.File("new.bin")));
      for (const Registration& file : c.files) EXPECT_EQ(files.Take(file.option), nullptr);
    }
  }
}

TEST(OutputFiles, OpensAllOrNoneAndNamesTheOption) {
  const testsupport::TempDir dir;
  OutputFiles files;
  files.Register("--trace-json", dir.File("good"), false);
  files.Register("--trace-btsnoop", dir.File("missing/b"), false);
  files.Register("--trace-pcap", "", false);  // Not given.
  EXPECT_EQ(files.CheckAndOpenAll(),
            "--trace-btsnoop '" + dir.File("missing/b") + "': No such file or directory");
  EXPECT_EQ(files.Take("--trace-json"), nullptr);
  EXPECT_EQ(files.Take("--trace-pcap"), nullptr);
}

TEST(OutputFiles, PathsInMessagesAreEscaped) {
  const testsupport::TempDir dir;
  OutputFiles files;
  files.Register("--trace-json", dir.File("\x1b[31m/x"), false);
  const std::string error = files.CheckAndOpenAll();
  EXPECT_NE(error.find("\\x1B[31m/x"), std::string::npos) << error;
  EXPECT_EQ(error.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace scantool
