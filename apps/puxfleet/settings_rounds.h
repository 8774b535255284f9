// The settings record over the bus: asking every station for it, and a change that each
// station gets built from its own record (the station stores a whole group of fields at once,
// and the audit switch writes every flag), so that what the person does not name stays as each
// station has it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "apps/common/settings_record.h"
#include "apps/puxfleet/command.h"
#include "apps/puxfleet/fleet_link.h"
#include "apps/puxfleet/fleet_report.h"

namespace puxfleet {

// The settings query.
std::string SettingsQuery();
// The record in an answer to it, when it holds one.
std::optional<apps::SettingsRecord> SettingsOf(const Answer& a);
// A row of the settings table for an answer to the query.
ReportRow SettingsRow(const Answer& a);

// Reads every station's record, asks the person, then sends each station the change
// RequestMessage(1, 1, body(its record)) once. The exit code, after the report.
int ChangeFromSettings(const GlobalOptions& global, const std::string& command,
                       const std::string& what,
                       const std::function<std::string(const apps::SettingsRecord&)>& body);

}  // namespace puxfleet
