#include "analysis/analysis.h"
#include "run/state.h"
#include "util/bytes.h"
#include "util/datetime.h"

namespace velt {
namespace {

ShortText AddressText(const CompactAddress& a) {
  return IntToText(a.zone) + ":" + IntToText(a.net) + "/" + IntToText(a.node) + "." +
         IntToText(a.point);
}

void RunWarningStep(RunState& state, const CompactAddress& node, const ReconnectEvent& event,
                    std::int32_t minPause) {
  const NodeAddress address = Widen(node);
  // A warning changes reportTime only; the rule table stays as it is.
  for (const OffenderRule& rule : state.settings.offenderRules) {
    if (!rule.warnWord.empty() && AddressMatches(Widen(rule.pattern), address)) {
      SendWarning(state, node, event, minPause);
    }
  }
}

}  // namespace

std::int32_t MinimumPauseFor(const Settings& settings, const NodeAddress& node) {
  std::int32_t pause = 0;
  for (const OffenderRule& rule : settings.offenderRules) {
    if (AddressMatches(Widen(rule.pattern), node)) pause = rule.minPause;
  }
  return pause;
}

ShortText PauseMagnitude(std::int32_t pause) {
  std::int64_t v = pause;
  return ShortText(std::to_string(v < 0 ? -v : v));
}

void FindReconnects(RunState& state) {
  const Flavour flavour = state.flavour;
  for (std::size_t n = 0; n < state.store.nodes.size(); ++n) {
    const NodeHistory& node = state.store.nodes[n];
    const std::int32_t minPause = MinimumPauseFor(state.settings, Widen(node.address));
    for (std::size_t i = 0; i + 1 < node.sessions.size(); ++i) {
      const SessionRecord s = node.sessions[i];
      const SessionRecord next = node.sessions[i + 1];
      const std::int32_t sEnd = WrapAdd(s.start, s.duration);
      const std::int32_t pause = WrapSub(next.start, sEnd);
      if (pause >= minPause) continue;

      state.eventList.emplace_back();
      ReconnectEvent& event = state.eventList.back();
      event.AddressText = AddressText(node.address);
      if (state.settings.createFlags) CreateFlagFile(node.address);
      event.StartText = TimeOfDayText(flavour, s.start);
      event.EndText = TimeOfDayText(flavour, sEnd);
      event.NextStartText = TimeOfDayText(flavour, next.start);
      event.NextEndText = TimeOfDayText(flavour, WrapAdd(next.start, next.duration));
      event.PauseText = PauseMagnitude(pause);
      const ReconnectEvent shown = event;
      RunWarningStep(state, node.address, shown, minPause);
      state.eventCount = WrapAdd(state.eventCount, 1);
    }
  }
}

}  // namespace velt
