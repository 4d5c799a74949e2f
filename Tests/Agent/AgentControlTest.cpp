// Enabling, disabling, restarting and uninstalling an adapter, and asking
// whether it is there and whether it is disabled.
#include <functional>

#include "AgentFixture.h"

namespace {

class ControlTest : public OneAdapterTest {
 protected:
  // The answer comes from the agent, not from the device tree, so each use also puts IsDisabled
  // lines into the log that the next NewMessages returns.
  bool Disabled() {
    bool disabled = false;
    EXPECT_TRUE(m_agent->IsDisabled(AdapterId(), disabled));
    return disabled;
  }
};

// NewMessages hands out the lines written since its last call, so the checks on the restart see
// only what follows the first log check: the enabling, the state query and the restart.
TEST_F(ControlTest, DisableEnableAndRestartChangeTheRunState) {
  EXPECT_FALSE(Disabled());
  EXPECT_TRUE(m_agent->DisableDevice(AdapterId()));
  EXPECT_TRUE(Disabled());
  EXPECT_TRUE(Holds(NewMessages(), "EXIT:  CQelAdapterAgent::IsDisabled, bReturn=true"));
  EXPECT_TRUE(m_agent->EnableDevice(AdapterId()));
  EXPECT_FALSE(Disabled());
  EXPECT_TRUE(m_agent->RestartDevice(AdapterId()));
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "Successfully restarted device " + IdText() + "\n"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::RestartDevice, bReturn=true"));
  bool exists = false;
  EXPECT_TRUE(m_agent->DeviceExists(AdapterId(), exists));
  EXPECT_TRUE(exists);
}

// A failed lookup has to end each operation before it reaches the device node. For every case the
// table names the node call that must not happen; for a restart this is the removal, which comes
// before the start. Disabling asks for the disabled state first, which is why its error carries
// the IsDisabled prefix. 0x13 is CR_FAILURE.
TEST_F(ControlTest, UnknownAdapterIsReportedAndNoNodeIsTouched) {
  const CQelString unknown(TEXT("{unknown}"));
  const struct {
    const char* edge;
    std::function<bool()> call;
    QEL_CM_OPERATION nodeCall;
    const char* line;
  } cases[] = {
      {"enable", [&] { return m_agent->EnableDevice(unknown); }, QelCmEnableDevNode,
       "EnableDevice:  Error 0x13 locating device.\n"},
      {"disable", [&] { return m_agent->DisableDevice(unknown); }, QelCmDisableDevNode,
       "IsDisabled:  Error 0x13 locating device.\n"},
      {"restart", [&] { return m_agent->RestartDevice(unknown); }, QelCmQueryAndRemoveSubTree,
       "RestartDevice:  Error 0x13 locating device.\n"},
      {"uninstall", [&] { return m_agent->UnInstallAdapter(unknown); }, QelCmUninstallDevNode,
       "UnInstallAdapter:  Error 0x13 locating device.\n"},
  };
  for (const auto& c : cases) {
    bool reached = false;
    // NoteCall sets the flag just before the watched node call would run. The flag is a local of
    // this turn, so it has to be alive whenever the hook can fire.
    QelDevTreeRunBefore(c.nodeCall, NoteCall, &reached);
    EXPECT_FALSE(c.call()) << c.edge;
    EXPECT_FALSE(reached) << c.edge;
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, "Locate_DevNode:  Error 0x13 locating device.\n")) << c.edge;
    EXPECT_TRUE(Holds(lines, c.line)) << c.edge;
    QelDevTreeClearFaults();
  }

  bool exists = true;
  // DeviceExists treats an unknown adapter as an answer: it succeeds and says no, while IsDisabled
  // fails and clears its output. Both outputs start as true, so a call that leaves them untouched
  // is caught.
  EXPECT_TRUE(m_agent->DeviceExists(unknown, exists));
  EXPECT_FALSE(exists);
  EXPECT_TRUE(Holds(NewMessages(), "IsDisabled:  Error 0x13 locating device.\n"));
  bool disabled = true;
  EXPECT_FALSE(m_agent->IsDisabled(unknown, disabled));
  EXPECT_FALSE(disabled);
  EXPECT_TRUE(Holds(NewMessages(), "EXIT:  CQelAdapterAgent::IsDisabled, bReturn=false"));
}

