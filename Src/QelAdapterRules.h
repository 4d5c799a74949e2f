// Which devices of the machine are the physical Ethernet adapters that the
// suite manages: the tests in their order and the texts they compare with.
//
// Header-only on purpose: the agent judges the nodes it enumerates by these
// rules, and the lanvane tool, which lives outside Lanvane.DLL, explains by the
// same rules why a device is not listed. Compiling them into both keeps one
// set of rules without adding anything to the DLL's exports.
#pragma once

#include <windows.h>

#include "QelRegistryPaths.h"
#include "QelString.h"

namespace AdapterRules {

// The outcome of the tests: kAdapter, or the first test that said no.
enum class Verdict {
  kAdapter,
  kAbsent,           // the node is gone
  kTeamOrVlan,       // the suite's own virtual adapter, or no hardware identifier at all
  kNotNetworkClass,  // another setup class, or none
  kNoService,        // no service name
  kLoopback,         // the loopback adapter's service
  kCableNetworking,  // the cable-networking miniport's service
  kNotEthernet,      // a lower range other than Ethernet or an SR-IOV virtual function
  kIeee1394,         // bound above to IEEE 1394
  kWifi,             // bound above to Wi-Fi
};

// The tests, in the order they are made.
enum class Rule { kPresent, kHardwareId, kNetworkClass, kService, kLowerRange, kUpperRange };

struct Judgement {
  Verdict verdict = Verdict::kAdapter;
  CQelString detail;  // the value that decided, when one did
  // The lower range was not "ethernet", so it was tried as an SR-IOV virtual function.
  bool checkedSrIov = false;
};

// Every comparison ignores the case of the ASCII letters.
inline bool IsTeamOrVlanHardwareId(const CQelString& hardwareId) {
  return hardwareId.EqualsIgnoringCase(TEXT("obelminiport"));
}
inline bool IsNetworkClass(const CQelString& classGuid) { return classGuid.EqualsIgnoringCase(kQelNetworkClassGuid); }

inline Verdict JudgeService(const CQelString& service) {
  if (service.EqualsIgnoringCase(TEXT("msloop"))) return Verdict::kLoopback;
  if (service.EqualsIgnoringCase(TEXT("WyrMpDrv"))) return Verdict::kCableNetworking;
  return Verdict::kAdapter;
}

inline bool IsEthernetLowerRange(const CQelString& lowerRange) {
  return lowerRange.EqualsIgnoringCase(TEXT("ethernet"));
}
inline bool IsSrIovLowerRange(const CQelString& lowerRange) { return lowerRange.EqualsIgnoringCase(TEXT("iovvf")); }

// An empty upper range is supported.
inline Verdict JudgeUpperRange(const CQelString& upperRange) {
  if (upperRange.EqualsIgnoringCase(TEXT("ndis1394"))) return Verdict::kIeee1394;
  if (upperRange.EqualsIgnoringCase(TEXT("wifipro"))) return Verdict::kWifi;
  return Verdict::kAdapter;
}

// Told nothing of the tests as they are made.
struct IgnoreTests {
  void operator()(Rule, bool, bool, const CQelString&) const {}
};

// What the tests read of a device. Kept from one judgement to the next, it
// lets the judging of many devices reuse the same buffers.
struct Readings {
  CQelString hardwareId;
  CQelString classGuid;
  CQelString service;
  CQelString lowerRange;
  CQelString upperRange;
};

// The judgement once a test said no: the value that decided becomes its detail,
// taken over rather than copied, as it is not looked at again.
inline void Reject(Judgement& judgement, Verdict verdict, CQelString* decided = nullptr) {
  judgement.verdict = verdict;
  if (decided != nullptr) judgement.detail.swap(*decided);
}

// Runs the tests in order; the first that says no decides. Device answers
// each question only when its test is reached, so a device is read no
// further than its judgement needs:
//   bool Exists();
//   bool HardwareId(CQelString&), ClassGuid(CQelString&), Service(CQelString&);  // false: unreadable
//   void Bindings(CQelString& lowerRange, CQelString& upperRange);  // unreadable ones empty
// each setting its value whole (empty when unreadable), as a CQelString copy
// holds it: up to its first NUL. Both
// bindings are read before either is judged. Each test made is told to
// observe(rule, passed, valueRead, value), in order. judgement is made anew;
// read holds what was read, except the value that went into the detail.
template <class Device, class Observer>
void JudgeInto(Judgement& judgement, Readings& read, Device& device, Observer& observe) {
  judgement.verdict = Verdict::kAdapter;
  judgement.detail.ClearString();
  judgement.checkedSrIov = false;
  const bool exists = device.Exists();
  observe(Rule::kPresent, exists, false, CQelString());
  if (!exists) return Reject(judgement, Verdict::kAbsent);
  const bool hardwareIdRead = device.HardwareId(read.hardwareId);
  const bool notTeam = hardwareIdRead && !IsTeamOrVlanHardwareId(read.hardwareId);
  observe(Rule::kHardwareId, notTeam, hardwareIdRead, read.hardwareId);
  if (!notTeam) return Reject(judgement, Verdict::kTeamOrVlan, &read.hardwareId);
  const bool classRead = device.ClassGuid(read.classGuid);
  const bool network = classRead && IsNetworkClass(read.classGuid);
  observe(Rule::kNetworkClass, network, classRead, read.classGuid);
  if (!network) return Reject(judgement, Verdict::kNotNetworkClass, &read.classGuid);
  const bool serviceRead = device.Service(read.service);
  const Verdict serviceVerdict = serviceRead ? JudgeService(read.service) : Verdict::kNoService;
  observe(Rule::kService, serviceVerdict == Verdict::kAdapter, serviceRead, read.service);
  if (!serviceRead) return Reject(judgement, Verdict::kNoService);
  if (serviceVerdict != Verdict::kAdapter) return Reject(judgement, serviceVerdict, &read.service);
  device.Bindings(read.lowerRange, read.upperRange);
  const bool ethernet = IsEthernetLowerRange(read.lowerRange);
  judgement.checkedSrIov = !ethernet;
  const bool lowerAccepted = ethernet || IsSrIovLowerRange(read.lowerRange);
  observe(Rule::kLowerRange, lowerAccepted, true, read.lowerRange);
  if (!lowerAccepted) return Reject(judgement, Verdict::kNotEthernet, &read.lowerRange);
  const Verdict upperVerdict = JudgeUpperRange(read.upperRange);
  observe(Rule::kUpperRange, upperVerdict == Verdict::kAdapter, true, read.upperRange);
  if (upperVerdict != Verdict::kAdapter) return Reject(judgement, upperVerdict, &read.upperRange);
}

// The judgement of one device by JudgeInto.
template <class Device, class Observer = IgnoreTests>
Judgement Judge(Device& device, Observer&& observe = {}) {
  Judgement judgement;
  Readings read;
  JudgeInto(judgement, read, device, observe);
  return judgement;
}

}  // namespace AdapterRules
