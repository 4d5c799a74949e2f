// tree: the device tree from its root down to the network devices, each
// network device marked as listed or left out, and the network devices that
// are known but not present.
#include <map>
#include <set>

#include "QelCommonResIds.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "NetworkDevice.h"
#include "PortNumbering.h"
#include "ToolText.h"

namespace {

// The devices of the tree with their children, and what is known of the network devices.
class DeviceTreeView {
 public:
  // The maps hold pointers into devices, and m_adapters is a reference, so both vectors must
  // outlive the view and must not be resized or reordered while it is in use.
  DeviceTreeView(const std::vector<DeviceFacts>& devices, const std::vector<AdapterFacts>& adapters)
      : m_adapters(adapters) {
    // Indexing comes as a pass of its own, so a parent listed after its child is still found
    // below. If two entries fold to the same id, emplace keeps the first.
    for (const DeviceFacts& device : devices) m_byId.emplace(FoldAscii(device.instanceId), &device);
    for (const DeviceFacts& device : devices) {
      if (!device.present) {
        // Absent devices stay in a flat list: the scan reads no parent for them, so they have no
        // place in the tree.
        m_absent.push_back(&device);
        continue;
      }
      const DeviceFacts* parent = device.parentId ? Find(*device.parentId) : nullptr;
      if (parent) {
        m_children[parent].push_back(&device);
      } else {
        // A device also becomes a top when its parent id names nothing in the list, so its branch
        // is shown rather than lost.
        m_tops.push_back(&device);
      }
    }
    for (const NetworkDevice& network : ClassifyNetworkDevices(devices, adapters)) {
      // The key is the device's address, so Network finds an entry only for pointers into the same
      // devices vector.
      m_network.emplace(network.device, network);
    }
  }

  // Keeps the branches that lead to these devices (all network devices when none).
  void Keep(const std::vector<const DeviceFacts*>& targets) {
    std::vector<const DeviceFacts*> wanted = targets;
    if (wanted.empty()) {
      for (const auto& [device, network] : m_network) wanted.push_back(device);
    }
    for (const DeviceFacts* device : wanted) {
      // Climbs from the device to its top, marking each node. The climb stops at the first node
      // already marked, because the climb that marked it went on to its ancestors. With two ports
      // under one bridge, the second port marks itself and stops at the bridge. The same test ends
      // the loop should parent ids ever form a cycle.
      for (const DeviceFacts* node = device; node && m_kept.insert(node).second;) {
        node = node->parentId ? Find(*node->parentId) : nullptr;
      }
    }
  }

  std::vector<const DeviceFacts*> Tops() const { return Kept(m_tops); }
  std::vector<const DeviceFacts*> Children(const DeviceFacts* device) const {
    const auto found = m_children.find(device);
    // A leaf has no entry in m_children, so it gets an empty list.
    return found == m_children.end() ? std::vector<const DeviceFacts*>() : Kept(found->second);
  }
  // The kept network devices that are not present, in scan order.
  std::vector<const DeviceFacts*> Absent() const {
    std::vector<const DeviceFacts*> absent;
    for (const DeviceFacts* device : m_absent) {
      if (m_kept.count(device)) absent.push_back(device);
    }
    return absent;
  }
  // Null for a device that is not a network device. Otherwise the pointer leads into m_network and
  // is valid as long as the view.
  const NetworkDevice* Network(const DeviceFacts* device) const {
    const auto found = m_network.find(device);
    return found == m_network.end() ? nullptr : &found->second;
  }
  // The index is not checked: it must come from a NetworkDevice that was classified against this
  // same adapters vector.
  const AdapterFacts& Adapter(size_t index) const { return m_adapters[index]; }

 private:
  const DeviceFacts* Find(const std::string& id) const {
    const auto found = m_byId.find(FoldAscii(id));
    return found == m_byId.end() ? nullptr : found->second;
  }
  std::vector<const DeviceFacts*> Kept(const std::vector<const DeviceFacts*>& nodes) const {
    std::vector<const DeviceFacts*> kept;
    for (const DeviceFacts* node : nodes) {
      if (m_kept.count(node) && node->present) kept.push_back(node);
    }
    return kept;
  }