// Each case makes one configuration manager call fail and expects its status in the log. Enabling
// and disabling print it with eight digits, so CR_NOT_DISABLEABLE appears as 0x00000028; the other
// lines print it short, as 0x17 for CR_REMOVE_VETOED. The cases share one adapter, so each failure
// must leave it locatable for the next.
TEST_F(ControlTest, FailedCallsAreReportedWithTheirStatus) {
  const struct {
    const char* edge;
    QEL_CM_OPERATION operation;
    CONFIGRET status;
    std::function<bool()> call;
    std::string line;
  } cases[] = {
      {"enable refused", QelCmEnableDevNode, CR_FAILURE, [&] { return m_agent->EnableDevice(AdapterId()); },
       "Failed to enable device " + IdText() + " - Error 0x00000013\n"},
      {"disable refused", QelCmDisableDevNode, CR_NOT_DISABLEABLE, [&] { return m_agent->DisableDevice(AdapterId()); },
       "Failed to disable device " + IdText() + " - Error 0x00000028\n"},
      {"restart's removal vetoed", QelCmQueryAndRemoveSubTree, CR_REMOVE_VETOED,
       [&] { return m_agent->RestartDevice(AdapterId()); },
       "RestartDevice:  failed to query and remove device " + IdText() + " - Error:  0x17.\n"},
      {"restart's start fails", QelCmSetupDevNode, CR_FAILURE, [&] { return m_agent->RestartDevice(AdapterId()); },
       "RestartDevice:  failed to start device " + IdText() + " - Error:  0x13.\n"},
      {"uninstall vetoed", QelCmUninstallDevNode, CR_REMOVE_VETOED,
       [&] { return m_agent->UnInstallAdapter(AdapterId()); },
       "UnInstallAdapter:  Error 0x17 when attempting to uninstall device.\n"},
      {"status unreadable", QelCmGetDevNodeStatus, CR_FAILURE,
       [&] {
         // Starts as true and is joined with the result, so the single false that the loop expects
         // proves two things: the call failed and it cleared the output.
         bool disabled = true;
         bool result = m_agent->IsDisabled(AdapterId(), disabled);
         return result || disabled;
       },
       "IsDisabled:  Error 0x13 reading device status.\n"},
  };
  for (const auto& c : cases) {
    // Only the named operation fails: a restart whose start fails has already got through its
    // removal.
    QelDevTreeFailNext(c.operation, c.status, 1);
    EXPECT_FALSE(c.call()) << c.edge;
    std::vector<std::string> lines = NewMessages();
    // The text stops at the parenthesis, so the check does not depend on what the message prints
    // inside it.
    EXPECT_TRUE(Holds(lines, "Src\\QelAdapterAgent (")) << c.edge;
    EXPECT_TRUE(Holds(lines, c.line)) << c.edge;
    QelDevTreeClearFaults();
  }
}

// Here the veto comes from the device tree, because the node is held open, and not from an
// injected status. A restart that went on after the veto would start a node that was not removed;
// the hook on the setup call shows that it stops.
TEST_F(ControlTest, VetoedRestartDoesNotStartTheNodeAgain) {
  ASSERT_EQ(QelDevTreeSetHeldOpen(m_adapter.instanceId.c_str(), TRUE, PNP_VetoOutstandingOpen, nullptr), CR_SUCCESS);
  bool setUp = false;
  QelDevTreeRunBefore(QelCmSetupDevNode, NoteCall, &setUp);
  EXPECT_FALSE(m_agent->RestartDevice(AdapterId()));
  EXPECT_FALSE(setUp);
  EXPECT_TRUE(
      Holds(NewMessages(), "RestartDevice:  failed to query and remove device " + IdText() + " - Error:  0x17.\n"));
}

TEST_F(ControlTest, ExistenceAndDisabledStateFollowTheNodeStatus) {
  const struct {
    const char* edge;
    CONFIGRET status;
    bool exists;
  } statuses[] = {
      {"gone", CR_NO_SUCH_DEVNODE, false},
      {"no such value", CR_NO_SUCH_VALUE, false},
      {"another failure counts as present", CR_FAILURE, true},
      {"read", CR_SUCCESS, true},
  };
  for (const auto& c : statuses) {
    // Success is not injected: that case reads the node's own status.
    if (c.status != CR_SUCCESS) QelDevTreeFailNext(QelCmGetDevNodeStatus, c.status, 1);
    // Starting from the opposite of the expected answer makes an output that is not written fail
    // the check.
    bool exists = !c.exists;
    EXPECT_TRUE(m_agent->DeviceExists(AdapterId(), exists)) << c.edge;
    EXPECT_EQ(exists, c.exists) << c.edge;
  }
  EXPECT_TRUE(Holds(NewMessages(), "EXIT:  CQelAdapterAgent::DeviceExists, bReturn=true"));

  // Only the disabled problem counts as disabled.
  ASSERT_EQ(QelDevTreeSetProblem(m_adapter.instanceId.c_str(), CM_PROB_FAILED_START), CR_SUCCESS);
  // A node that failed to start has a problem, yet IsDisabled must still answer no. The problem is
  // then reset to 0, so the second check sees only the effect of DisableDevice.
  EXPECT_FALSE(Disabled());
  ASSERT_EQ(QelDevTreeSetProblem(m_adapter.instanceId.c_str(), 0), CR_SUCCESS);
  ASSERT_TRUE(m_agent->DisableDevice(AdapterId()));
  EXPECT_TRUE(Disabled());
}

