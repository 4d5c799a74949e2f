// The agent's judgement of one device node: the node's facts read through the
// Configuration Manager and its driver key, judged by the shared rules, and
// the verdict written to the log as the agent has always written it.
#include "QelAdapterValidation.h"

#include "QelAgentMessages.h"
#include "QelDebug.h"
#include "QelDeviceLookup.h"
#include "QelString.h"

namespace {

using AdapterRules::Verdict;

// A node as the rules ask about it.
class CDevNodeFacts {
 public:
  explicit CDevNodeFacts(DEVINST node) : m_node(node) {}

  // Only these two answers of the status query mean that the node is gone;
  // any other, failures included, lets the judgement go on.
  bool Exists() {
    ULONG status = 0;
    ULONG problem = 0;
    const CONFIGRET presence = CM_Get_DevNode_Status(&status, &problem, m_node, 0);
    return presence != CR_NO_SUCH_DEVNODE && presence != CR_NO_SUCH_VALUE;
  }
  bool HardwareId(CQelString& text) { return GetDevNodeProperty(m_node, CM_DRP_HARDWAREID, text); }
  bool ClassGuid(CQelString& text) { return GetDevNodeProperty(m_node, CM_DRP_CLASSGUID, text); }
  bool Service(CQelString& text) { return GetDevNodeProperty(m_node, CM_DRP_SERVICE, text); }
  void Bindings(CQelString& lowerRange, CQelString& upperRange) {
    GetFieldFromRegistry(m_node, TEXT("Ndi\\Interfaces\\LowerRange"), lowerRange);
    GetFieldFromRegistry(m_node, TEXT("Ndi\\Interfaces\\UpperRange"), upperRange);
  }

 private:
  DEVINST m_node;
};

// The rules decide before anything is written, and nothing else writes
// between a rule and its line, so the lines come in the order of the rules.
void ReportJudgement(const AdapterRules::Judgement& judgement) {
  switch (judgement.verdict) {
    case Verdict::kAbsent:
      QEL_AGENT_ERROR(AgentLog::kDeviceAbsent);
      return;
    case Verdict::kTeamOrVlan:
      QEL_AGENT_ERROR(AgentLog::kTeamOrVlan);
      return;
    case Verdict::kLoopback:
      g_QelDebug.Print(AgentLog::kLoopback);
      return;
    case Verdict::kCableNetworking:
      g_QelDebug.Print(AgentLog::kCableNetworking);
      return;
    default:
      break;
  }
  if (judgement.checkedSrIov) g_QelDebug.Print(AgentLog::kCheckingSrIov);
  if (judgement.verdict == Verdict::kIeee1394 || judgement.verdict == Verdict::kWifi) {
    g_QelDebug.Print(AgentLog::kUnsupportedUpperRange, judgement.detail.c_str());
  }
}

}  // namespace

bool CEthernetAdapterTest::IsValidEthernetAdapter(DEVINST node) {
  bool result = false;
  CQelTraceScope trace(AgentOp::kIsValidEthernetAdapter.name, &result);
  CDevNodeFacts facts(node);
  AdapterRules::IgnoreTests ignore;
  AdapterRules::JudgeInto(m_judgement, m_readings, facts, ignore);
  ReportJudgement(m_judgement);
  result = m_judgement.verdict == Verdict::kAdapter;
  return result;
}

bool IsValidEthernetAdapter(DEVINST node) {
  CEthernetAdapterTest test;
  return test.IsValidEthernetAdapter(node);
}