  // Held by reference, not copied; see the constructor for the lifetime this asks of the caller.
  const std::vector<AdapterFacts>& m_adapters;
  std::map<std::string, const DeviceFacts*> m_byId;
  std::map<const DeviceFacts*, std::vector<const DeviceFacts*>> m_children;
  std::vector<const DeviceFacts*> m_tops, m_absent;
  std::map<const DeviceFacts*, NetworkDevice> m_network;
  std::set<const DeviceFacts*> m_kept;
};

// Turns the language-independent code into text in the chosen language. StateCode gives "problem"
// only when a problem number was read, so the 0 is a mere fallback. "unknown" takes the last
// return.
std::string StateText(const DeviceFacts& device) {
  const std::string code = device.StateCode();
  if (code == "started") return Text(IDS_TOOL_STATE_STARTED);
  if (code == "disabled") return Text(IDS_TOOL_STATE_DISABLED);
  if (code == "problem") return Text(IDS_TOOL_STATE_PROBLEM, {std::to_string(device.problem.value_or(0))});
  if (code == "not-present") return Text(IDS_TOOL_STATE_NOT_PRESENT);
  return Text(IDS_TOOL_STATE_UNKNOWN);
}

Tint StateTint(const DeviceFacts& device) {
  const std::string code = device.StateCode();
  if (code == "started") return Tint::Green;
  // Red covers both "problem" and "unknown": a present device whose status could not be read
  // stands out like a failing one.
  return code == "disabled" || code == "not-present" ? Tint::Yellow : Tint::Red;
}

// "listed: {id}, port 2, enp130s0d2" or "left out: reason".
Cell NetworkText(const NetworkDevice& network, const DeviceTreeView& view) {
  // An adapter index marks the device as listed. Without one, only the reason for leaving it out
  // can be shown.
  if (!network.adapter) return Cell(Text(IDS_TOOL_TREE_EXCLUDED, {network.reason.Text()}), Tint::Dim);
  const AdapterFacts& adapter = view.Adapter(*network.adapter);
  std::string text = adapter.id.empty() ? "-" : adapter.id;
  if (adapter.name) text += " (" + *adapter.name + ")";
  if (adapter.port) {
    // kUnnumberedPort is a marker and not a port number, so it is shown as words.
    text += ", " + Text(IDS_TOOL_TREE_PORT, {*adapter.port == kUnnumberedPort ? Text(IDS_TOOL_PORT_UNNUMBERED)
                                                                              : std::to_string(*adapter.port)});
  }
  if (adapter.stableName) text += ", " + *adapter.stableName;
  return Cell(Text(IDS_TOOL_TREE_LISTED, {text}), Tint::Bold);
}

// Prints a node and then its children, depth first. lead is what the ancestors have drawn, branch
// is this node's connector, and below replaces the connector on the lines underneath. For a top
// all three are empty. Its first of two children gets "├─ " and "│  ", so that child's own
// children start with lead "│  ", and the bar runs on down to the second child.
void PrintNode(const DeviceFacts& device, const DeviceTreeView& view, const std::string& lead,
               const std::string& branch, const std::string& below) {
  const bool colour = Console::ColourOut();
  // Label gives "-" when the device has neither a friendly name nor a description; the instance id
  // then serves as label, and the comparison below keeps it from being printed twice.
  const std::string label = Printable(device.Label() == "-" ? device.instanceId : device.Label());
  Console::Out(lead + branch + label + "  " + Console::Paint(StateText(device), StateTint(device), colour));
  const std::vector<const DeviceFacts*> children = view.Children(&device);
  // With children to follow, the detail lines carry a bar that joins the node to its first child;
  // a leaf gets blanks of the same width.
  const std::string detail = lead + below + (children.empty() ? "   " : "│  ");
  if (label != Printable(device.instanceId)) Console::Out(detail + Printable(device.instanceId));
  std::string where = device.locationText.value_or("");
  if (device.busNumber) {
    where += (where.empty() ? "" : "; ") + Text(IDS_TOOL_TREE_BUS, {std::to_string(*device.busNumber)});
  }
  if (!where.empty()) Console::Out(detail + Printable(where));
  if (const NetworkDevice* network = view.Network(&device)) {
    const Cell text = NetworkText(*network, view);
    Console::Out(detail + Console::Paint(text.text, text.tint, colour));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const bool last = i + 1 == children.size();
    // The last child passes blanks down instead of a bar, since no sibling follows for the bar to
    // reach.
    PrintNode(*children[i], view, lead + below, last ? "└─ " : "├─ ", last ? "   " : "│  ");
  }
}

// Builds the node and, by recursion, its kept descendants. Values that are not known are written
// as null instead of being left out, so these members can be read without testing for their
// presence.
Json NodeJson(const DeviceFacts& device, const DeviceTreeView& view) {
  Json json = Json::Object();
  json.Set("instanceId", device.instanceId);
  json.Set("description", device.Label() == "-" ? Json() : Json(device.Label()));
  json.Set("location", JsonOrNull(device.locationText));
  json.Set("busNumber", device.busNumber ? Json(static_cast<unsigned>(*device.busNumber)) : Json());
  json.Set("state", device.StateCode());
  json.Set("problem", device.problem ? Json(static_cast<unsigned>(*device.problem)) : Json());
  const NetworkDevice* network = view.Network(&device);
  if (!network) {
    json.Set("network", Json());
  } else {
    Json& item = json.Set("network", Json::Object());
    item.Set("listed", network->adapter.has_value());
    if (network->adapter) {
      const AdapterFacts& adapter = view.Adapter(*network->adapter);
      item.Set("adapter", AdapterReference(adapter));
      item.Set("port", adapter.port ? Json(*adapter.port) : Json());
      item.Set("stableName", JsonOrNull(adapter.stableName));
    } else {
      item.Set("reason", network->reason.code);
      item.Set("detail", network->reason.detail);
    }
  }
  // An absent device gets no "children" member at all, while a present leaf gets an empty array.
  if (device.present) {
    Json& children = json.Set("children", Json::Array());
    for (const DeviceFacts* child : view.Children(&device)) children.Push(NodeJson(*child, view));
  }
  return json;
}

}  // namespace

