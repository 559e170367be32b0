#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrevo::startup_id {

// The X server time at which the launch began, which a launcher writes into the startup id
// as "_TIME" and the decimal timestamp at its end. Window managers that prevent focus
// stealing grant the focus to a request made with a time later than the user's last input
// elsewhere. Nothing when the id carries no such time.
std::optional<std::uint32_t> launchTime(std::string_view startupId);

// The startup-notification message that ends the launch's sequence (a launcher's busy
// cursor), "remove: ID=…" with the id quoted as the protocol asks, and its closing NUL.
std::string removeMessage(std::string_view startupId);

} // namespace ondrevo::startup_id