TEST_F(ControlTest, UninstalledAdapterIsNoLongerHandedOutFromTheCache) {
  // Two cache entries for one node: a lookup in lower case, then the enumeration's spelling.
  const Text lower = Lower(m_adapter.netCfgInstanceId);
  CQelString name;
  // An uninstall by one spelling has to remove the entries of both, or the other would still lead
  // to the removed node.
  ASSERT_TRUE(m_agent->GetDisplayName(Id(lower), name));
  AdapterList adapters;
  m_agent->EnumeratePhysicalAdapters(adapters);

  // A failed uninstall keeps the entries.
  QelDevTreeFailNext(QelCmUninstallDevNode, CR_REMOVE_VETOED, 1);
  EXPECT_FALSE(m_agent->UnInstallAdapter(AdapterId()));
  // With the size query set to fail, the device list cannot be read, so a name found under the
  // lower-case identifier must come from the kept cache entry.
  QelDevTreeFailNext(QelCmGetDeviceIdListSize, CR_FAILURE, 1);
  EXPECT_TRUE(m_agent->GetDisplayName(Id(lower), name));

  EXPECT_TRUE(m_agent->UnInstallAdapter(AdapterId()));
  EXPECT_TRUE(Holds(NewMessages(), "EXIT:  CQelAdapterAgent::UnInstallAdapter, bReturn=true"));
  for (const CQelString& id : {AdapterId(), Id(lower)}) {
    EXPECT_FALSE(m_agent->EnableDevice(id));
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, "EnableDevice:  Error 0x13 locating device.\n"));
    // This message would mean that a node was still found and only the enable call failed, which
    // is what a stale cache entry would cause.
    EXPECT_FALSE(Holds(lines, "Failed to enable device"));
  }
}

TEST_F(ControlTest, ReloadDisablesOrRestartsAndAlwaysSucceeds) {
  const struct {
    const char* edge;
    CQelString id;
    DWORD mode;
    const char* line;
  } cases[] = {
      {"mode 0 disables", AdapterId(), 0, "EXIT:  CQelAdapterAgent::DisableDevice, bReturn=true"},
      {"mode 1 restarts", AdapterId(), 1, "Successfully restarted device "},
      {"any other mode restarts", AdapterId(), 7, "Successfully restarted device "},
      {"an unknown adapter", CQelString(TEXT("{unknown}")), 0, "IsDisabled:  Error 0x13 locating device.\n"},
  };
  for (const auto& c : cases) {
    // A value other than 0 beforehand shows that ReloadMiniport writes the output itself, even for
    // an unknown adapter.
    DWORD out = 0xDEADBEEF;
    EXPECT_TRUE(m_agent->ReloadMiniport(c.id, c.mode, out)) << c.edge;
    EXPECT_EQ(out, 0u) << c.edge;
    std::vector<std::string> lines = NewMessages();
    EXPECT_TRUE(Holds(lines, c.line)) << c.edge;
    EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::ReloadMiniport, bReturn=true")) << c.edge;
  }
  // Mode 0 disabled the adapter in the first case; the restarts in modes 1 and 7 came afterwards
  // and left it disabled.
  EXPECT_TRUE(Disabled()) << "nothing enables the adapter again";
}

TEST_F(ControlTest, ResetDisablesRestartsAndLocatesTheRoot) {
  EXPECT_TRUE(m_agent->ResetDevice(AdapterId()));
  std::vector<std::string> lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::DisableDevice, bReturn=true"));
  EXPECT_TRUE(Holds(lines, "EXIT:  CQelAdapterAgent::RestartDevice, bReturn=true"));
  // ResetDevice writes no entry or exit line of its own; the log shows it only through the
  // operations it calls.
  EXPECT_FALSE(Holds(lines, "CQelAdapterAgent::ResetDevice"));
  EXPECT_TRUE(Disabled());

  // The failure count is large enough to cover the lookups of the whole reset, the root's
  // included. Each step is still tried after the one before it failed, and the result stays true.
  // The root's message prints CR_FAILURE in hexadecimal without a prefix: 13 means 0x13.
  QelDevTreeFailNext(QelCmLocateDevNode, CR_FAILURE, 100);
  EXPECT_TRUE(m_agent->ResetDevice(CQelString(TEXT("{unknown}"))));
  lines = NewMessages();
  EXPECT_TRUE(Holds(lines, "IsDisabled:  Error 0x13 locating device.\n"));
  EXPECT_TRUE(Holds(lines, "RestartDevice:  Error 0x13 locating device.\n"));
  EXPECT_TRUE(Holds(lines, "CM_Locate_DevNode failed: 13"));
}

}  // namespace
