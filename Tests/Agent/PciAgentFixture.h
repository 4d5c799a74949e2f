// The adapter agent over a machine in a fresh registry store, on the agent
// tests' fixture: the machine is imported (a sample file or a built one)
// before Lanvane.DLL is loaded, the agent is reached only through its
// interface, and the driver keys it wrote are read back without it.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>
#include <qel_devtree_setup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentFixture.h"
#include "QelMachineBuilder.h"

// An adapter identifier from ASCII text.
CQelString Id(const std::string& text);

class PciAgentTest : public AgentTest {
 protected:
  void SetUp() override {}

  // Imports Samples/<name>.reg into the store.
  void ImportSample(const std::string& name);
  void Install(const QelMachineBuilder& machine);
  // Points the suite at the test's install directory for the trace log and
  // loads the agent module.
  void StartAgent();
  // A value of the adapter's driver key as stored, read without the agent.
  std::optional<DWORD> DriverDword(const std::string& adapterId, const Text& name) const;
  std::optional<Text> DriverString(const std::string& adapterId, const Text& name) const;
  std::optional<DWORD> Port(const std::string& adapterId) const { return DriverDword(adapterId, TEXT("Port")); }
  void SetDriverValue(const std::string& adapterId, const Text& name, DWORD type, const void* data, DWORD size);
  // The device instance identifier of the adapter's node.
  Text InstanceIdOf(const std::string& adapterId) const;
  // Makes the adapter's node known but not present ("Phantom"), or present again.
  void SetPresent(const std::string& adapterId, bool present);
  // Writes or deletes (text null) a value of a device node's Enum key.
  void SetNodeText(const Text& instanceId, const Text& name, const WCHAR* text);
  void SetNodeDword(const Text& instanceId, const Text& name, std::optional<DWORD> value);

  // Runs action at the start of the nth call of the operation from now on (1:
  // the next call), before that call does anything.
  void RunAtCall(QEL_CM_OPERATION operation, int n, std::function<void()> action);

  // Every value of the adapter's driver key (name, type and data), to show that
  // a failed operation changed nothing.
  std::vector<std::string> DriverKeySnapshot(const std::string& adapterId) const;

 private:
  struct Countdown {
    QEL_CM_OPERATION operation;
    int remaining;
    std::function<void()> action;
  };
  static void CountDown(QEL_CM_OPERATION operation, void* context);
  std::vector<std::unique_ptr<Countdown>> m_countdowns;
};