Failure RunTree(ToolContext& context) {
  if (Failure failure = PrepareMachine(context)) return failure;
  AgentSession session;
  if (Failure failure = session.Load()) return failure;
  std::vector<AdapterFacts> adapters = ReadAdapters(session.Agent());
  // Absent devices must be scanned too, or the "notPresent" part would stay empty.
  const std::vector<DeviceFacts> devices = ScanDevices(DeviceScope::kWithAbsent);
  NameAdapters(adapters, devices);
  std::vector<NetworkDevice> named;
  // The resolved entries point into devices, which is why that vector is const and stays in scope
  // until the command ends.
  if (Failure failure = ResolveDevices(devices, adapters, context.invocation.arguments, named)) return failure;
  std::vector<const DeviceFacts*> targets;
  for (const NetworkDevice& found : named) {
    if (found.device) targets.push_back(found.device);
  }
  // The view is built after NameAdapters has had its turn at adapters. Keep must come before Tops,
  // Children and Absent, which return nothing until nodes are marked.
  DeviceTreeView view(devices, adapters);
  view.Keep(targets);

  // The report is filled whether or not --json was given; the flag only decides whether the
  // command stops before printing text.
  Json& tree = context.report.Set("tree", Json::Array());
  for (const DeviceFacts* top : view.Tops()) tree.Push(NodeJson(*top, view));
  Json& absent = context.report.Set("notPresent", Json::Array());
  for (const DeviceFacts* device : view.Absent()) absent.Push(NodeJson(*device, view));
  if (context.invocation.json) return std::nullopt;

  const std::vector<const DeviceFacts*> tops = view.Tops();
  if (tops.empty() && view.Absent().empty()) Console::Out(Text(IDS_TOOL_TREE_NO_NETWORK));
  for (const DeviceFacts* top : tops) PrintNode(*top, view, "", "", "");
  if (view.Absent().empty()) return std::nullopt;
  Console::Out("");
  Console::Out(Text(IDS_TOOL_TREE_NOT_PRESENT_HEADING));
  // Absent devices are printed as a flat list: "- " takes the connector's place, and two blanks
  // align the detail lines under the label.
  for (const DeviceFacts* device : view.Absent()) PrintNode(*device, view, "", "- ", "  ");
  return std::nullopt;
}
