/*
 * Copies the chosen URL's text into a new string, so the result outlives both arguments.
 */
#include "launch/dashboard.h"

namespace ondrevo {

std::string dashboardAddress(const std::optional<Connection>& target,
                             const boost::urls::url& defaultDashboard)
{
    return std::string(target ? target->dashboard().buffer() : defaultDashboard.buffer());
}

} // namespace ondrevo
