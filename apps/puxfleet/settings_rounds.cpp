#include "apps/puxfleet/settings_rounds.h"

#include <algorithm>
#include <map>

#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/requests.h"

namespace puxfleet {
namespace {

constexpr std::uint16_t kFunction = 1;
constexpr std::uint8_t kTypeChange = 1;
constexpr std::uint8_t kTypeQuery = 5;
constexpr std::size_t kRecordOffset = 11;
constexpr std::size_t kQueryResponseSize = kRecordOffset + apps::kSettingsRecordSize + 1;

}  // namespace

std::string SettingsQuery() { return puxras::RequestMessage(kTypeQuery, kFunction, ""); }

std::optional<apps::SettingsRecord> SettingsOf(const Answer& a) {
  if (a.outcome != Outcome::kAnswered || a.response.size() < kQueryResponseSize) return std::nullopt;
  return apps::DecodeSettings(reinterpret_cast<const unsigned char*>(a.response.data()) + kRecordOffset);
}

ReportRow SettingsRow(const Answer& a) {
  ReportRow row{a, std::nullopt, {}, nlohmann::json::object()};
  if (a.outcome != Outcome::kAnswered) return row;
  row.status = puxras::ResponseStatus(a.response);
  if (const auto r = SettingsOf(a)) {
    row.cells = {apps::Printable(r->audit_path), std::to_string(r->audit_value), std::to_string(r->audit_option),
                 apps::Printable(r->program_name)};
    row.json["settings"] = apps::SettingsJson(*r);
  } else if (row.status == 0) {
    row.answer.outcome = Outcome::kInvalid;
    row.answer.reason = "a short response";
  }
  return row;
}

int ChangeFromSettings(const GlobalOptions& global, const std::string& command, const std::string& what,
                       const std::function<std::string(const apps::SettingsRecord&)>& body) {
  FleetLink link;
  std::vector<std::string> ids;
  if (const int rc = OpenFleet(global, command, &link, &ids); rc != kExitOk) return rc;
  if (!Confirm(global, command, what, ids.size())) return kExitDeclined;
  const std::string query = SettingsQuery();
  std::map<std::string, apps::SettingsRecord> records;
  std::vector<ReportRow> rows;
  std::vector<std::string> reachable;
  for (const Answer& a : AskEach(link, global, command, ids, [&](const std::string&) { return query; }, false)) {
    if (const auto r = SettingsOf(a)) {
      records[a.station] = *r;
      reachable.push_back(a.station);
    } else {
      ReportRow row = SettingsRow(a);
      row.cells = {"not changed: its settings could not be read"};
      rows.push_back(std::move(row));
    }
  }
  const auto change = [&](const std::string& id) { return puxras::RequestMessage(kTypeChange, kFunction, body(records[id])); };
  for (const Answer& a : AskEach(link, global, command, reachable, change, true)) {
    ReportRow row{a, std::nullopt, {}, nlohmann::json::object()};
    if (a.outcome == Outcome::kAnswered) row.status = puxras::ResponseStatus(a.response);
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const ReportRow& x, const ReportRow& y) { return x.answer.station < y.answer.station; });
  return PrintReport(global, command, {}, rows);
}

}  // namespace puxfleet
