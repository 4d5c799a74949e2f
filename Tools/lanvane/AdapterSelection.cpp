/*
 * Finds which adapters of a list a command-line reference means and returns their indices.
 * RulesFor turns the reference into one test per form, and Resolve runs these over the list,
 * trying the glob only when the other forms find nothing. The public functions build on this:
 * ResolveAdapters merges the matches of several references, ResolveAdapter insists on one, and
 * AdaptersNamedByIdentity runs only the identity tests. Failures carry the candidates both as JSON
 * data and as text lines.
 */
#include "AdapterSelection.h"

#include <algorithm>
#include <functional>
#include <set>

#include "QelCommonResIds.h"
#include "Console.h"
#include "DeviceFacts.h"
#include "NameMatching.h"
#include "PciAddress.h"
#include "ToolText.h"

namespace {

// Limits only the text lines of a failure; the JSON data lists all candidates.
constexpr size_t kMostCandidatesShown = 20;

// The bus type is left out, since a location parsed from a reference need not carry one.
bool SameLocation(const PciLocation& a, const PciLocation& b) {
  return a.segment == b.segment && a.bus == b.bus && a.device == b.device && a.function == b.function;
}

// The candidates are indices into adapters. With 25 of them, the JSON array gets 25 entries, while
// the text gets 20 lines and a closing one that counts the other 5.
ToolError NameFailure(std::string code, std::string message, const std::vector<AdapterFacts>& adapters,
                      const std::vector<size_t>& candidates) {
  ToolError error = Fail(kExitUsage, std::move(code), std::move(message));
  Json& list = error.data.Set("candidates", Json::Array());
  Table lines({});
  for (size_t i = 0; i < candidates.size(); ++i) {
    const AdapterFacts& adapter = adapters[candidates[i]];
    list.Push(AdapterReference(adapter));
    if (i < kMostCandidatesShown) {
      lines.Add({adapter.id.empty() ? "-" : adapter.id, adapter.name.value_or("-"),
                 adapter.pci ? adapter.pci->Text() : std::string("-")});
    }
  }
  constexpr bool kPlain = false;  // the candidates go into a message: no colour
  for (const std::string& line : lines.Lines(kPlain)) error.details.push_back("  " + line);
  if (candidates.size() > kMostCandidatesShown) {
    error.details.push_back("  " +
                            Text(IDS_TOOL_MORE_CANDIDATES, {std::to_string(candidates.size() - kMostCandidatesShown)}));
  }
  return error;
}

// The device instance ids of the adapters, read from the device tree only
// when a reference may be one.
class InstanceIds {
 public:
  std::string Of(const AdapterFacts& adapter) {
    // The first call scans the devices and later ones reuse the index. The device list must not
    // change afterwards, because the index refers to it.
    if (!m_index) {
      m_devices = ScanPresentDevices();
      m_index.emplace(m_devices);
    }
    const DeviceFacts* device = m_index->ByAdapterId(adapter.id);
    return device ? device->instanceId : std::string();
  }

