/*
 * Picks the hardware-monitor items out of the registered ones, reads them through the host's
 * callbacks and shows them as aligned text or as JSON. Readings builds a table of host index,
 * descriptor, unit and divisor once, and each later sample goes by it, so it holds only while the
 * registration order stays the same. RunWatch repeats one cycle: read, print, call afterSample,
 * advance board time, then perhaps wait in real time.
 */
#include "host/meridan/watch.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/control.h"
#include "core/item.h"
#include "host/common/tool_support.h"
#include "host/meridan/console.h"
#include "host/meridan/readable.h"
#include "host/zolin/zolin.h"

namespace meridan {

namespace {

constexpr uint32_t kReadingsGroup = 0x06;
constexpr uint32_t kMaxIntervalMs = 3600000;

// A host value in the reading's unit: temperatures are signed.
double InUnit(const Reading& r, uint32_t value) {
  // The value arrives as an unsigned word, so a temperature goes through int32_t first: 0xFFFFFFCE
  // becomes -50, which over a divisor of 10 is -5.0, where the plain conversion would give
  // 429496724.6.
  const double raw = ItemKind(r.descriptor.id) == ITEM_KIND_TEMPERATURE
                         ? static_cast<double>(static_cast<int32_t>(value))
                         : static_cast<double>(value);
  return raw / r.divisor;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Line(const Reading& r, const ItemStatus& s) {
  const std::string name = r.descriptor.name ? r.descriptor.name : tools::Hex32(r.descriptor.id);
  const std::string value = IsDone(s.status) ? Fixed(InUnit(r, s.value), r.decimals) : "-";
  char text[160];
  // snprintf cuts a line that does not fit the buffer, so a very long item name costs the limits
  // at the end of the line.
  std::snprintf(text, sizeof text, "%-18s %10s %-3s  (%s .. %s)", name.c_str(), value.c_str(),
                r.unit, Fixed(InUnit(r, r.descriptor.minimum), r.decimals).c_str(),
                Fixed(InUnit(r, r.descriptor.maximum), r.decimals).c_str());
  return text;
}

}  // namespace

std::vector<Reading> Readings() {
  std::vector<Reading> readings;
  for (uint32_t i = 0; i < Zolin_Count(); ++i) {
    ItemDescriptor d{};
    Zolin_Describe(i, &d);
    if (ItemGroup(d.id) != kReadingsGroup) {
      continue;
    }
    switch (ItemKind(d.id)) {
      case ITEM_KIND_TEMPERATURE:
        readings.push_back({i, d, "°C", 1, 10.0});  // tenths of a degree
        break;
      case ITEM_KIND_FAN_SPEED:
        readings.push_back({i, d, "RPM", 0, 1.0});
        break;
      case ITEM_KIND_VOLTAGE:
        readings.push_back({i, d, "V", 3, 1000.0});  // millivolts
        break;
      default:
        break;  // the group's marker
    }
  }
  return readings;
}

nlohmann::ordered_json ReadingValue(const Reading& r, uint32_t value) {
  // An integer here makes the JSON show 1200 and not 1200.0. The divisor is not applied, so a
  // reading with no decimals must have a divisor of 1, as the fan speeds do.
  if (r.decimals == 0) {
    return static_cast<int64_t>(value);
  }
  return InUnit(r, value);
}

nlohmann::ordered_json SampleJson(const std::vector<Reading>& readings) {
  // Taken once before the reads, so all values of a sample share one time stamp.
  const uint32_t t = VirtualBoard_TimeMs();
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const Reading& r : readings) {
    ItemStatus s{};
    Zolin_Get(r.hostIndex, &s);
    nlohmann::ordered_json one;
    one["id"] = tools::Hex32(r.descriptor.id);
    one["name"] = r.descriptor.name ? r.descriptor.name : "";
    // Only a DONE answer carries a value; a reading that answered anything else is null.
    one["value"] = IsDone(s.status) ? ReadingValue(r, s.value) : nullptr;
    one["unit"] = r.unit;
    values.push_back(one);
  }
  nlohmann::ordered_json sample;
  sample["t_ms"] = t;
  sample["readings"] = values;
  return sample;
}

CLI::App* AddWatchCommand(CLI::App& app, WatchArgs& args) {
  CLI::App* cmd = app.add_subcommand("watch", "Live hardware-monitor readings on board time");
  cmd->add_option("--interval", args.intervalMs, "Board milliseconds between samples (1000)")
      ->check(CLI::Range(uint32_t{1}, kMaxIntervalMs));
  cmd->add_option("--samples", args.samples, "Stop after N samples (default: until interrupted)")
      ->check(CLI::PositiveNumber);
  cmd->add_flag("--json", args.json, "One JSON line per sample");
  cmd->add_flag("--fast", args.fast,
                "Board time only: no real-time wait between samples (for scripts)");
  return cmd;
}

void RunWatch(const WatchArgs& args, std::ostream& out, const std::function<void()>& afterSample) {
  const std::vector<Reading> readings = Readings();
  // Cursor escapes are for a terminal only; in JSON or redirected output they would end up among
  // the data.
  const bool redraw = !args.json && StdoutIsTerminal();
  for (uint32_t sample = 0; args.samples == 0 || sample < args.samples; ++sample) {
    if (args.json) {
      out << SampleJson(readings).dump() << "\n";
    } else {
      const uint32_t t = VirtualBoard_TimeMs();
      std::vector<std::string> lines;
      for (const Reading& r : readings) {
        ItemStatus s{};
        Zolin_Get(r.hostIndex, &s);
        lines.push_back(Line(r, s));
      }
      if (redraw && sample > 0) {
        // Moves the cursor up over the previous sample: one row per reading plus the board time
        // row, so 7 readings need 8. Each row is then cleared before it is rewritten, or a shorter
        // text would leave the old tail behind.
        out << "\x1b[" << lines.size() + 1 << "A";
      }
      out << (redraw ? "\x1b[K" : "") << "board time " << t << " ms\n";
      for (const std::string& l : lines) {
        out << (redraw ? "\x1b[K" : "") << l << "\n";
      }
    }
    // Flushed before the wait, so a program reading from a pipe gets each sample as it is taken.
    out.flush();
    afterSample();
    // Board time also advances after the last sample, while the real wait is skipped there: 3
    // samples at 1000 ms advance the board by 3000 ms but wait only twice.
    VirtualBoard_AdvanceTime(args.intervalMs);
    const bool last = args.samples != 0 && sample + 1 == args.samples;
    if (!args.fast && !last) {
      WaitRealMs(args.intervalMs);
    }
  }
}

}  // namespace meridan
