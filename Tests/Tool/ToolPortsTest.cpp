// number-ports and PCI locations: the ports of the server's cards numbered
// and seen by the next run, adapters named by location, and the progress bar
// that a long run shows on a terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "ToolFixture.h"

namespace {

// Numbers the ports of the server's cards, finds adapters by location and watches the progress
// bar, reading each result back with a further run of the tool. The quad card can be numbered and
// the dual card cannot, so a run over all six adapters ends as a partial result with exit code 3,
// even when nothing is left to change. The last test starts the tool itself on a pseudo-terminal,
// follows its progress there and kills it midway, to see that the store holds either all of the
// numbers or none.
const std::string kQuadPort3 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C03}";
const std::string kDualPort1 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C05}";

class PortsTest : public ToolTest {
 protected:
  void SetUp() override { UseSample("server"); }
};

TEST_F(PortsTest, NumberPortsNumbersTheQuadCardAndLeavesTheDualCardUnnumbered) {
  const ToolResult result = Run({"number-ports"});
  EXPECT_EQ(3, result.exitCode) << "some adapters could not be numbered: a partial result";
  EXPECT_NE(std::string::npos,
            result.err.find("Numbered the ports of 4 adapters; the ports of 2 could not be numbered."))
      << result.err;
  EXPECT_NE(std::string::npos, result.out.find("The ports of the adapter " + kDualPort1 + " could not be numbered."));

  const JsonNode adapters = Adapters();
  ASSERT_EQ(6u, adapters.Size());
  for (size_t i = 0; i < 4; ++i) {
    // Ports count from zero in list order, so the adapter at index i has port i.
    EXPECT_EQ(static_cast<double>(i), adapters[i]["port"].Number()) << adapters[i]["id"].String();
    EXPECT_TRUE(adapters[i]["portNumbered"].Bool());
    EXPECT_EQ("0x00000080", adapters[i]["adapterBusNumber"].String());
  }
  for (size_t i = 4; i < 6; ++i) {
    // 65535 is stored for a port that could not be numbered, and portNumbered tells it from a real
    // port number.
    EXPECT_EQ(65535, adapters[i]["port"].Number()) << "two ports are too few to number";
    EXPECT_FALSE(adapters[i]["portNumbered"].Bool());
  }
  const ToolResult second = Run({"--json", "number-ports"});
  EXPECT_EQ(3, second.exitCode);
  const JsonNode again = second.Json();
  // The values for the two unnumbered adapters were also stored by the first run, so nothing
  // changes now, yet the warnings and exit code 3 remain: the code reports the outcome and not the
  // changes.
  EXPECT_EQ(0u, again["changes"].Size()) << "numbering twice changed something";
  EXPECT_EQ(2u, again["warnings"].Size());
  EXPECT_EQ(4, again["numbered"].Number());
  EXPECT_EQ(2, again["unnumbered"].Number());
  EXPECT_EQ("partial", again["error"]["code"].String());
  EXPECT_EQ("unnumbered", again["error"]["data"]["results"][5]["outcome"].String());

  // Limited to the quad card, every adapter asked for can be numbered, so the same command
  // succeeds.
  const ToolResult quad = Ok({"number-ports", "*Quad*"});
  EXPECT_EQ(0u, quad.out.rfind("Numbered the ports of {8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}.", 0)) << quad.out;
}

TEST_F(PortsTest, AnAdapterIsNamedByItsPciLocation) {
  // The segment may be left out and then counts as 0. The function, 2 here, is also the port
  // number the adapter gets below.
  for (const char* location : {"0:130:0.2", "130:0.2"}) {
    const JsonNode adapter = Ok({"--json", "show", location}).Json()["adapter"];
    EXPECT_EQ(kQuadPort3, adapter["id"].String()) << location;
    EXPECT_EQ("0:130:0.2", adapter["pci"]["location"].String());
    EXPECT_EQ(2, adapter["functionNumber"].Number());
  }
  EXPECT_EQ(2, Run({"show", "0:130:0.9"}).exitCode) << "a location where no adapter is";

  // Only the named adapter is reported, but it still gets port 2, its place on the card, and not 0
  // as the only one in the run.
  const JsonNode one = Ok({"--json", "number-ports", "0:130:0.2"}).Json();
  ASSERT_EQ(1u, one["adapters"].Size());
  EXPECT_EQ(kQuadPort3, one["adapters"][0]["id"].String());
  EXPECT_EQ(2, Adapter(kQuadPort3)["port"].Number());
}

// A location is read strictly: decimal digits only, each part in its range;
// nothing wraps around onto another adapter's location.
TEST_F(PortsTest, ALocationOutOfRangeOrMalformedNamesNoAdapter) {
  // Most of the numbers would fall on the existing 0:130:0.2 if they were cut to a field's width:
  // 4294967426 is 2^32 + 130, 386 is 256 + 130, device 32 is 0 in five bits, function 10 is 2 in
  // three bits, and segment 65536 is 0 in sixteen. The others add signs, blanks or a hexadecimal
  // prefix.
  for (const char* location :
       {"0:4294967426:0.2", "4294967296:130:0.2", "0:130:0.4294967298", "0:386:0.2", "0:130:32.2", "0:130:0.10",
        "65536:130:0.2", "+130:0.2", " 130:0.2", "130: 0.2", "-0:130:0.2", "0:130:0.+2", "0:130:0.2 ", "0x82:0.2",
        "PCI bus 386, device 0, function 2", "PCI bus 130, device 32, function 2", "PCI bus 130, device 0, function 10",
        "PCI segment 65536, bus 130, device 0, function 2"}) {
    const ToolResult result = Run({"--json", "show", location});
    EXPECT_EQ(2, result.exitCode) << "'" << location << "' named " << result.Json()["adapter"]["id"].String();
  }
  // 0130 must be read as 130; taken as octal it would be 88 and name another bus.
  EXPECT_EQ(kQuadPort3, Ok({"--json", "show", "00000:0130:000.2"}).Json()["adapter"]["id"].String())
      << "leading zeros are still decimal";
}

