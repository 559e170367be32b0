#pragma once

#include "link/connection.h"

#include <boost/url/url.hpp>
#include <optional>
#include <string>

namespace ondrevo {

// The address the dashboard button opens: the target's own dashboard, or the built-in one
// when there is no target. Never a fallback from one to the other. Pure.
std::string dashboardAddress(const std::optional<Connection>& target,
                             const boost::urls::url& defaultDashboard);

} // namespace ondrevo
