// The opening that every agent operation on one adapter shares.
#pragma once

#include <windows.h>

#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelDeviceLookup.h"
#include "QelString.h"

// Opens the operation's scope trace (watching *watched, when given), then
// locates the adapter's node; when that fails, writes the operation's own
// locate failure line with the status. Lives as long as the operation, so the
// trace's exit line comes when the operation returns.
class CAdapterOperation {
 public:
  CAdapterOperation(CDevNodeCache& cache, const AgentOperation& operation, const CQelString& adapterId,
                    bool* watched = nullptr)
      : m_trace(operation.name, watched) {
    const CONFIGRET status = Locate_DevNode(cache, adapterId, m_node);
    m_bLocated = status == CR_SUCCESS;
    if (!m_bLocated) QEL_AGENT_ERROR(operation.locateFailed, status);
  }
  CAdapterOperation(const CAdapterOperation&) = delete;
  CAdapterOperation& operator=(const CAdapterOperation&) = delete;

  // False when the node was not found: the operation can do nothing more.
  bool Located() const { return m_bLocated; }
  DEVINST Node() const { return m_node; }

 private:
  CQelTraceScope m_trace;
  DEVINST m_node = 0;
  bool m_bLocated = false;
};
