/*
 * Asks for settings records, reads them out of answers, and uses them either for display or as the
 * base of a change. Both uses go through SettingsOf, which yields a record only from an answer
 * long enough to hold one. SettingsRow puts it in the table, and ChangeFromSettings builds a
 * station's change message from it.
 */
#include "apps/puxfleet/settings_rounds.h"

#include "apps/puxfleet/fleet_session.h"
#include "apps/puxras/requests.h"
#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/settings_layout.h"
#include "rassrd/platform/bytes.h"

namespace puxfleet {
std::string SettingsQuery() { return puxras::RequestMessage(kTypeQuery, kFunctionSettings, ""); }

// DecodeSettings gets a bare pointer without a length, so the size must be checked first to keep
// it inside the response.
std::optional<apps::SettingsRecord> SettingsOf(const Answer& a) {
  if (a.outcome != Outcome::kAnswered || a.response.size() < kQueryResponseSize)
    return std::nullopt;
  return apps::DecodeSettings(BytesOf(a.response).data() + kMsgRecord);
}

ReportRow SettingsRow(const Answer& a) {
  ReportRow row(a);
  // Without an answer there is no response to take a status from; the row keeps the outcome it was
  // made with.
  if (a.outcome != Outcome::kAnswered) return row;
  row.status = puxras::ResponseStatus(a.response);
  if (const auto r = SettingsOf(a)) {
    row.cells = {apps::Printable(r->audit_path), std::to_string(r->audit_value),
                 std::to_string(r->audit_option), apps::Printable(r->program_name)};
    row.json["settings"] = apps::SettingsJson(*r);
  } else if (row.status == 0) {
    // Status 0 promises a record, so a response too short for one is invalid. A short response
    // with a failure status stays as answered, and that status tells why.
    row.answer.outcome = Outcome::kInvalid;
    row.answer.reason = "a short response";
  }
  return row;
}

int ChangeFromSettings(const GlobalOptions& global, const std::string& command,
                       const std::string& what,
                       const std::function<std::string(const apps::SettingsRecord&)>& body) {
  // A station whose record cannot be read gets a reason and no message, since there is nothing to
  // build its change from. The function holds body by reference, so it must not be kept beyond
  // this call.
  return ChangeAfterQuery(global, command, what, SettingsQuery(), [&body](const Answer& a) {
    const auto record = SettingsOf(a);
    if (!record) return Prepared{"", "its settings could not be read"};
    return Prepared{puxras::RequestMessage(kTypeChange, kFunctionSettings, body(*record)), ""};
  });
}

}  // namespace puxfleet
