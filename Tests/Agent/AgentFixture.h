// The adapter agent under test: Lanvane.DLL loaded as a real module over a
// fresh registry store, a machine built in it node by node, and the agent's
// trace log read back from the suite's install directory.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>
#include <qel_devtree_setup.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QelAdapterAgentIntf.h"
#include "QelString.h"
#include "QelTempDir.h"
#include "QelTempRegistry.h"

using Text = std::basic_string<WCHAR>;

// One registry value as stored: name, type and raw bytes.
struct RegValue {
  Text name;
  DWORD type;
  std::vector<BYTE> data;
};
RegValue Sz(const Text& name, const Text& text);
RegValue MultiSz(const Text& name, const std::vector<Text>& strings);
RegValue Dword(const Text& name, DWORD value);
RegValue Binary(const Text& name, const std::vector<BYTE>& bytes);
// Replaces the value of the same name, or adds it.
void Put(std::vector<RegValue>& values, RegValue value);
void Drop(std::vector<RegValue>& values, const Text& name);

// A device node and its driver key, as a sample machine holds them.
struct AdapterSpec {
  Text instanceId;                        // under HKLM\SYSTEM\CurrentControlSet\Enum
  Text parentId;                          // empty: a child of the root
  Text netCfgInstanceId;                  // the adapter identifier callers use
  std::vector<RegValue> nodeValues;       // the node's Enum key
  std::vector<RegValue> driverValues;     // its driver key
  std::vector<RegValue> interfaceValues;  // the driver key's Ndi\Interfaces
  bool hasDriverKey = true;
};

// A valid physical Ethernet adapter, the index-th of the machine.
AdapterSpec EthernetAdapter(int index);
// The driver key's name under Control\Class, as the node's "Driver" names it.
Text DriverKeyName(int index);
Text DriverKeyPath(const Text& driverKeyName);

// Adds the node and (unless it has none) its driver key; the node's handle.
DEVINST AddAdapter(const AdapterSpec& adapter);
// Adds a plain node (a bridge, a bus, a disk...) with the given values.
DEVINST AddNode(const Text& instanceId, const Text& parentId, const std::vector<RegValue>& values);

// UTF-8 of a text, for messages and comparisons.
std::string Narrow(const Text& text);
CQelString Id(const Text& text);
// The text with A-Z lowered, as an identifier spelt in another case.
Text Lower(Text text);
// A fault-injection callback that notes in *reached that the call was made.
void NoteCall(QEL_CM_OPERATION operation, void* reached);

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The suite's settings key, with the install directory that takes the log.
  void PrepareSuite();
  // The suite's "TRACE" level, which the next load of the module reads.
  void SetTraceLevel(DWORD level);
  // Loads the module and takes its agent.
  void Load();

  // Every message of the trace log, in order.
  std::vector<std::string> Messages() const;
  // The messages written since the last call (or since the load).
  std::vector<std::string> NewMessages();
  // Whether some message of lines holds the text.
  static bool Holds(const std::vector<std::string>& lines, const std::string& text);
  static int Count(const std::vector<std::string>& lines, const std::string& text);

  // Unloads the module, so that its static objects are destroyed.
  void Unload();

  std::filesystem::path LogPath() const { return m_installDir / "Lanvane.txt"; }

  QelTempDir m_dir;
  QelTempRegistry m_registry;
  std::filesystem::path m_installDir;
  HMODULE m_module = nullptr;
  CQelAdapterAgentIntf* m_agent = nullptr;
  size_t m_messagesSeen = 0;
};

// The agent over a machine that holds one physical Ethernet adapter.
class OneAdapterTest : public AgentTest {
 protected:
  void SetUp() override;
  CQelString AdapterId() const { return Id(m_adapter.netCfgInstanceId); }
  std::string IdText() const { return Narrow(m_adapter.netCfgInstanceId); }

  AdapterSpec m_adapter;
};
