// The settings the plug-in registers with the host, and the handling of changed values.
#pragma once

#include "boundary/RuxInterfaces.h"

namespace zogme {

// The registered tables, each closed by a row whose section name is null, for programs that
// list the settings without going through a registrar.
const rux::RuxConfigSection* sectionTable();
const rux::RuxConfigKey* keyTable();

// Hands every section row and then every key row to the registrar, in table order. The rows
// are static and stay valid for the life of the process. A null registrar gets nothing.
void registerSettings(rux::IRuxConfigRegistrar* registrar);

// Writes value into store under section/key and returns the refresh code the host needs:
// kRefreshExtensions for SupportExt, kRefreshGeneral for General, kRefreshNone for any other
// section (compared case-sensitively).
uint32_t applySetting(rux::IRuxConfig* store, const rux::WideChar* section,
                      const rux::WideChar* key, const rux::WideChar* value);

} // namespace zogme
