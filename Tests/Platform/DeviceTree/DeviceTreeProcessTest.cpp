// State changes made in one process are seen by another on the same store.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "DeviceTreeFixture.h"

namespace {

// Runs the child with the test's store and returns what it printed.
std::string RunChild(const std::string& arguments, const std::string& environment = "") {
  // An environment assignment placed before the program name reaches that one command only, so
  // this process keeps its own environment. With none given, the command just starts with a space,
  // which the shell ignores.
  std::string command = environment + " '" QEL_DEVTREE_CHILD "' " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<popen failed>";
  std::string output;
  // A line longer than 255 characters arrives in several chunks. Appending each of them puts it
  // together again.
  char chunk[256];
  while (std::fgets(chunk, sizeof(chunk), pipe)) output += chunk;
  // The exit status is dropped, so a test judges the child only by the text it printed.
  pclose(pipe);
  // Only one final newline goes, so a one-line answer compares equal to plain text such as "0"
  // while the line breaks inside a longer output stay.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// The ids hold '&' and backslashes, which the shell would act on outside single quotes. The id
// itself must not contain a single quote.
std::string Quoted(const std::u16string& id) { return "'" + QelU8(id) + "'"; }

class DeviceTreeProcessTest : public DeviceTreeTest {};

TEST_F(DeviceTreeProcessTest, DisableAndEnableAreSeenByTheOtherProcess) {
  // This handle is taken before the disable and used again at the end, so the test also shows that
  // it outlives a disable and an enable.
  DEVINST port = Locate(kPort0);
  ASSERT_EQ(CM_Disable_DevNode(port, 0), static_cast<CONFIGRET>(CR_SUCCESS));
  // The child prints the result code, the status bits and the problem number. With 0x400 and
  // 0x2000 for the two bits and 22 for the problem, the text is "0 9216 22". Since the whole
  // number is compared, a leftover DN_STARTED would fail the test.
  EXPECT_EQ(RunChild("status " + Quoted(kPort0)),
            "0 " + std::to_string(DN_HAS_PROBLEM | DN_DISABLEABLE) + " " + std::to_string(CM_PROB_DISABLED));
  EXPECT_EQ(RunChild("enable " + Quoted(kPort0)), "0");
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(status & DN_STARTED, static_cast<ULONG>(DN_STARTED));
}

TEST_F(DeviceTreeProcessTest, RemovalAndSetUpAreSeenByTheOtherProcess) {
  DEVINST bridge = Locate(kBridge);
  ASSERT_EQ(CM_Query_And_Remove_SubTreeW(bridge, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // Only the bridge was removed here, yet the port below it is gone for the child as well.
  EXPECT_EQ(RunChild("status " + Quoted(kPort1)), std::to_string(CR_NO_SUCH_DEVNODE) + " 0 0");
  EXPECT_EQ(RunChild("setup " + Quoted(kBridge)), "0");
  // Six is the count of the untouched machine, so setting up the bridge also brought back what was
  // removed with it.
  EXPECT_EQ(PresentIds().size(), 6u);
  // The open handle is recorded on the port but the child removes the bridge. The veto therefore
  // has to pass between processes and up from a descendant to its ancestor.
  ASSERT_EQ(QelDevTreeSetHeldOpen(kPort1.c_str(), TRUE, PNP_VetoOutstandingOpen, nullptr),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(RunChild("remove " + Quoted(kBridge)), std::to_string(CR_REMOVE_VETOED));
}

TEST_F(DeviceTreeProcessTest, FriendlyNameWrittenByTheOtherProcessIsReadBack) {
  EXPECT_EQ(RunChild("setname " + Quoted(kPort1) + " Uplink"), "0");
  EXPECT_EQ(StringProperty(Locate(kPort1), CM_DRP_FRIENDLYNAME), u"Uplink");
  EXPECT_EQ(RunChild("getname " + Quoted(kPort1)), "0 Uplink");
}

TEST_F(DeviceTreeProcessTest, BothProcessesGetTheSameHandles) {
  DEVINST port = Locate(kPort1);
  EXPECT_EQ(RunChild("handle " + Quoted(kPort1)), "0 " + std::to_string(port));
  // a node first located by the other process keeps that handle here
  std::string child = RunChild("handle " + Quoted(kLoopback));
  // The child must run first. If this process located the node earlier, the test would only repeat
  // the case above.
  EXPECT_EQ(child, "0 " + std::to_string(Locate(kLoopback)));
}

TEST_F(DeviceTreeProcessTest, ProcessesLocatingNewNodesAtOnceAgreeOnTheirHandles) {
  const int kNodes = 48;
  for (int i = 0; i < kNodes; ++i) {
    // Counting from 1000 gives the 48 ids the same width, RACE\DEV\1000 to RACE\DEV\1047.
    std::u16string id = QelU16("RACE\\DEV\\" + std::to_string(1000 + i));
    ASSERT_EQ(QelDevTreeAddNode(id.c_str(), nullptr, nullptr, 0, nullptr), static_cast<CONFIGRET>(CR_SUCCESS));
  }
  // Every child gives handles to the same new nodes at the same time.
  std::vector<FILE*> children;
  // All four children are started before any output is read, so that they overlap. Running them
  // through RunChild would wait for each in turn and there would be no race.
  for (int i = 0; i < 4; ++i) children.push_back(popen("'" QEL_DEVTREE_CHILD "' handles RACE", "r"));
  std::vector<std::string> outputs;
  for (FILE* child : children) {
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof(chunk), child)) output += chunk;
    pclose(child);
    outputs.push_back(output);
  }
  std::set<DEVINST> handles;
  std::istringstream lines(outputs.front());
  for (std::string line; std::getline(lines, line);) {
    // A line is the handle, a space and the id. The number conversion stops at the space, and the
    // id is what follows it.
    DEVINST handle = static_cast<DEVINST>(std::stoul(line));
    EXPECT_EQ(Locate(QelU16(line.substr(line.find(' ') + 1))), handle) << line;
    handles.insert(handle);
  }
  // If two nodes shared a handle, the set would hold 47 entries instead of 48.
  EXPECT_EQ(handles.size(), static_cast<size_t>(kNodes));  // one handle a node, none shared
  // Equal text means the same handles for the same ids in the same order, so checking the first
  // output against this process covers the other three.
  for (const std::string& output : outputs) EXPECT_EQ(output, outputs.front());
}

TEST_F(DeviceTreeProcessTest, UninstallByTheOtherProcessLeavesAStaleHandleHere) {
  DEVINST port = Locate(kPort0);
  EXPECT_EQ(RunChild("uninstall " + Quoted(kPort0)), "0");
  ULONG status = 0, problem = 0;
  EXPECT_EQ(Status(port, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
}

// This process answers from the defaults while the other makes the run-time
// state: what the other changed is seen at once, and the handles given here stay.
TEST_F(DeviceTreeProcessTest, ARunTimeStateTheOtherProcessMakesMeanwhileIsSeenWithTheHandlesGivenBefore) {
  const DEVINST port0 = Locate(kPort0), port1 = Locate(kPort1), loopback = Locate(kLoopback);
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  // This is the precondition of the test: locating nodes and reading a status have not created the
  // run-time key. If they had, the child would only change a state that was already there.
  ASSERT_FALSE(KeyExists(u"SYSTEM\\QelDeviceTree"));
  EXPECT_EQ(RunChild("remove " + Quoted(kPort1)), "0");
  EXPECT_EQ(Status(port1, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(RunChild("uninstall " + Quoted(kPort0)), "0");
  EXPECT_EQ(Status(port0, status, problem), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  // Status refuses the handle by now, but its link to the id must remain, or a later node could be
  // taken for the old one.
  EXPECT_EQ(IdOf(port0), kPort0) << "the handle names its node after the other process deleted it";
  EXPECT_EQ(Locate(kLoopback), loopback);
  EXPECT_EQ(RunChild("handle " + Quoted(kLoopback)), "0 " + std::to_string(loopback));
}

TEST_F(DeviceTreeProcessTest, FaultsFromTheEnvironmentFailTheChildsCalls) {
  // The fault is written as operation=code, and 0x17 is the value of CR_REMOVE_VETOED, so the
  // child prints 23.
  EXPECT_EQ(RunChild("disable " + Quoted(kPort0), "QEL_CM_FAULTS='CM_Disable_DevNode=0x17'"),
            std::to_string(CR_REMOVE_VETOED));
  // the fault was the child's alone: the node is not disabled
  ULONG status = 0, problem = 0;
  ASSERT_EQ(Status(Locate(kPort0), status, problem), static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(problem, 0u);
  // Here the locate call itself fails with 0xD, and the child prints the code alone, without the
  // two numbers that follow it when a status was asked for.
  EXPECT_EQ(RunChild("status " + Quoted(kPort0), "QEL_CM_FAULTS='CM_Locate_DevNodeW=0xD:1'"),
            std::to_string(CR_NO_SUCH_DEVNODE));
}

}  // namespace
