/*
 * Makes chosen Configuration Manager operations fail, or run a callback first, on request.
 * Requests come from the exported QelDevTree functions or from the QEL_CM_FAULTS environment
 * variable, and all land in one process-wide table with one fault and one callback per operation.
 * EnterOperation loads the environment, then consumes what is pending for its operation. A mutex
 * guards the table, but callbacks run without it.
 */
#include "DeviceTreeFaults.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace DeviceTree {

namespace {

// A name's position is the numeric value of its operation, which both parsing and
// QelDevTreeOperationName rely on, so the order must follow the enumeration.
constexpr std::array<const char*, QelCmOperationCount> kOperationNames = {"CM_Locate_DevNodeW",
                                                                          "CM_Get_Device_ID_List_SizeW",
                                                                          "CM_Get_Device_ID_ListW",
                                                                          "CM_Get_Device_ID_Size",
                                                                          "CM_Get_Device_IDW",
                                                                          "CM_Get_DevNode_Status",
                                                                          "CM_Get_DevNode_Registry_PropertyW",
                                                                          "CM_Set_DevNode_Registry_PropertyW",
                                                                          "CM_Enable_DevNode",
                                                                          "CM_Disable_DevNode",
                                                                          "CM_Uninstall_DevNode",
                                                                          "CM_Query_And_Remove_SubTreeW",
                                                                          "CM_Setup_DevNode",
                                                                          "CM_Get_Parent",
                                                                          "CM_Get_Child",
                                                                          "CM_Get_Sibling"};

struct Fault {
  // Has no effect while remaining is 0.
  CONFIGRET result = CR_SUCCESS;
  ULONG remaining = 0;
};

struct Callback {
  QEL_CM_CALLBACK function = nullptr;
  void* context = nullptr;
};

class FaultTable {
 public:
  void Fail(QEL_CM_OPERATION operation, CONFIGRET result, ULONG count) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces the operation's earlier fault instead of adding to its count; a count of 0 disarms
    // it.
    m_Faults[operation] = Fault{result, count};
  }

  void RunBefore(QEL_CM_OPERATION operation, QEL_CM_CALLBACK function, void* context) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Callbacks[operation] = Callback{function, context};
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Faults = {};
    m_Callbacks = {};
  }

  // The fault is read after the callback returns, so a callback can set or clear the fault of the
  // very call that triggered it. With a count of 2, two calls get the result and the third gets
  // CR_SUCCESS.
  CONFIGRET Enter(QEL_CM_OPERATION operation) {
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // Taking the callback out makes each registration run once, so a callback that calls the
      // same operation does not start itself again.
      std::swap(callback, m_Callbacks[operation]);
    }
    // Outside the lock: the callback may call the Configuration Manager itself.
    if (callback.function) callback.function(operation, callback.context);
    std::lock_guard<std::mutex> lock(m_Mutex);
    Fault& fault = m_Faults[operation];
    if (fault.remaining == 0) return CR_SUCCESS;
    --fault.remaining;
    return fault.result;
  }

  // Reads QEL_CM_FAULTS once; an entry that does not parse is reported and skipped.
  void LoadEnvironment() {
    // Runs at the first operation, so an entry replaces a fault set earlier for the same
    // operation. Fail locks m_Mutex for each entry, so the mutex must not be held here.
    std::call_once(m_EnvironmentOnce, [this] {
      const char* text = std::getenv("QEL_CM_FAULTS");
      if (!text) return;
      std::string entries(text);
      size_t start = 0;
      // In "a=1;b=2", of length 7, entries start at 0 and 4, then start becomes 8 and the loop
      // ends. A trailing semicolon yields an empty entry, which is passed over silently.
      while (start <= entries.size()) {
        size_t end = entries.find(';', start);
        if (end == std::string::npos) end = entries.size();
        std::string entry = entries.substr(start, end - start);
        if (!entry.empty() && !ParseEntry(entry)) {
          std::fprintf(stderr, "QEL_CM_FAULTS: ignored \"%s\" (expected operation=result[:count])\n", entry.c_str());
        }
        start = end + 1;
      }
    });
  }

 private:
  // Base 0 accepts decimal, 0x and leading-zero octal numbers: "CM_Get_Child=0x10:2" makes two
  // calls answer 16. Without a count, one call fails.
  bool ParseEntry(const std::string& entry) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) return false;
    std::string name = entry.substr(0, equals);
    int operation = -1;
    for (size_t i = 0; i < kOperationNames.size(); ++i) {
      if (name == kOperationNames[i]) operation = static_cast<int>(i);
    }
    if (operation < 0) return false;
    const char* cursor = entry.c_str() + equals + 1;
    char* end = nullptr;
    unsigned long result = std::strtoul(cursor, &end, 0);
    // strtoul leaves end at the start when it finds no number, which tells a missing value from a
    // real 0.
    if (end == cursor) return false;
    unsigned long count = 1;
    if (*end == ':') {
      cursor = end + 1;
      count = std::strtoul(cursor, &end, 0);
      if (end == cursor) return false;
    }
    // Checked before Fail, so an entry with trailing characters changes nothing in the table.
    if (*end != '\0') return false;
    Fail(static_cast<QEL_CM_OPERATION>(operation), static_cast<CONFIGRET>(result), static_cast<ULONG>(count));
    return true;
  }

  std::mutex m_Mutex;
  std::once_flag m_EnvironmentOnce;
  std::array<Fault, QelCmOperationCount> m_Faults{};
  std::array<Callback, QelCmOperationCount> m_Callbacks{};
};

FaultTable& Faults() {
  // Built on first use, so the table is ready even for callers running during static
  // initialization.
  static FaultTable table;
  return table;
}

// Guards array indexing for the exported functions: the setters ignore an operation out of range,
// and the name lookup answers null.
bool IsOperation(QEL_CM_OPERATION operation) { return operation >= 0 && operation < QelCmOperationCount; }

}  // namespace

CONFIGRET EnterOperation(QEL_CM_OPERATION operation) {
  // Must precede Enter so that faults from the environment already apply to the first call.
  Faults().LoadEnvironment();
  return Faults().Enter(operation);
}

}  // namespace DeviceTree

void QelDevTreeFailNext(QEL_CM_OPERATION operation, CONFIGRET result, ULONG count) {
  if (DeviceTree::IsOperation(operation)) DeviceTree::Faults().Fail(operation, result, count);
}

void QelDevTreeRunBefore(QEL_CM_OPERATION operation, QEL_CM_CALLBACK callback, void* context) {
  if (DeviceTree::IsOperation(operation)) DeviceTree::Faults().RunBefore(operation, callback, context);
}

void QelDevTreeClearFaults() { DeviceTree::Faults().Clear(); }

LPCSTR QelDevTreeOperationName(QEL_CM_OPERATION operation) {
  return DeviceTree::IsOperation(operation) ? DeviceTree::kOperationNames[operation] : nullptr;
}