TEST_F(PortsTest, NumberPortsDryRunChangesNothing) {
  const std::string before = StoreText();
  const ToolResult result = Run({"--json", "--dry-run", "number-ports"});
  EXPECT_EQ(3, result.exitCode);
  const JsonNode json = result.Json();
  // The changes are listed as planned and the exit code is that of a real run, but the store text
  // stays the same and the port is still null.
  EXPECT_EQ(12u, json["changes"].Size()) << "a port and a bus number for each of six adapters";
  EXPECT_EQ(before, StoreText());
  EXPECT_TRUE(Adapter(kQuadPort3)["port"].IsNull());
}

TEST_F(PortsTest, ALongNumberingShowsProgressOnATerminalOnly) {
  ToolOptions terminal;
  terminal.onTerminal = true;
  terminal.environment["LANVANE_PROGRESS_DELAY_MS"] = "0";  // every run counts as long
  const ToolResult shown = Run({"number-ports"}, terminal);
  EXPECT_EQ(3, shown.exitCode);
  EXPECT_NE(std::string::npos, shown.out.find("\rNumbering ports [")) << shown.out;
  // A carriage return and the terminal's erase-line sequence remove the bar, so that no rest of it
  // stays in front of the text that follows.
  EXPECT_NE(std::string::npos, shown.out.find("\r\x1b[2K")) << "the bar is not cleared";

  EXPECT_NE(std::string::npos, shown.out.find("6/6"));
  ToolOptions pipe;
  pipe.environment["LANVANE_PROGRESS_DELAY_MS"] = "0";
  // The delay is 0 here as well, so only the missing terminal can keep the bar away.
  const ToolResult piped = Ok({"number-ports", "0:130:0.0"}, pipe);
  EXPECT_TRUE(piped.err.empty()) << piped.err;
}

// Runs number-ports on a terminal, where it shows its progress, and kills it
// once it has numbered `after` adapters; false when it ended first.
bool KillNumberPortsAfter(const std::filesystem::path& store, const std::filesystem::path& home, size_t after) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  // The child sets its own environment and becomes the tool. If execl fails, _exit leaves at once,
  // so the copy of the test program does not go on running tests.
  if (child == 0) {
    setenv("QEL_REGISTRY", store.c_str(), 1);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("LANVANE_PROGRESS_DELAY_MS", "0", 1);
    execl(LANVANE_TOOL_PATH, LANVANE_TOOL_PATH, "number-ports", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  // Matches the count at the end of what has been read so far. A read may stop inside the total,
  // but "100/10" of "100/1000" still gives 100; one that stops before the slash does not match,
  // and the next read decides.
  const std::regex progress(R"(\s(\d+)/\d+$)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool killed = false;
  while (!killed && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{terminal, POLLIN, 0};
    // Waits at most a second at a time, so the deadline is checked even when the tool prints
    // nothing.
    if (poll(&wait, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t count = read(terminal, buffer, sizeof buffer);
    // On Linux, reading the terminal fails once the child has closed its side, so an error means
    // the end just as zero does.
    if (count <= 0) break;  // the tool ended
    seen.append(buffer, static_cast<size_t>(count));
    std::smatch match;
    // Each redraw starts with a carriage return, so only the text after the last one is the
    // current bar.
    const std::string last = seen.substr(seen.rfind('\r') == std::string::npos ? 0 : seen.rfind('\r'));
    if (std::regex_search(last, match, progress) && std::stoul(match[1]) >= after) killed = kill(child, SIGKILL) == 0;
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  // kill also succeeds on a child that has ended but has not been waited for, so the status
  // decides whether the signal really ended it.
  return killed && WIFSIGNALED(status);
}

TEST_F(ToolTest, ANumberingKilledMidwayLeavesTheMachineWhollyBeforeOrAfter) {
  constexpr size_t kAdapters = 1000;
  UseMachine(QelMachineBuilder::Large(kAdapters + 100, kAdapters));
  // The kill comes after 100 of 1000 adapters. A run that ended first would prove nothing, hence
  // ASSERT.
  ASSERT_TRUE(KillNumberPortsAfter(Store(), Directory() / "home", kAdapters / 10)) << "the numbering was not killed";
  const JsonNode adapters = Adapters();
  ASSERT_EQ(kAdapters, adapters.Size());
  size_t numbered = 0;
  for (size_t i = 0; i < adapters.Size(); ++i) {
    const JsonNode& adapter = adapters[i];
    // The two values belong together: within one adapter both are null or neither is. The count
    // after the loop then asks the same of the whole machine, so 100 numbered adapters out of 1000
    // would fail.
    EXPECT_EQ(adapter["port"].IsNull(), adapter["adapterBusNumber"].IsNull())
        << adapter["id"].String() << " holds one of \"Port\" and \"AdapterBusNumber\" without the other";
    if (!adapter["port"].IsNull()) ++numbered;
  }
  EXPECT_TRUE(numbered == 0 || numbered == kAdapters) << numbered << " of " << kAdapters << " adapters numbered";
}

}  // namespace
