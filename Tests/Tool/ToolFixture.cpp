/*
 * Starts the tool in a child process, collects its output and exit code, and gives tests direct
 * access to the store that the tool works on. A run merges the environment changes, forks with
 * pipes or a pseudo-terminal, drains the output to its end and then reaps the child. Helpers that
 * read or change the store without the tool point QEL_REGISTRY at it for the length of a scope and
 * reset the registry library at both ends. That variable belongs to the whole process, so these
 * scopes must not overlap between threads.
 */
#include "ToolFixture.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <qel_devtree_setup.h>
#include <qel_regfile.h>
#include <qel_registry.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>
#include <cfgmgr32.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "QelStoreDamage.h"

extern char** environ;

namespace {

// A final newline adds no extra entry: "a\nb\n" gives two lines and an empty text gives none.
// Blank lines in between count, and a carriage return before the newline stays in the line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Starts from this process's variables and applies the changes by name. With LANG=C inherited,
// {"LANG", ""} drops the variable and {"LANG", "de"} replaces it, so a test cannot hand the tool a
// variable that is set but empty.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// Runs in the forked child and does not return. Exit code 126 means that a limit or the change of
// user failed, and 127 that the tool could not be started.
[[noreturn]] void ExecTool(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           const ToolOptions& options) {
  const bool withoutRoot = options.withoutRoot;
  if (options.addressSpaceLimit) {
    // Resource limits survive execve, so the limit set here holds for the tool from its start.
    const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (withoutRoot && geteuid() == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
  }
  std::vector<char*> argv{const_cast<char*>(LANVANE_TOOL_PATH)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  execve(LANVANE_TOOL_PATH, argv.data(), envp.data());
  // _exit skips the exit handlers and the buffered output that the child inherited from the test
  // process, which would otherwise run or be written twice.
  _exit(127);
}

// Reads every descriptor to its end, whichever writes first.
void Drain(std::vector<std::pair<int, std::string*>> sources) {
  while (!sources.empty()) {
    std::vector<pollfd> waits;
    for (const auto& source : sources) waits.push_back({source.first, POLLIN, 0});
    if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) return;
    // Going backwards keeps waits and sources aligned: erasing entry i moves only later entries,
    // which have already been handled. After an interrupted poll the revents are still 0, so the
    // pass does nothing and the loop polls again.
    for (size_t i = waits.size(); i-- > 0;) {
      // A hang-up or an error sets revents even though only POLLIN was requested, so the read
      // below gets to see the end of the stream.
      if (!waits[i].revents) continue;
      char buffer[4096];
      const ssize_t count = read(sources[i].first, buffer, sizeof(buffer));
      if (count > 0) {
        sources[i].second->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        close(sources[i].first);
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// A child ended by a signal gives 128 plus its number: an abort, signal 6 on Linux, becomes 134
// and cannot pass for an ordinary exit code of 1.
int Wait(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Registry calls of this process go to the store while the object lives.
class StoreInThisProcess {
 public:
  explicit StoreInThisProcess(const std::filesystem::path& store) {
    const char* previous = std::getenv("QEL_REGISTRY");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    if (previous) m_previous = previous;
    setenv("QEL_REGISTRY", store.c_str(), 1);
    QelRegistryReset();
  }
  ~StoreInThisProcess() {
    if (m_previous.empty()) {
      unsetenv("QEL_REGISTRY");
    } else {
      setenv("QEL_REGISTRY", m_previous.c_str(), 1);
    }
    QelRegistryReset();
  }

 private:
  std::string m_previous;
};

// Widens byte by byte, which is right for ASCII names alone. Text that may hold other characters
// goes through QelWide.
std::basic_string<WCHAR> WideText(const std::string& text) {
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

}  // namespace

std::vector<std::string> ToolResult::ErrLines() const { return SplitLines(err); }
std::vector<std::string> ToolResult::OutLines() const { return SplitLines(out); }

// A parse failure is recorded without stopping the test, and the caller goes on with a default
// node.
JsonNode ToolResult::Json() const {
  std::optional<JsonNode> node = JsonNode::Parse(out);
  EXPECT_TRUE(node.has_value()) << "not a JSON document:\n" << out;
  return node ? *node : JsonNode();
}

ToolResult RunTool(const std::vector<std::string>& args, const ToolOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that reads no input closes the pipe this process writes
  const std::vector<std::string> environment = ChildEnvironment(options.environment);
  ToolResult result;
  if (options.onTerminal) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    // Here and below, a run that could not be set up keeps the exit code -1, a value that Wait
    // does not return.
    if (child < 0) return result;
    // forkpty has already joined the child's three standard streams to the terminal, so error text
    // arrives in result.out as well and result.err stays empty.
    if (child == 0) ExecTool(args, environment, options);
    if (!options.input.empty() && write(terminal, options.input.data(), options.input.size()) < 0) return result;
    // The terminal reports EIO once the child has closed it.
    Drain({{terminal, &result.out}});
    result.exitCode = Wait(child);
    return result;
  }
  int out[2], err[2], in[2];
  // dup2 clears the close-on-exec flag on its copies, so the tool keeps just its standard streams
  // from these pipes. If it also inherited in[1], it would hold its own input open and never see
  // the end of it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return result;
  // Closed before the fork so that no process holds a read end. The ignored SIGPIPE is inherited
  // through execve, so unless the tool changes that, its writes fail with EPIPE instead of killing
  // it.
  if (options.stdoutClosed) close(out[0]);
  const pid_t child = fork();
  if (child == 0) {
    const int file = options.stdoutFile.empty() ? -1 : open(options.stdoutFile.c_str(), O_WRONLY);
    dup2(file >= 0 ? file : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    dup2(in[0], STDIN_FILENO);
    ExecTool(args, environment, options);
  }
  // While this process held a write end, Drain would never see the end of the output. While it
  // held in[0], the feeder could block for good on a full pipe after the child had gone.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // The child reads its input while this process reads its output: a large input waits in a thread of its own.
  std::thread feeder([&options, writer = in[1]] {
    for (size_t done = 0; done < options.input.size();) {
      const ssize_t count = write(writer, options.input.data() + done, options.input.size() - done);
      if (count <= 0) break;
      done += static_cast<size_t>(count);
    }
    // Closing the pipe is what signals the end of input to the tool, including when there is
    // nothing to send.
    close(writer);
  });
  if (options.stdoutClosed) {
    Drain({{err[0], &result.err}});
  } else {
    Drain({{out[0], &result.out}, {err[0], &result.err}});
  }
  feeder.join();
  // The child is reaped after its output has been drained, since waiting first could deadlock with
  // a child blocked on a full pipe.
  result.exitCode = Wait(child);
  return result;
}

ToolResult ToolTest::Run(const std::vector<std::string>& args, ToolOptions options) const {
  // emplace leaves an existing entry alone, so a value set by the test wins, even an empty one
  // that removes the variable.
  options.environment.emplace("QEL_REGISTRY", Store().string());
  options.environment.emplace("XDG_DATA_HOME", (m_dir / "home").string());
  // The locale chooses the texts of a machine without a language: none unless a test sets one.
  for (const char* locale : {"LC_ALL", "LC_MESSAGES", "LANG"}) options.environment.emplace(locale, "");
  return RunTool(args, options);
}

ToolResult ToolTest::Ok(const std::vector<std::string>& args, ToolOptions options) const {
  ToolResult result = Run(args, std::move(options));
  EXPECT_EQ(0, result.exitCode) << result.err;
  return result;
}

void ToolTest::UseSample(const std::string& sample) const { Ok({"machine", "new", sample}); }

void ToolTest::UseMachine(const QelMachineBuilder& machine) const {
  Ok({"machine", "import", WriteFile("machine.reg", machine.RegText()).string()});
}

std::filesystem::path ToolTest::WriteFile(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path path = m_dir / name;
  // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
  // statement, so the file is complete before a tool run can read it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ToolTest::StoreText() const {
  StoreInThisProcess use(Store());
  std::string bytes;
  const QelRegFileResult result = QelRegExportText(bytes, "", QelRegEncoding::Utf8);
  EXPECT_TRUE(result) << result.message;
  return bytes;
}

// The inner scope ends before the file is damaged, so this process has left the store by the time
// its bytes change underneath.
void ToolTest::DamageUnreadPart() const {
  {
    StoreInThisProcess use(Store());
    QelWriteDamageTarget(TEXT("SOFTWARE\\Unread"));
  }
  ASSERT_TRUE(QelBreakDamageTarget(Store().string()));
}

std::optional<std::string> ToolTest::ReadString(const std::string& key, const std::string& value) const {
  StoreInThisProcess use(Store());
  WCHAR data[1024] = {};
  // The last element of the zeroed buffer is withheld from the query, so the text stays terminated
  // even if the stored value has no terminator. A longer value makes the query fail and gives
  // nullopt.
  DWORD size = sizeof(data) - sizeof(WCHAR);
  DWORD type = 0;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideText(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const LSTATUS status =
      RegQueryValueExW(handle, WideText(value).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return QelNarrow(data);
}

void ToolTest::WriteString(const std::string& key, const std::string& value, const std::string& data) const {
  StoreInThisProcess use(Store());
  HKEY handle = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, WideText(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &handle, nullptr));
  const std::basic_string<WCHAR> text = QelWide(data);
  EXPECT_EQ(ERROR_SUCCESS,
            RegSetValueExW(handle, WideText(value).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))));
  RegCloseKey(handle);
}

void ToolTest::HoldOpen(const std::string& instanceId) const {
  StoreInThisProcess use(Store());
  const std::basic_string<WCHAR> id = QelWide(instanceId);
  ASSERT_EQ(CR_SUCCESS, QelDevTreeSetHeldOpen(id.c_str(), TRUE, PNP_VetoOutstandingOpen, nullptr)) << instanceId;
}

void ToolTest::LeaveRunTimeStateOfAnEarlierBoot() const {
  // The other boot identifier is in force before the store is used and is withdrawn after the
  // scope has ended, so all the state made in between belongs to that boot.
  QelRegistrySetBootIdForTesting("an earlier boot");
  {
    StoreInThisProcess use(Store());
    ULONG length = 0;
    ASSERT_EQ(CR_SUCCESS, CM_Get_Device_ID_List_SizeW(&length, TEXT("PCI"), CM_GETIDLIST_FILTER_ENUMERATOR));
    std::vector<WCHAR> list(length);
    ASSERT_EQ(CR_SUCCESS, CM_Get_Device_ID_ListW(TEXT("PCI"), list.data(), length, CM_GETIDLIST_FILTER_ENUMERATOR));
    const WCHAR* last = list.data();
    // The list holds identifiers that each end in a null, with an empty one at the end. For
    // "A\0B\0\0" the loop visits A and B and leaves last at B.
    for (const WCHAR* id = list.data(); *id; id += std::char_traits<WCHAR>::length(id) + 1) last = id;
    DEVINST node = 0;
    ASSERT_EQ(CR_SUCCESS, CM_Locate_DevNodeW(&node, const_cast<WCHAR*>(last), 0));
    ASSERT_EQ(CR_SUCCESS, CM_Query_And_Remove_SubTreeW(node, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Fleeting"), 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const DWORD value = 1;
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, TEXT("V"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
    RegCloseKey(key);
  }
  QelRegistrySetBootIdForTesting(nullptr);
}

// Each call runs the tool again, so the result shows the store as it is at that moment.
JsonNode ToolTest::Adapters() const { return Ok({"--json", "list"}).Json()["adapters"]; }

JsonNode ToolTest::Adapter(const std::string& id) const {
  const JsonNode adapters = Adapters();
  for (size_t i = 0; i < adapters.Size(); ++i) {
    if (adapters[i]["id"].String() == id) return adapters[i];
  }
  return JsonNode();
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  // For a missing or empty file nothing is inserted and the result is empty, so a test that must
  // tell the two apart has to check for existence itself.
  bytes << file.rdbuf();
  return bytes.str();
}
