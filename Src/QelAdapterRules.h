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

struct Judgement {
  Verdict verdict = Verdict::kAdapter;
  CQelString detail;  // the value that decided, when one did
  // The lower range was not "ethernet", so it was tried as an SR-IOV virtual function.
  bool checkedSrIov = false;
};

// Every comparison ignores the case of the ASCII letters.
inline bool IsTeamOrVlanHardwareId(CQelString hardwareId) { return hardwareId.CompareI(TEXT("obelminiport")); }
inline bool IsNetworkClass(CQelString classGuid) { return classGuid.CompareI(kQelNetworkClassGuid); }

inline Verdict JudgeService(CQelString service) {
  if (service.CompareI(TEXT("msloop"))) return Verdict::kLoopback;
  if (service.CompareI(TEXT("WyrMpDrv"))) return Verdict::kCableNetworking;
  return Verdict::kAdapter;
}

inline bool IsEthernetLowerRange(CQelString lowerRange) { return lowerRange.CompareI(TEXT("ethernet")); }
inline bool IsSrIovLowerRange(CQelString lowerRange) { return lowerRange.CompareI(TEXT("iovvf")); }

// An empty upper range is supported.
inline Verdict JudgeUpperRange(CQelString upperRange) {
  if (upperRange.CompareI(TEXT("ndis1394"))) return Verdict::kIeee1394;
  if (upperRange.CompareI(TEXT("wifipro"))) return Verdict::kWifi;
  return Verdict::kAdapter;
}

// Runs the tests in order; the first that says no decides. Device answers
// each question only when its test is reached, so a device is read no
// further than its judgement needs:
//   bool Exists();
//   bool HardwareId(CQelString&), ClassGuid(CQelString&), Service(CQelString&);  // false: unreadable
//   void Bindings(CQelString& lowerRange, CQelString& upperRange);  // unreadable ones empty
// Both bindings are read before either is judged.
template <class Device>
Judgement Judge(Device& device) {
  Judgement judgement;
  auto reject = [&judgement](Verdict verdict, const CQelString& detail) {
    judgement.verdict = verdict;
    judgement.detail = detail;
    return judgement;
  };
  if (!device.Exists()) return reject(Verdict::kAbsent, CQelString());
  CQelString hardwareId;
  if (!device.HardwareId(hardwareId) || IsTeamOrVlanHardwareId(hardwareId)) {
    return reject(Verdict::kTeamOrVlan, hardwareId);
  }
  CQelString classGuid;
  if (!device.ClassGuid(classGuid) || !IsNetworkClass(classGuid)) return reject(Verdict::kNotNetworkClass, classGuid);
  CQelString service;
  if (!device.Service(service)) return reject(Verdict::kNoService, CQelString());
  if (Verdict verdict = JudgeService(service); verdict != Verdict::kAdapter) return reject(verdict, service);
  CQelString lowerRange;
  CQelString upperRange;
  device.Bindings(lowerRange, upperRange);
  if (!IsEthernetLowerRange(lowerRange)) {
    judgement.checkedSrIov = true;
    if (!IsSrIovLowerRange(lowerRange)) return reject(Verdict::kNotEthernet, lowerRange);
  }
  if (Verdict verdict = JudgeUpperRange(upperRange); verdict != Verdict::kAdapter) return reject(verdict, upperRange);
  return judgement;
}

}  // namespace AdapterRules
