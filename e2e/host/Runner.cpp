#include "e2e/host/Runner.h"

#include "e2e/harness/PlatformPlan.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t StopSignal = 0;

// sfdisk and mkfs.vfat live in /usr/sbin, which an ordinary user's PATH may leave out.
std::string FindTool(const std::string& Name) {
  if (Name.find('/') != std::string::npos) return Name;
  std::string Path = std::getenv("PATH") ? std::getenv("PATH") : "";
  Path += ":/usr/sbin:/sbin";
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find(':', Start);
    if (End == std::string::npos) End = Path.size();
    const fs::path Candidate = fs::path(Path.substr(Start, End - Start)) / Name;
    if (End > Start && ::access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
    Start = End + 1;
  }
  return Name;
}

struct ProcessResult {
  std::string Error;  // could not start, or ended by a signal
  bool TimedOut = false;
  int Interrupted = 0;  // stopped by RequestStop: the signal
  int ExitStatus = -1;
};

// Reads a growing file as it grows: hands each complete line to a watcher, and keeps the last,
// unfinished one, where a prompt waits. Follow: read the file even without a watcher.
class LineFollower {
 public:
  LineFollower(const fs::path& File, const std::function<void(const std::string&)>* Watch, bool Follow)
      : Watch_(Watch != nullptr && *Watch ? Watch : nullptr),
        File_(Watch_ != nullptr || Follow ? ::open(File.c_str(), O_RDONLY | O_CLOEXEC) : -1) {}
  ~LineFollower() {
    Poll();
    if (!Pending_.empty() && Watch_ != nullptr) (*Watch_)(Pending_);
    if (File_ >= 0) ::close(File_);
  }
  const std::string& Unfinished() const { return Pending_; }
  LineFollower(const LineFollower&) = delete;
  LineFollower& operator=(const LineFollower&) = delete;

  void Poll() {
    if (File_ < 0) return;
    char Chunk[4096];
    ssize_t Got;
    while ((Got = ::read(File_, Chunk, sizeof Chunk)) > 0) {
      for (ssize_t I = 0; I < Got; I++) {
        if (Chunk[I] == '\n') {
          while (!Pending_.empty() && Pending_.back() == '\r') Pending_.pop_back();
          if (Watch_ != nullptr) (*Watch_)(Pending_);
          Pending_.clear();
        } else if (Pending_.size() < MaxLine) {
          Pending_.push_back(Chunk[I]);
        }
      }
    }
  }

 private:
  static constexpr size_t MaxLine = 4096;  // a longer line is cut: the console is the guest's
  const std::function<void(const std::string&)>* Watch_;
  int File_;
  std::string Pending_;
};

// What to type on a program's console once a prompt shows on the last line, not yet ended; typed
// once.
struct ConsoleReply {
  std::string_view Prompt;
  std::string_view Text;
};

// U-Boot counts down before it boots the disk on its own ("Hit any key to stop autoboot:  2  1
// 0"): two seconds of QEMU's processor time for nothing. A key while it counts stops the count,
// and U-Boot's prompt then takes the command the count would have run, so the disk boots as
// before, at once. Once the count is over its line has ended, and nothing is typed.
constexpr ConsoleReply StopAutoboot{"Hit any key to stop autoboot", " run bootcmd\n"};

