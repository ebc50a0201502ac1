// pckit as a build runs it, on hostile input: whatever path it is given is read no further than a
// section can hold and refused in one line, and a run that fails leaves no artefact behind, new
// or half-written, and the earlier ones as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/FirmwareFileWriter.h"
#include "kit/Package.h"

namespace {

namespace fs = std::filesystem;

struct PckitRun {
  int Status;
  std::string Errors;
};

// pckit with Arguments, in a shell (for the memory limit); its standard error.
PckitRun RunPckit(const std::string& Arguments, const fs::path& Scratch) {
  const fs::path Errors = Scratch / "stderr.txt";
  std::string Command;
#ifndef PC_SANITIZED
  // A run that read without a limit would stop here, not take the machine's memory.
  Command += "ulimit -v 2097152; ";
#endif
  Command += std::string("'") + PC_PCKIT + "' " + Arguments + " >/dev/null 2>'" + Errors.string() + "'";
  const int Raw = std::system(("sh -c \"" + Command + "\"").c_str());
  std::ifstream In(Errors);
  return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw),
          std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>())};
}

void WriteBytes(const fs::path& Path, const kit::Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

std::string Contents(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The headers pckit checks: "MZ", the PE signature at 0x40, machine x64, the PE32+ magic.
kit::Bytes SmallPe() {
  kit::Bytes Image(0x200, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[0x3C] = 0x40;
  Image[0x40] = 'P';
  Image[0x41] = 'E';
  Image[0x44] = 0x64;
  Image[0x45] = 0x86;
  Image[0x58] = 0x0B;
  Image[0x59] = 0x02;
  return Image;
}

struct KitTool : ::testing::Test {
  void SetUp() override {
    Scratch = fs::path(::testing::TempDir()) /
              ("pckit-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Scratch);
    fs::create_directories(Scratch);
    Image = Scratch / "image.efi";
    Depex = Scratch / "module.depex";
    Ffs = Scratch / "out.ffs";
    Fv = Scratch / "out.fv";
    WriteBytes(Image, SmallPe());
    WriteBytes(Depex, kit::DepexBuild({}));
  }
  void TearDown() override { fs::remove_all(Scratch); }

  std::string Package(const fs::path& I, const fs::path& D, const fs::path& F, const fs::path& V) {
    return "package '" + I.string() + "' '" + D.string() + "' '" + F.string() + "' '" +
           V.string() + "'";
  }
  // Files in the scratch directory other than the inputs and the captured errors.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> Out;
    for (const auto& Entry : fs::directory_iterator(Scratch)) {
      const std::string Name = Entry.path().filename().string();
      if (Name != "image.efi" && Name != "module.depex" && Name != "stderr.txt" && Name != "big") {
        Out.push_back(Name);
      }
    }
    return Out;
  }

  fs::path Scratch, Image, Depex, Ffs, Fv;
};

TEST_F(KitTool, PackagesAWellFormedImageWithNothingLeftBeside) {
  const PckitRun R = RunPckit(Package(Image, Depex, Ffs, Fv), Scratch);
  ASSERT_EQ(R.Status, 0) << R.Errors;
  EXPECT_GT(fs::file_size(Ffs), SmallPe().size());
  EXPECT_EQ(fs::file_size(Fv) % 0x1000, 0u);
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"out.ffs", "out.fv"}) ) << "temporary files left";
  // Permissions as any new file gets, not a temporary file's owner-only ones.
  EXPECT_NE(fs::status(Ffs).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(KitTool, RefusesHostileInputInOneLineAndWritesNothing) {
  const fs::path Big = Scratch / "big";
  {
    kit::Bytes Head = SmallPe();
    WriteBytes(Big, Head);
    fs::resize_file(Big, kit::SectionBodyLimit + 1);  // sparse: PE headers, then zeros
  }
  const fs::path NotPe = Scratch / "not-pe";
  WriteBytes(NotPe, kit::Bytes(4096, 'x'));
  const fs::path BadDepex = Scratch / "bad.depex";
  WriteBytes(BadDepex, kit::Bytes{0x08});  // END with no value
  struct Case {
    const char* Label;
    fs::path Image, Depex;
    std::string Named;  // the path the one line names
  };
  const Case Cases[] = {
      {"an endless device as the image", "/dev/zero", Depex, "/dev/zero"},
      {"an endless device as the expression", Image, "/dev/zero", "/dev/zero"},
      {"an image one byte larger than a section holds", Big, Depex, Big.string()},
      {"a missing image", Scratch / "missing.efi", Depex, (Scratch / "missing.efi").string()},
      {"a directory as the image", Scratch, Depex, Scratch.string()},
      {"an image that is no PE32+", NotPe, Depex, NotPe.string()},
      {"a malformed expression", Image, BadDepex, BadDepex.string()},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Label);
    const PckitRun R = RunPckit(Package(K.Image, K.Depex, Ffs, Fv), Scratch);
    EXPECT_EQ(R.Status, 1) << R.Errors;
    ASSERT_FALSE(R.Errors.empty());
    EXPECT_EQ(R.Errors.find('\n'), R.Errors.size() - 1) << "not one line: " << R.Errors;
    EXPECT_EQ(R.Errors.rfind("pckit: ", 0), 0u) << R.Errors;
    EXPECT_NE(R.Errors.find(K.Named), std::string::npos) << R.Errors;
    EXPECT_FALSE(fs::exists(Ffs));
    EXPECT_FALSE(fs::exists(Fv));
  }
  fs::remove(NotPe);
  fs::remove(BadDepex);
  EXPECT_TRUE(Leftovers().empty());
}

// The volume cannot be written (its directory does not exist): the firmware file is not written
// either, and the earlier one stays as it was.
TEST_F(KitTool, AFailedWriteLeavesTheEarlierArtefactsAsTheyWere) {
  WriteBytes(Ffs, kit::Bytes{'o', 'l', 'd'});
  const fs::path Unwritable = Scratch / "no-such-directory" / "out.fv";
  const PckitRun R = RunPckit(Package(Image, Depex, Ffs, Unwritable), Scratch);
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Errors.find('\n'), R.Errors.size() - 1) << "not one line: " << R.Errors;
  EXPECT_NE(R.Errors.find(Unwritable.string()), std::string::npos) << R.Errors;
  EXPECT_EQ(Contents(Ffs), "old");
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"out.ffs"}) << "temporary files left";

  // The same for the interface documents and the expression.
  const PckitRun I = RunPckit("interface '" + (Scratch / "i.md").string() + "' '" +
                             (Scratch / "i.json").string() + "' '" + Unwritable.string() + "'",
                         Scratch);
  EXPECT_EQ(I.Status, 1);
  EXPECT_FALSE(fs::exists(Scratch / "i.md"));
  EXPECT_FALSE(fs::exists(Scratch / "i.json"));
}

}  // namespace