 private:
  std::vector<DeviceFacts> m_devices;
  std::optional<DeviceIndex> m_index;  // into m_devices
};

// What a rule reads a reference as.
enum class Form { kIdentifier, kLocation, kInstanceId, kName, kGlob, kPrefix };

// One form together with its test; the test holds what it needs of the reference, already folded
// or parsed.
struct Rule {
  Form form;
  std::function<bool(const AdapterFacts&)> fits;
};

// Forms that name an adapter by what it is, not by the name people gave it.
bool NamesByIdentity(Form form) {
  return form == Form::kIdentifier || form == Form::kLocation || form == Form::kPrefix;
}

std::vector<Rule> RulesFor(const std::string& reference, InstanceIds& instanceIds) {
  const std::string folded = FoldAscii(reference);
  // Lets the user leave out the opening brace: 4d36 is compared as {4d36. An empty reference stays
  // empty and so is a prefix of every identifier.
  const std::string bracedPrefix = folded.empty() || folded[0] == '{' ? folded : "{" + folded;
  // A text such as "10:12.1" reads both in decimal and in hexadecimal: either may be meant.
  std::vector<PciLocation> locations;
  // Each parser that accepts the text adds its reading. For "10:12.1" these are bus 10, device 12
  // in decimal and bus 16, device 18 in hexadecimal, and an adapter at either place fits.
  for (const auto& parse : {ParseDecimalLocation, ParseHexAddress, ParseLocationText}) {
    if (const std::optional<PciLocation> location = parse(reference)) locations.push_back(*location);
  }
  const std::string name = FoldName(reference);
  // Only a text with a backslash is compared with instance ids. The rule tests this flag first, so
  // other references do not cause a device scan.
  const bool instanceId = reference.find('\\') != std::string::npos;
  const bool glob = IsGlob(reference);
  // The rules must stand in the order of Form, because Resolve uses Form::kGlob as an index into
  // them. The instance id rule keeps a reference to instanceIds, which must therefore outlive the
  // returned rules.
  return {
      {Form::kIdentifier, [folded](const AdapterFacts& a) { return !a.id.empty() && FoldAscii(a.id) == folded; }},
      {Form::kLocation,
       [locations](const AdapterFacts& a) {
         return a.pci && std::any_of(locations.begin(), locations.end(),
                                     [&](const PciLocation& l) { return SameLocation(*a.pci, l); });
       }},
      {Form::kInstanceId,
       [&, instanceId, folded](const AdapterFacts& a) { return instanceId && FoldAscii(instanceIds.Of(a)) == folded; }},
      {Form::kName, [name](const AdapterFacts& a) { return a.name && FoldName(*a.name) == name; }},
      {Form::kGlob,
       [glob, reference](const AdapterFacts& a) {
         return glob && ((a.name && MatchesGlob(reference, *a.name)) ||
                         (a.description && MatchesGlob(reference, *a.description)));
       }},
      {Form::kPrefix,
       [bracedPrefix](const AdapterFacts& a) { return !a.id.empty() && FoldAscii(a.id).rfind(bracedPrefix, 0) == 0; }},
  };
}

// Every form but the glob names one adapter: when the reference reads as one
// adapter in one form and as another in another (an identifier that is also
// another's display name), it is ambiguous. A glob is tried when none fits.
Failure Resolve(const std::vector<AdapterFacts>& adapters, const std::string& reference, InstanceIds& instanceIds,
                std::vector<size_t>& matches) {
  const std::vector<Rule> rules = RulesFor(reference, instanceIds);
  // A set, so that an adapter fitting several forms counts once: a full identifier is also a
  // prefix of itself and must not look ambiguous.
  std::set<size_t> named;
  for (const Rule& rule : rules) {
    if (rule.form == Form::kGlob) continue;
    for (size_t i = 0; i < adapters.size(); ++i) {
      if (rule.fits(adapters[i])) named.insert(i);
    }
  }
  matches.assign(named.begin(), named.end());
  if (matches.size() > 1) {
    return NameFailure("adapter-ambiguous", Text(IDS_TOOL_ADAPTER_AMBIGUOUS, {reference}), adapters, matches);
  }
  const Rule& glob = rules[static_cast<size_t>(Form::kGlob)];
  // The loop runs only when no other form matched, so a display name that itself contains a star
  // is found by its exact name first.
  for (size_t i = 0; named.empty() && i < adapters.size(); ++i) {
    if (glob.fits(adapters[i])) matches.push_back(i);
  }
  if (!matches.empty()) return std::nullopt;
  // When nothing fits, the whole list is offered as candidates.
  std::vector<size_t> all(adapters.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  ToolError error = NameFailure("adapter-not-found", Text(IDS_WARN_ADAPTER_NOT_FOUND, {reference}), adapters, all);
  // Goes in front of the candidate lines as their heading, or says that there are no adapters at
  // all.
  error.details.insert(error.details.begin(), Text(adapters.empty() ? IDS_TOOL_NO_ADAPTERS : IDS_TOOL_ADAPTERS_HERE));
  return error;
}

}  // namespace

Failure ResolveAdapters(const std::vector<AdapterFacts>& adapters, const std::vector<std::string>& references,
                        std::vector<size_t>& indices) {
  InstanceIds instanceIds;
  // The set removes adapters named twice and sorts the indices into list order, whatever the order
  // of the references. One InstanceIds serves them all, so the devices are scanned at most once.
  // The first failure returns before indices is touched.
  std::set<size_t> chosen;
  for (const std::string& reference : references) {
    std::vector<size_t> matches;
    if (Failure failure = Resolve(adapters, reference, instanceIds, matches)) return failure;
    chosen.insert(matches.begin(), matches.end());
  }
  indices.assign(chosen.begin(), chosen.end());
  return std::nullopt;
}

Failure ResolveAdapter(const std::vector<AdapterFacts>& adapters, const std::string& reference, size_t& index) {
  InstanceIds instanceIds;
  std::vector<size_t> matches;
  if (Failure failure = Resolve(adapters, reference, instanceIds, matches)) return failure;
  // Resolve has already refused several matches by the other forms, so more than one here comes
  // from a glob.
  if (matches.size() > 1) {
    return NameFailure("adapter-ambiguous", Text(IDS_TOOL_ADAPTER_AMBIGUOUS, {reference}), adapters, matches);
  }
  // Resolve succeeds only with at least one match, so the first element exists.
  index = matches[0];
  return std::nullopt;
}

std::vector<size_t> AdaptersNamedByIdentity(const std::vector<AdapterFacts>& adapters, const std::string& text) {
  InstanceIds instanceIds;
  std::vector<size_t> named;
  const std::vector<Rule> rules = RulesFor(text, instanceIds);
  for (size_t i = 0; i < adapters.size(); ++i) {
    // The form is tested before the rule runs, so the instance id rule is skipped and no device
    // scan takes place. An adapter that fits several identity forms is still added once.
    if (std::any_of(rules.begin(), rules.end(),
                    [&](const Rule& rule) { return NamesByIdentity(rule.form) && rule.fits(adapters[i]); })) {
      named.push_back(i);
    }
  }
  return named;
}