// Runs a program with stdout and stderr into OutputFile, with extra environment entries, and
// stops it (only it, by its process id) at the time limit. A watcher, when given, sees each line
// of the output as it is written. Its stdin is /dev/null, or with a reply, a socket that types
// the reply once its prompt shows and then ends.
ProcessResult Run(const std::vector<std::string>& Command, const fs::path& OutputFile,
                  const std::vector<std::string>& Environment, std::chrono::milliseconds Limit,
                  const std::function<void(const std::string&)>* Watch = nullptr,
                  const ConsoleReply* Reply = nullptr) {
  ProcessResult Result;
  const int Output = ::open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Output < 0) {
    Result.Error = "cannot create " + OutputFile.string() + ": " + std::strerror(errno);
    return Result;
  }
  // A socket rather than a pipe: a reply to a program that has just ended is dropped
  // (MSG_NOSIGNAL) instead of raising SIGPIPE here.
  struct Keyboard {
    int Ours = -1, Theirs = -1;
    ~Keyboard() { Close(); }
    void Close() {
      for (int* End : {&Ours, &Theirs}) {
        if (*End >= 0) ::close(*End);
        *End = -1;
      }
    }
  } Keys;
  if (Reply != nullptr) {
    int Ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) {
      ::close(Output);
      Result.Error = std::string("socketpair: ") + std::strerror(errno);
      return Result;
    }
    Keys.Ours = Ends[0];
    Keys.Theirs = Ends[1];
  }
  const std::string Program = FindTool(Command[0]);
  std::vector<char*> Argv;
  for (const std::string& Arg : Command) Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv[0] = const_cast<char*>(Program.c_str());
  Argv.push_back(nullptr);

  if (StopSignal != 0) {
    ::close(Output);
    Result.Interrupted = StopSignal;
    Result.Error = "interrupted by signal " + std::to_string(Result.Interrupted);
    return Result;
  }
  const pid_t Parent = ::getpid();
  const pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Output);
    Result.Error = std::string("fork: ") + std::strerror(errno);
    return Result;
  }
  if (Child == 0) {
    // Should this process be killed outright, the child goes with it rather than running on
    // re-parented to init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Parent) ::_exit(127);
    const int Input = Keys.Theirs >= 0 ? Keys.Theirs : ::open("/dev/null", O_RDONLY);
    if (Input >= 0) ::dup2(Input, 0);
    ::dup2(Output, 1);
    ::dup2(Output, 2);
    for (const std::string& Entry : Environment) ::putenv(const_cast<char*>(Entry.c_str()));
    ::execvp(Argv[0], Argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", Argv[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(Output);
  if (Keys.Theirs >= 0) ::close(Keys.Theirs);
  Keys.Theirs = -1;

  const auto Deadline = Clock::now() + Limit;
  int Status = 0;
  LineFollower Follower(OutputFile, Watch, Reply != nullptr);
  for (;;) {
    Follower.Poll();
    if (Keys.Ours >= 0 && Follower.Unfinished().find(Reply->Prompt) != std::string::npos) {
      (void)::send(Keys.Ours, Reply->Text.data(), Reply->Text.size(), MSG_NOSIGNAL);
      Keys.Close();
    }
    const pid_t Done = ::waitpid(Child, &Status, WNOHANG);
    if (Done == Child) break;
    if (Done < 0 && errno != EINTR) {
      Result.Error = std::string("waitpid: ") + std::strerror(errno);
      return Result;
    }
    if (StopSignal != 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
      Result.Interrupted = StopSignal;
      Result.Error = "interrupted by signal " + std::to_string(Result.Interrupted);
      return Result;
    }
    if (Clock::now() >= Deadline) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
      Result.TimedOut = true;
      return Result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Ctrl-C reaches the whole foreground process group, so the child may end of the same signal
  // before the loop sees it: the run was still interrupted.
  if (StopSignal != 0) {
    Result.Interrupted = StopSignal;
    Result.Error = "interrupted by signal " + std::to_string(Result.Interrupted);
    return Result;
  }
  if (WIFEXITED(Status)) {
    Result.ExitStatus = WEXITSTATUS(Status);
  } else {
    Result.Error = Command[0] + " ended by signal " + std::to_string(WTERMSIG(Status));
  }
  return Result;
}

std::string ReadFile(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Runs a disk-building tool; returns an error text with its output when it fails.
std::string Tool(const std::vector<std::string>& Command, const fs::path& Work,
                 const std::vector<std::string>& Environment = {}) {
  const fs::path Log = Work / "tool.log";
  ProcessResult R = Run(Command, Log, Environment, std::chrono::seconds(60));
  if (R.Error.empty() && !R.TimedOut && R.ExitStatus == 0) return {};
  std::ostringstream Message;
  Message << Command[0] << " failed";
  if (R.TimedOut) Message << " (time limit)";
  if (!R.Error.empty()) Message << " (" << R.Error << ")";
  if (R.ExitStatus >= 0) Message << " with status " << R.ExitStatus;
  Message << ": " << ReadFile(Log);
  return Message.str();
}

// The disk: 64 MiB, GPT, one EFI system partition from sector 2048 (1 MiB) to the end.
constexpr uint64_t DiskBytes = 64ull << 20;
constexpr uint64_t SectorBytes = 512;
constexpr uint64_t PartitionStart = 2048;
// GPT keeps its backup header and a 32-sector entry array at the end of the disk.
constexpr uint64_t PartitionSectors = DiskBytes / SectorBytes - PartitionStart - 33;

}  // namespace

void RequestStop(int Signal) { StopSignal = Signal; }
int StopRequested() { return StopSignal; }
void ClearStopRequest() { StopSignal = 0; }

BootOptions DefaultBootOptions() {
  BootOptions Options;
  Options.HarnessFile = PC_E2E_HARNESS_FILE;
  Options.DriverFile = PC_E2E_DRIVER_FILE;
  Options.WorkDirectory = PC_E2E_WORK_DIRECTORY;
  return Options;
}

std::filesystem::path UnloadImageFile() { return PC_E2E_UNLOAD_DRIVER_FILE; }
std::filesystem::path DebugImageFile() { return PC_E2E_DEBUG_DRIVER_FILE; }

std::vector<std::string> QemuCommand(const BootOptions& Options, const fs::path& DiskImage) {
  // q35 puts the PCI Express window where the driver expects it. Its on-board SATA controller
  // is switched off: U-Boot's scan of the six empty ports costs several seconds.
  std::vector<std::string> Command = {Options.Qemu,
          "-M", "q35,sata=off",
          "-bios", Options.FirmwareRom.string(),
          "-drive", "file=" + DiskImage.string() + ",format=raw,if=virtio",
          "-nic", "none",
          "-nographic",
          "-no-reboot",
          "-m", "512",
          "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"};
  // The gdb server on the loopback interface only: whoever reaches it controls the machine.
  if (Options.GdbPort != 0) Command.insert(Command.end(), {"-gdb", "tcp:127.0.0.1:" + std::to_string(Options.GdbPort)});
  return Command;
}

std::string BuildDiskImage(const BootOptions& Options, fs::path& DiskImage) {
  for (const fs::path& File : {Options.HarnessFile, Options.DriverFile}) {
    if (!fs::is_regular_file(File)) return "missing " + File.string();
  }
  std::error_code Error;
  fs::create_directories(Options.WorkDirectory, Error);
  if (Error) return "cannot create " + Options.WorkDirectory.string() + ": " + Error.message();
  const fs::path Work = fs::absolute(Options.WorkDirectory);
  DiskImage = Work / "disk.img";

  fs::remove(DiskImage, Error);
  {
    std::ofstream Disk(DiskImage, std::ios::binary);
    if (!Disk) return "cannot create " + DiskImage.string();
  }
  fs::resize_file(DiskImage, DiskBytes, Error);
  if (Error) return "cannot size " + DiskImage.string() + ": " + Error.message();

  // sfdisk reads its script from stdin. The disk is a file, not a block device: no partition table
  // for the kernel to read again (sfdisk otherwise waits a quarter of a second for it).
  const fs::path Script = Work / "disk.sfdisk";
  {
    std::ofstream Out(Script);
    Out << "label: gpt\n"
        << "start=" << PartitionStart << ", size=" << PartitionSectors
        << ", type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=\"ESP\"\n";
  }
  std::string Failure =
      Tool({"sh", "-c", "exec \"$0\" --quiet --no-reread --no-tell-kernel \"$1\" < \"$2\"", FindTool("sfdisk"),
            DiskImage.string(), Script.string()},
           Work);
  if (!Failure.empty()) return Failure;

  // mkfs.vfat counts the file system's size in KiB blocks.
  Failure = Tool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "PCONESP", "--offset",
                  std::to_string(PartitionStart), DiskImage.string(),
                  std::to_string(PartitionSectors * SectorBytes / 1024)},
                 Work);
  if (!Failure.empty()) return Failure;

  const fs::path MtoolsConfig = Work / "mtoolsrc";
  {
    std::ofstream Out(MtoolsConfig);
    Out << "drive p: file=\"" << DiskImage.string() << "\" offset=" << PartitionStart * SectorBytes
        << "\nmtools_skip_check=1\n";
  }
  const std::vector<std::string> Environment = {"MTOOLSRC=" + MtoolsConfig.string()};
  std::vector<std::vector<std::string>> Commands = {
      {"mmd", "p:/EFI", "p:/EFI/BOOT"},
      {"mcopy", Options.HarnessFile.string(), "p:/EFI/BOOT/BOOTX64.EFI"},
      {"mcopy", Options.DriverFile.string(), "p:/EFI/BOOT/PlatformConsole.efi"}};
  if (!Options.PlanFile.empty()) {
    const fs::path Plan = Work / "PLATFORM.PLN";
    {
      std::ofstream Out(Plan, std::ios::binary);
      Out.write(reinterpret_cast<const char*>(Options.PlanFile.data()),
                static_cast<std::streamsize>(Options.PlanFile.size()));
      if (!Out) return "cannot write " + Plan.string();
    }
    Commands.push_back({"mcopy", Plan.string(), "p:/EFI/BOOT/PLATFORM.PLN"});
  }
  if (Options.GdbPort != 0) {
    const fs::path Wait = Work / DebuggerWaitFileBaseName;
    {
      std::ofstream Out(Wait, std::ios::binary);
      Out << "wait for a debugger before starting the driver\n";
      if (!Out) return "cannot write " + Wait.string();
    }
    Commands.push_back({"mcopy", Wait.string(), std::string("p:/EFI/BOOT/") + DebuggerWaitFileBaseName});
  }
  for (const std::vector<std::string>& Command : Commands) {
    Failure = Tool(Command, Work, Environment);
    if (!Failure.empty()) return Failure;
  }
  return {};
}

BootResult BootInQemu(const BootOptions& Options) {
  BootResult Result;
  if (!fs::is_regular_file(Options.FirmwareRom)) {
    Result.Error = "missing " + Options.FirmwareRom.string();
    return Result;
  }
  Result.Error = BuildDiskImage(Options, Result.DiskImage);
  Result.Interrupted = StopSignal;
  if (!Result.Error.empty() || Result.Interrupted != 0) return Result;

  Result.ConsoleLog = fs::absolute(Options.WorkDirectory) / "console.log";
  const auto Start = Clock::now();
  ProcessResult R = Run(QemuCommand(Options, Result.DiskImage), Result.ConsoleLog, {},
                        Options.TimeLimit, &Options.ConsoleLine, &StopAutoboot);
  Result.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  Result.Error = R.Error;
  Result.Interrupted = R.Interrupted;
  Result.TimedOut = R.TimedOut;
  Result.ExitStatus = R.ExitStatus;
  Result.Console = ReadFile(Result.ConsoleLog);
  Result.Parsed = ParseReport(Result.Console);
  return Result;
}

}  // namespace e2e
