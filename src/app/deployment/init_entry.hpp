#pragma once

// The entry the `init` command calls, apart from the wizard's screens: the
// command line starts the wizard with this one call and need not parse them.

namespace tavik::deployment {

// Completes the user's configuration, then runs the wizard. Errors of the
// wizard's own running are logged and end it quietly; anything else is
// passed on to the caller.
void backend_init();

}  // namespace tavik::deployment
